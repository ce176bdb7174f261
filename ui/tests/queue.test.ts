import { describe, expect, it } from 'vitest';
import { PlayQueue } from '../src/queue';

// A repeatable "random" source: always picks the first candidate, which reverses the list.
const first = () => 0;

function titles(queue: PlayQueue<string>): string[] {
  return queue.list.map((e) => e.track);
}

describe('PlayQueue', () => {
  it('plays a list from the chosen track and stops at the end without repeat', () => {
    const q = new PlayQueue<string>();
    expect(q.playNow(['a', 'b', 'c'], 1)).toBe('b');
    expect(q.next()).toBe('c');
    expect(q.next()).toBeNull();
    expect(q.current()).toBe('c');
  });

  it('play next inserts after the current track, add to queue appends', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b', 'c'], 0);
    q.add(['z']);
    q.playNext(['x', 'y']);
    expect(titles(q)).toEqual(['a', 'x', 'y', 'b', 'c', 'z']);
    expect(q.next()).toBe('x');
  });

  it('play next on an empty queue gives a queue that starts with it', () => {
    const q = new PlayQueue<string>();
    q.playNext(['x']);
    expect(q.next()).toBe('x');
  });

  it('repeat one replays the track when it ends but the next button moves on', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b']);
    q.repeat = 'one';
    expect(q.next(true)).toBe('a');
    expect(q.next(false)).toBe('b');
  });

  it('repeat all wraps at both ends', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b']);
    q.repeat = 'all';
    expect(q.previous()).toBe('b');
    expect(q.next(true)).toBe('a');
  });

  it('previous at the start without repeat stays on the first track', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b']);
    expect(q.previous()).toBe('a');
  });

  it('shuffle keeps the played part and the current track, and unshuffle restores the queued order', () => {
    const q = new PlayQueue<string>(first);
    q.playNow(['a', 'b', 'c', 'd', 'e'], 1);
    q.setShuffle(true);
    const list = titles(q);
    expect(list.slice(0, 2)).toEqual(['a', 'b']);
    expect(list.slice(2).sort()).toEqual(['c', 'd', 'e']);
    expect(list.slice(2)).not.toEqual(['c', 'd', 'e']);
    q.next();
    const now = q.current();
    q.setShuffle(false);
    expect(titles(q)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(q.current()).toBe(now);
  });

  it('play now with shuffle starts with the chosen track and holds every track once', () => {
    const q = new PlayQueue<string>(first);
    q.shuffle = true;
    expect(q.playNow(['a', 'b', 'c', 'd'], 2)).toBe('c');
    expect(titles(q)[0]).toBe('c');
    expect(titles(q).slice().sort()).toEqual(['a', 'b', 'c', 'd']);
  });

  it('the same track queued twice stays two entries with their own keys', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a']);
    q.add(['a']);
    expect(new Set(q.list.map((e) => e.key)).size).toBe(2);
  });

  it('removing entries before or at the current one keeps the position sensible', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b', 'c'], 2);
    q.remove(0);
    expect(q.current()).toBe('c');
    q.remove(1);
    expect(q.current()).toBe('b');
    q.remove(5);
    expect(titles(q)).toEqual(['b']);
  });

  it('repeat cycles off, all, one', () => {
    const q = new PlayQueue<string>();
    expect([q.cycleRepeat(), q.cycleRepeat(), q.cycleRepeat()]).toEqual(['all', 'one', 'off']);
  });
});

describe('PlayQueue.move', () => {
  it.each([
    // from, to, order after, position after (the current track is 'c', at 2)
    [0, 3, ['b', 'c', 'd', 'a', 'e'], 1],
    [4, 0, ['e', 'a', 'b', 'c', 'd'], 3],
    [2, 4, ['a', 'b', 'd', 'e', 'c'], 4],
    [3, 1, ['a', 'd', 'b', 'c', 'e'], 3],
    [3, 4, ['a', 'b', 'c', 'e', 'd'], 2],
  ])('moving %i to %i keeps the current track current', (from, to, order, position) => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b', 'c', 'd', 'e'], 2);
    expect(q.move(from, to)).toBe(true);
    expect(titles(q)).toEqual(order);
    expect(q.position).toBe(position);
    expect(q.current()).toBe('c');
  });

  it('refuses positions outside the queue', () => {
    const q = new PlayQueue<string>();
    q.playNow(['a', 'b'], 0);
    expect([q.move(-1, 0), q.move(0, 2), q.move(1, 1)]).toEqual([false, false, false]);
    expect(titles(q)).toEqual(['a', 'b']);
  });

  it('the order made by hand is the one shuffle returns to', () => {
    const q = new PlayQueue<string>(first);
    q.playNow(['a', 'b', 'c'], 0);
    q.move(2, 1);
    q.setShuffle(true);
    q.setShuffle(false);
    expect(titles(q)).toEqual(['a', 'c', 'b']);
  });

  it('a restored queue starts where it was, with its modes', () => {
    const q = new PlayQueue<string>();
    q.restore(['a', 'b', 'c'], 7, false, 'all');
    expect([q.current(), q.position, q.shuffle, q.repeat]).toEqual(['c', 2, false, 'all']);
    expect(q.next()).toBe('a');
    q.restore(['x'], 0, true, 'off');
    expect([q.current(), q.shuffle]).toEqual(['x', true]);
  });
});
