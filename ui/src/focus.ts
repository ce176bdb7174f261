// Keys of the panels and dialogs laid over the page: Escape closes the one on top, Tab stays inside
// a modal one, and the focus goes back where it was when it closes.

import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

// The open layers, newest last: only the newest answers Escape.
const layers: object[] = [];

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), '
  + 'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((node) => node.getClientRects().length > 0);
}

// The element that Tab (or Shift+Tab) should reach from `current` inside `root`, or null when the
// browser's own move stays inside.
export function wrapTarget(items: HTMLElement[], current: Element | null, back: boolean): HTMLElement | null {
  if (!items.length) return null;
  const at = current ? items.indexOf(current as HTMLElement) : -1;
  if (at < 0) return back ? items[items.length - 1] : items[0];
  if (back && at === 0) return items[items.length - 1];
  if (!back && at === items.length - 1) return items[0];
  return null;
}

// `trap`: a modal layer keeps Tab inside itself. A menu or sheet opened above the layer (the
// page's own action menu) takes Escape first.
export function useDialogKeys(ref: RefObject<HTMLElement>, onClose: () => void, trap: boolean): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const layer = {};
    layers.push(layer);
    const before = document.activeElement as HTMLElement | null;
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) (focusables(root)[0] ?? root).focus();
    const key = (e: KeyboardEvent) => {
      if (layers[layers.length - 1] !== layer || e.defaultPrevented) return;
      if (document.querySelector('.sheet-backdrop, .context-menu')) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
      } else if (e.key === 'Tab' && trap && ref.current) {
        const target = wrapTarget(focusables(ref.current), document.activeElement, e.shiftKey);
        if (target) {
          e.preventDefault();
          target.focus();
        }
      }
    };
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('keydown', key);
      layers.splice(layers.indexOf(layer), 1);
      if (before && before.isConnected) before.focus();
    };
  }, []);
}

// The item of a menu that an arrow key, Home or End moves to from `at` (wrapping around), or null
// for another key.
export function menuStep(count: number, at: number, key: string): number | null {
  if (!count) return null;
  switch (key) {
    case 'ArrowDown': return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp': return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}
