import { describe, expect, it } from 'vitest';
import { MAX_KEPT, QUEUE_KEY, keptQueue, loadQueue, mediaToken, retokened, saveQueue } from '../src/queue_store';
import type { Track } from '../src/types';

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() { return data.size; },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => { data.delete(k); },
    setItem: (k, v) => { data.set(k, String(v)); },
  };
}

const track = (id: number, token = 'old'): Track => ({
  id, title: `T${id}`, url: `/m/${token}/track/${id}.mp3`, compat_url: null, cover: `/m/${token}/cover/9`,
} as unknown as Track);

describe('keeping the queue', () => {
  it('saves and loads the queue, the place in it and the modes', () => {
    const storage = memoryStorage();
    saveQueue(storage, keptQueue([track(1), track(2)], 1, 42.26, true, 'one'));
    expect(loadQueue(storage)).toEqual({ tracks: [track(1), track(2)], position: 1, time: 42.3, shuffle: true, repeat: 'one' });
    saveQueue(storage, keptQueue([], -1, 0, false, 'off'));
    expect(storage.getItem(QUEUE_KEY)).toBeNull();
  });

  it('keeps at most MAX_KEPT entries, around the current one', () => {
    const tracks = Array.from({ length: MAX_KEPT * 3 }, (_, i) => track(i));
    const kept = keptQueue(tracks, MAX_KEPT * 2, 0, false, 'off');
    expect(kept.tracks.length).toBe(MAX_KEPT);
    expect(kept.tracks[kept.position].id).toBe(MAX_KEPT * 2);
    const atEnd = keptQueue(tracks, tracks.length - 1, 0, false, 'off');
    expect(atEnd.tracks[atEnd.position].id).toBe(tracks.length - 1);
  });

  it.each([
    ['not JSON', '{'],
    ['no list', '{"tracks": 3}'],
    ['no usable record', '{"tracks": [{"id": "x"}, null]}'],
  ])('reads nothing from a stored value that is %s', (_what, stored) => {
    expect(loadQueue(memoryStorage({ [QUEUE_KEY]: stored }))).toBeNull();
  });

  it('repairs what it can of a damaged value', () => {
    const stored = JSON.stringify({ tracks: [track(1), { id: 2 }, track(3)], position: 99, time: -5, repeat: 'loud', shuffle: 'yes' });
    expect(loadQueue(memoryStorage({ [QUEUE_KEY]: stored }))).toEqual({
      tracks: [track(1), track(3)], position: 1, time: 0, shuffle: false, repeat: 'off',
    });
  });

  it('moves stored addresses to the media token in force', () => {
    expect(mediaToken('/m/abc/track/1.mp3')).toBe('abc');
    expect(mediaToken(null)).toBeNull();
    const moved = retokened(track(5), 'new');
    expect([moved.url, moved.cover, moved.compat_url]).toEqual(['/m/new/track/5.mp3', '/m/new/cover/9', null]);
    const same = track(5, 'new');
    expect(retokened(same, 'new')).toBe(same);
  });
});
