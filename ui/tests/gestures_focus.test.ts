import { describe, expect, it } from 'vitest';
import { menuStep } from '../src/focus';
import { SWIPE_DISTANCE, swipeOf } from '../src/gestures';

describe('swipeOf', () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 0, y: SWIPE_DISTANCE + 1 }, 'down'],
    [{ x: 0, y: 300 }, { x: 10, y: 100 }, 'up'],
    // Short, sideways and still fingers are no swipe.
    [{ x: 0, y: 0 }, { x: 0, y: SWIPE_DISTANCE - 1 }, null],
    [{ x: 0, y: 0 }, { x: 200, y: 120 }, null],
    [{ x: 5, y: 5 }, { x: 5, y: 5 }, null],
  ])('%o to %o is %s', (from, to, want) => {
    expect(swipeOf(from, to)).toBe(want);
  });
});

describe('menuStep', () => {
  it.each([
    [5, 0, 'ArrowDown', 1], [5, 4, 'ArrowDown', 0], [5, 0, 'ArrowUp', 4], [5, -1, 'ArrowDown', 0],
    [5, -1, 'ArrowUp', 4], [5, 2, 'Home', 0], [5, 2, 'End', 4], [5, 2, 'a', null], [0, -1, 'ArrowDown', null],
  ])('%i items, at %i, %s goes to %s', (count, at, key, want) => {
    expect(menuStep(count, at, key)).toBe(want);
  });
});
