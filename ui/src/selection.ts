// Multi-select in track lists: a click with Ctrl (or ⌘) adds or removes one row, a click with
// Shift takes the range from the last row chosen, a plain click on the check box toggles.

export interface Selection {
  chosen: ReadonlySet<number>; // row indexes
  anchor: number | null;
}

export const NO_SELECTION: Selection = { chosen: new Set(), anchor: null };

export function toggleRow(sel: Selection, index: number): Selection {
  const chosen = new Set(sel.chosen);
  if (chosen.has(index)) chosen.delete(index);
  else chosen.add(index);
  return { chosen, anchor: index };
}

// Shift: from the anchor to `index`, added to what was chosen.
export function extendTo(sel: Selection, index: number): Selection {
  if (sel.anchor === null) return toggleRow(sel, index);
  const chosen = new Set(sel.chosen);
  const [a, b] = sel.anchor < index ? [sel.anchor, index] : [index, sel.anchor];
  for (let i = a; i <= b; i++) chosen.add(i);
  return { chosen, anchor: sel.anchor };
}

// The chosen items in list order, skipping indexes the list no longer has.
export function chosenItems<T>(sel: Selection, items: readonly T[]): T[] {
  return [...sel.chosen].filter((i) => i >= 0 && i < items.length).sort((a, b) => a - b).map((i) => items[i]);
}
