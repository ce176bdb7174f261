import { describe, expect, it } from 'vitest';
import { TEXTS, formatDuration, formatValue, setLang, t, tn } from '../src/i18n';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('translation table', () => {
  it('every text exists in both languages, is not empty and has the same placeholders', () => {
    const keys = Object.keys(TEXTS.fr);
    expect(Object.keys(TEXTS.en).sort()).toEqual(keys.slice().sort());
    for (const key of keys as (keyof typeof TEXTS.fr)[]) {
      expect(TEXTS.fr[key].trim(), key).not.toBe('');
      expect(TEXTS.en[key].trim(), key).not.toBe('');
      expect(placeholders(TEXTS.en[key]), key).toEqual(placeholders(TEXTS.fr[key]));
    }
  });

  it('fills placeholders and formats numbers for the language', () => {
    setLang('en');
    expect(t('track_count', { count: 12345 })).toBe('12,345 tracks');
    setLang('fr');
    expect(t('track_count', { count: 3 })).toBe('3 titres');
    expect(t('added_to_playlist', { count: 2, name: 'Été' })).toBe('2 titres ajoutés à « Été »');
    setLang('de');
    expect(t('albums')).toBe('Albums');
  });

  it('groups numbers as the locale does', () => {
    const numbers = [0, 7, 999, 1000, 1500, 12345, 100000, 1234567, Number.MAX_SAFE_INTEGER, -1500, 2.5, 1234.5];
    for (const [lang, locale] of [['fr', 'fr-FR'], ['en', 'en-US']] as const) {
      setLang(lang);
      expect(numbers.map(formatValue), lang).toEqual(numbers.map((n) => n.toLocaleString(locale)));
    }
  });

  it('uses the singular for exactly one', () => {
    setLang('en');
    expect([tn('album_count', 1), tn('album_count', 0), tn('album_count', 2)]).toEqual(['1 album', '0 albums', '2 albums']);
    setLang('fr');
    expect(tn('added_to_playlist', 1, { name: 'A' })).toBe('1 titre ajouté à « A »');
    expect(tn('version', 1, { version: '0.13.0' })).toBe('Version 0.13.0');
  });

  it.each([
    [0, '0:00'], [7.9, '0:07'], [187, '3:07'], [3723, '1:02:03'], [null, '–'], [NaN, '–'],
  ])('duration %s is shown as %s', (seconds, text) => {
    expect(formatDuration(seconds as number | null)).toBe(text);
  });
});

describe('sizes and hints in the page language', () => {
  it('writes megabytes with the language unit and grouping', () => {
    setLang('en');
    expect(t('size_mb', { n: 1024 })).toBe('1,024 MB');
    setLang('fr');
    expect(t('size_mb', { n: 1024 })).toBe('1\u202f024 Mo');
  });
});
