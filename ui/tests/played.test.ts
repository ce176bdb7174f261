import { describe, expect, it } from 'vitest';
import { PlayTracker, playThreshold } from '../src/played';

function feed(tracker: PlayTracker, from: number, to: number, step = 0.25): number | null {
  for (let t = from; t <= to + 1e-9; t += step) if (tracker.update(t)) return t;
  return null;
}

describe('play reporting', () => {
  it.each([
    [240, 30], [null, 30], [0, 30], [59, 29.5], [20, 10], [60, 30],
  ])('a track of %s s counts after %s s', (duration, threshold) => {
    expect(playThreshold(duration)).toBe(threshold);
  });

  it('reports once after 30 seconds heard', () => {
    const tracker = new PlayTracker(200);
    expect(feed(tracker, 0, 29.5)).toBeNull();
    expect(feed(tracker, 29.75, 31)).toBe(30);
    expect(feed(tracker, 31.25, 120)).toBeNull();
  });

  it('a seek forward adds nothing', () => {
    const tracker = new PlayTracker(300);
    feed(tracker, 0, 10);
    expect(tracker.update(100)).toBe(false);
    expect(feed(tracker, 100.25, 119.5)).toBeNull();
    expect(feed(tracker, 119.75, 121)).not.toBeNull();
  });

  it('half of a short track is enough, with the duration learnt from the audio', () => {
    const tracker = new PlayTracker(null);
    tracker.setDuration(40);
    expect(feed(tracker, 0, 21)).toBe(20);
  });

  it('a pause does not count the time between the two stretches', () => {
    const tracker = new PlayTracker(300);
    feed(tracker, 0, 10);
    tracker.interrupt();
    tracker.update(11.5);
    expect(tracker.seconds).toBeCloseTo(10);
  });
});
