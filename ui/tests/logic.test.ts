import { describe, expect, it } from 'vitest';
import { scopeArg } from '../src/context';
import { positionsFor, reordered } from '../src/pages';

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

describe('positions sent for a new order', () => {
  it.each([
    // Loaded as 0, 1, 2: a first move sends the positions as they are.
    [[0, 1, 2], [1, 0, 2], [1, 0, 2]],
    // After that move the computer holds 1, 0, 2: the next order is said against that one.
    [[1, 0, 2], [2, 1, 0], [2, 0, 1]],
    // Positions kept from a load with gaps (items missing from the library) still name the items.
    [[4, 7, 9], [9, 4, 7], [2, 0, 1]],
    // A removed item is left out.
    [[1, 0, 2], [1, 2], [0, 2]],
  ])('held %j, shown %j: sends %j', (held, next, expected) => {
    expect(positionsFor(held, next)).toEqual(expected);
  });
});
