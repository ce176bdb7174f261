// A queue kept from an earlier visit: put back paused, and at the first play loaded from the
// media token in force, at the place where it was.
import { describe, expect, it, vi } from 'vitest';
import type { Transport } from '../src/transport';
import { QUEUE_KEY } from '../src/queue_store';
import { audio, Player, track, type Call } from './player_stub';

function storageWith(value: unknown): Storage {
  const data = new Map([[QUEUE_KEY, JSON.stringify(value)]]);
  return { getItem: (k: string) => data.get(k) ?? null } as unknown as Storage;
}

describe('a kept queue', () => {
  it('comes back paused, then plays from the fresh address at the kept time', async () => {
    const calls: Call[] = [];
    const transport: Transport = {
      remote: true,
      has: (name) => name === 'album',
      allow: () => undefined,
      async call<T>(name: string, ...args: unknown[]): Promise<T> {
        calls.push({ name, args });
        return { tracks: [{ ...track(2), album_id: 7, url: '/m/fresh/track/2.mp3' }] } as T;
      },
    };
    const player = new Player(transport, () => undefined);
    const kept = [track(1), { ...track(2), album_id: 7 }, track(3)];
    expect(player.restore(storageWith({ tracks: kept, position: 1, time: 61.5, shuffle: false, repeat: 'all' }))).toBe(true);
    expect(player.state.get().track?.id).toBe(2);
    expect(player.state.get().time).toBe(61.5);
    expect(audio.getAttribute('src')).toBeNull();

    player.toggle();
    await vi.waitFor(() => expect(audio.src).toBe('/m/fresh/track/2.mp3'));
    expect(audio.currentTime).toBe(61.5);
    expect(calls).toEqual([{ name: 'album', args: [7] }]);
    // Every entry moved to the fresh token.
    expect(player.queue.list.map((e) => e.track.url)).toEqual(['/m/fresh/track/1.mp3', '/m/fresh/track/2.mp3', '/m/fresh/track/3.mp3']);
  });

  it('leaves a queue that is already there alone', () => {
    const transport = { remote: true, has: () => false, allow: () => undefined, call: async () => ({}) } as unknown as Transport;
    const player = new Player(transport, () => undefined);
    player.playList([track(9)], 0);
    expect(player.restore(storageWith({ tracks: [track(1)], position: 0 }))).toBe(false);
    expect(player.queue.list.map((e) => e.track.id)).toEqual([9]);
  });
});
