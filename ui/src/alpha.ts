// The A–Z jump of the album and artist grids, and the artists' sort orders. Letters fold accents
// and case ("Émile" is under E), leading articles stay (the list is sorted by the computer as is);
// names that begin with anything else than a Latin letter go under "#".

export const LETTERS = ['#', ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'];

export function letterOf(name: string): string {
  const first = name.trim().normalize('NFD').replace(/[\u0300-\u036f]/g, '').charAt(0).toUpperCase();
  return first >= 'A' && first <= 'Z' ? first : '#';
}

// For each letter present, the index of its first item.
export function letterIndex<T>(items: readonly T[], name: (item: T) => string): Map<string, number> {
  const out = new Map<string, number>();
  items.forEach((item, i) => {
    const letter = letterOf(name(item));
    if (!out.has(letter)) out.set(letter, i);
  });
  return out;
}

export type ArtistOrder = 'name' | 'albums' | 'random';

const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { sensitivity: 'base', numeric: true }) : null;

export function sortArtists<T extends { name: string; album_count: number }>(items: readonly T[], order: ArtistOrder, random = Math.random): T[] {
  const out = items.slice();
  const byName = (a: T, b: T) => (collator ? collator.compare(a.name, b.name) : a.name.localeCompare(b.name));
  if (order === 'albums') out.sort((a, b) => b.album_count - a.album_count || byName(a, b));
  else if (order === 'random') {
    for (let i = out.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [out[i], out[j]] = [out[j], out[i]];
    }
  } else out.sort(byName);
  return out;
}
