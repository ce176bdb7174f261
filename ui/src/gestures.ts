// Vertical swipes of a finger on an element: the full player follows a finger pulling it down and
// closes past a threshold; the mini player opens the full player on a swipe up. Touch events, not
// pointer events: the browser cancels a pointer as soon as it takes the move for a scroll.

import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

// Whether the main pointer is a finger.
export function touchScreen(): boolean {
  return typeof matchMedia !== 'undefined' && matchMedia('(pointer: coarse)').matches;
}

// How far a finger must travel, in CSS pixels, for a swipe to count.
export const SWIPE_DISTANCE = 80;

export interface SwipeHandlers {
  onDown?: () => void;
  onUp?: () => void;
  // The element moves with a finger pulling down, and springs back when it is let go short.
  follow?: boolean;
}

// The swipe a finger made from `start` to `end`, or null for a tap, a sideways move or a short one.
export function swipeOf(start: { x: number; y: number }, end: { x: number; y: number }): 'up' | 'down' | null {
  const dx = end.x - start.x;
  const dy = end.y - start.y;
  if (Math.abs(dy) < SWIPE_DISTANCE || Math.abs(dx) > Math.abs(dy)) return null;
  return dy > 0 ? 'down' : 'up';
}

// A finger that starts on a slider or in a part that scrolls by itself is not a swipe.
function ownsTheMove(target: EventTarget | null, root: HTMLElement): boolean {
  for (let node = target as HTMLElement | null; node && node !== root; node = node.parentElement) {
    if (node.matches('input, textarea, select')) return true;
    if (node.scrollHeight > node.clientHeight + 1 && getComputedStyle(node).overflowY !== 'visible') return true;
  }
  return false;
}

export function useVerticalSwipe(ref: RefObject<HTMLElement>, given: SwipeHandlers): void {
  const latest = useRef(given);
  latest.current = given;
  useEffect(() => {
    const handlers = latest.current;
    const element = ref.current;
    if (!element) return;
    let start: { x: number; y: number } | null = null;
    let last = { x: 0, y: 0 };
    const reset = () => {
      start = null;
      if (handlers.follow) element.style.transform = '';
    };
    const down = (e: TouchEvent) => {
      start = e.touches.length === 1 && !ownsTheMove(e.target, element)
        ? { x: e.touches[0].clientX, y: e.touches[0].clientY } : null;
      if (start) last = start;
    };
    const move = (e: TouchEvent) => {
      if (!start) return;
      last = { x: e.touches[0].clientX, y: e.touches[0].clientY };
      if (handlers.follow) element.style.transform = `translateY(${Math.max(0, last.y - start.y)}px)`;
    };
    const up = () => {
      if (!start) return;
      const swipe = swipeOf(start, last);
      reset();
      if (swipe === 'down') latest.current.onDown?.();
      else if (swipe === 'up') latest.current.onUp?.();
    };
    element.addEventListener('touchstart', down, { passive: true });
    element.addEventListener('touchmove', move, { passive: true });
    element.addEventListener('touchend', up);
    element.addEventListener('touchcancel', reset);
    return () => {
      element.removeEventListener('touchstart', down);
      element.removeEventListener('touchmove', move);
      element.removeEventListener('touchend', up);
      element.removeEventListener('touchcancel', reset);
    };
  }, [ref.current]);
}
