// Reordering a list by dragging, with a mouse or a finger, written on pointer events so that
// touch screens work too. Rows carry data-drag-index; with a mouse a row is dragged from anywhere
// once the pointer moved a few pixels (a plain click stays a click), with a finger only from its
// handle (data-drag-handle, which does not scroll), so that the list still scrolls.

const START_DISTANCE = 6;

// The position an item dragged from `from` lands at, given the row under the pointer and whether
// the pointer is in that row's lower half.
export function dropIndex(from: number, over: number, lowerHalf: boolean): number {
  let to = lowerHalf ? over + 1 : over;
  if (to > from) to--;
  return to;
}

// Drops the click the browser sends right after a pointer is lifted (the end of a drag or of a
// long press), and only that one.
export function swallowNextClick(): void {
  const swallow = (c: Event) => {
    c.preventDefault();
    c.stopPropagation();
  };
  document.addEventListener('click', swallow, { capture: true, once: true });
  setTimeout(() => document.removeEventListener('click', swallow, true), 0);
}

export function startReorder(event: PointerEvent, onMove: (from: number, to: number) => void): void {
  if (event.button !== 0) return;
  const origin = event.target as HTMLElement;
  const row = origin.closest<HTMLElement>('[data-drag-index]');
  if (!row) return;
  const touch = event.pointerType !== 'mouse';
  if (touch && !origin.closest('[data-drag-handle]')) return;
  const list = row.parentElement?.closest('[data-drag-list]') ?? row.parentElement;
  const from = Number(row.dataset.dragIndex);
  const startX = event.clientX;
  const startY = event.clientY;
  let dragging = false;
  let marked: HTMLElement | null = null;
  const pointer = event.pointerId;
  if (touch) event.preventDefault();
  // Links and images in the row would start the browser's own drag, which ends the pointer's.
  const noNativeDrag = (e: Event) => e.preventDefault();
  document.addEventListener('dragstart', noNativeDrag, true);

  const target = (x: number, y: number): { row: HTMLElement; lower: boolean } | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drag-index]');
    if (!el || !list?.contains(el)) return null;
    const r = el.getBoundingClientRect();
    return { row: el, lower: y > r.top + r.height / 2 };
  };
  const mark = (el: HTMLElement | null, lower = false) => {
    if (marked && marked !== el) marked.classList.remove('drop-before', 'drop-after');
    marked = el;
    if (el) {
      el.classList.toggle('drop-after', lower);
      el.classList.toggle('drop-before', !lower);
    }
  };
  const move = (e: PointerEvent) => {
    if (e.pointerId !== pointer) return;
    if (!dragging && Math.hypot(e.clientX - startX, e.clientY - startY) < START_DISTANCE) return;
    if (!dragging) {
      dragging = true;
      row.classList.add('dragging');
    }
    e.preventDefault();
    const over = target(e.clientX, e.clientY);
    mark(over?.row ?? null, over?.lower);
  };
  const end = (e: PointerEvent) => {
    if (e.pointerId !== pointer) return;
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', end);
    document.removeEventListener('pointercancel', end);
    document.removeEventListener('dragstart', noNativeDrag, true);
    row.classList.remove('dragging');
    mark(null);
    if (!dragging || e.type === 'pointercancel') return;
    // The click that follows the drop is not a click on the row.
    swallowNextClick();
    const over = target(e.clientX, e.clientY);
    if (!over) return;
    const to = dropIndex(from, Number(over.row.dataset.dragIndex), over.lower);
    if (to !== from) onMove(from, to);
  };
  document.addEventListener('pointermove', move, { passive: false });
  document.addEventListener('pointerup', end);
  document.addEventListener('pointercancel', end);
}

// What a key does to the focused row `index` of a list of `length` rows: with Alt, an arrow (or
// Home, End) moves the row and the focus with it; without, it only moves the focus; Delete (or
// Backspace) removes the row. Null: the key is not the list's, or leads nowhere.
export type RowKeyAction = { move: number } | { focus: number } | { remove: true } | null;

export function rowKeyAction(key: string, alt: boolean, index: number, length: number): RowKeyAction {
  if (index < 0 || index >= length) return null;
  if (key === 'Delete' || key === 'Backspace') return alt ? null : { remove: true };
  const targets: Record<string, number> = { ArrowUp: index - 1, ArrowDown: index + 1, Home: 0, End: length - 1 };
  const to = targets[key];
  if (to === undefined || to < 0 || to >= length || to === index) return null;
  return alt ? { move: to } : { focus: to };
}
