import { describe, expect, it } from 'vitest';
import { scopeArg } from '../src/context';
import { reordered } from '../src/pages';

describe('scope argument', () => {
  const base = { scope: 'all' as const, codec: null, genres: [], years: [] };
  it.each([
    [{ ...base }, 'all'],
    [{ ...base, scope: 'retro' as const, codec: 'PSID' }, 'codec:PSID'],
    [{ ...base, scope: 'consoles' as const, codec: 'NSF' }, 'gcodec:NSF'],
    [{ ...base, scope: 'music' as const, codec: 'FLAC' }, 'mcodec:FLAC'],
    [{ ...base, scope: 'music' as const, genres: ['jazz'], years: [''] }, { scope: 'music', genres: ['jazz'], years: [''] }],
  ])('%j gives %j', (state, expected) => {
    expect(scopeArg(state)).toEqual(expected);
  });
});

describe('playlist reordering', () => {
  it.each([
    [[0, 1, 2], 0, 1, [1, 0, 2]],
    [[0, 1, 2], 2, 0, [2, 0, 1]],
    [[0, 1, 2, 3], 1, 3, [0, 2, 3, 1]],
  ])('%j moving %i to %i gives the old positions %j', (positions, from, to, expected) => {
    expect(reordered(positions, from, to)).toEqual(expected);
  });
});
