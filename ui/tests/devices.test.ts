import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transport } from '../src/transport';

import { audio, Player, track, type Call } from './player_stub';

const tv = { uid: 'dlna:uuid:tv', name: 'Salon', kind: 'dlna', model: 'Acme', ip: '10.0.0.9' };

describe('playback on another network device', () => {
  let calls: Call[];
  let device: Record<string, unknown>;
  let player: InstanceType<typeof Player>;

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    device = { state: 'playing', position: 12, duration: 100, volume: 40, ended: false };
    const transport: Transport = {
      remote: false,
      has: () => true,
      allow: () => undefined,
      async call<T>(name: string, ...args: unknown[]): Promise<T> {
        calls.push({ name, args });
        if (name === 'output_state') return { ...device } as T;
        if (name === 'output_play') device.ended = false;  // a new track clears the device's end
        return {} as T;
      },
    };
    player = new Player(transport, () => undefined);
  });
  afterEach(() => vi.useRealTimers());

  const named = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);

  it('sends one track at a time and moves on once when the device reports the end', async () => {
    player.playList([track(1), track(2), track(3)], 0);
    await vi.runAllTimersAsync();
    audio.currentTime = 42.8;
    await player.moveToDevice(tv);
    expect(audio.paused).toBe(true);
    expect(named('output_play')).toEqual([['dlna:uuid:tv', 1, 42]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(player.state.get().time).toBe(12);
    expect(player.state.get().volume).toBeCloseTo(0.4);

    // The end: the next track is sent once, then the one after when that one ends.
    device.ended = true;
    await vi.advanceTimersByTimeAsync(3000);
    expect(named('output_play')).toEqual([['dlna:uuid:tv', 1, 42], ['dlna:uuid:tv', 2, 0]]);
    expect(player.state.get().track?.id).toBe(2);
    device.ended = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(named('output_play').length).toBe(3);
    expect(player.state.get().track?.id).toBe(3);
  });

  it('sends transport, seek and volume to the device, and releases it when playback comes back', async () => {
    player.playList([track(1), track(2)], 0);
    await vi.runAllTimersAsync();
    await player.moveToDevice(tv);
    player.seek(30.7);
    player.setVolume(0.5);
    player.setVolume(0.6);
    player.toggle();
    player.next();
    await vi.advanceTimersByTimeAsync(300);
    expect(named('output_command')).toEqual([
      ['dlna:uuid:tv', 'seek', 30],
      ['dlna:uuid:tv', 'pause', null],
      ['dlna:uuid:tv', 'volume', 60],
    ]);
    expect(named('output_play').at(-1)).toEqual(['dlna:uuid:tv', 2, 0]);
    await player.moveToComputer();
    expect(named('output_release')).toEqual([['dlna:uuid:tv']]);
    expect(player.state.get().device).toBeNull();
    const polls = named('output_state').length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(named('output_state').length).toBe(polls);
  });
});
