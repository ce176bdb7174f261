import { describe, expect, it } from 'vitest';
import { setLang } from '../src/i18n';
import { activeLine, sheetText } from '../src/info';

describe('lyrics panel', () => {
  const lines: [number, string][] = [[1.5, 'one'], [3, 'two'], [3, 'two again'], [10, 'three']];

  it.each([
    [0, -1], [1.5, 0], [2.9, 0], [3, 2], [9.99, 2], [10, 3], [500, 3],
  ])('at %s s the active line is %s', (time, index) => {
    expect(activeLine(lines, time)).toBe(index);
  });

  it('follows the time, not the order, of lines from a tag frame', () => {
    expect(activeLine([[5, 'late'], [1, 'early']], 2)).toBe(1);
    expect(activeLine([], 2)).toBe(-1);
  });
});

describe('sheet texts', () => {
  it('translates labels and composed values in English and keeps file texts', () => {
    setLang('en');
    expect(sheetText('Taille du fichier')).toBe('File size');
    // Sizes grouped and written in the page's language.
    expect(sheetText('12 345 octets (12.1 Ko)')).toBe('12,345 bytes (12.1 KB)');
    expect(sheetText('1 059 592 octets (1.0 Mo)')).toBe('1,059,592 bytes (1.0 MB)');
    expect(sheetText('PAL (50 Hz) — lu en PAL par Corvane')).toBe('PAL (50 Hz) — played as PAL by Corvane');
    expect(sheetText('3 (par défaut : 1)')).toBe('3 (default: 1)');
    expect(sheetText('4 (0 à 3)')).toBe('4 (0 to 3)');
    expect(sheetText('Some Composer')).toBe('Some Composer');
    setLang('fr');
    expect(sheetText('Taille du fichier')).toBe('Taille du fichier');
    expect(sheetText('12 345 octets (12.1 Ko)')).toBe('12 345 octets (12,1 Ko)');
  });
});
