import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transport } from '../src/transport';

import { audio, Player, track, type Call } from './player_stub';

function fakeTransport(calls: Call[], state: Record<string, unknown>): Transport {
  return {
    remote: false,
    has: () => true,
    allow: () => undefined,
    async call<T>(name: string, ...args: unknown[]): Promise<T> {
      calls.push({ name, args });
      if (name === 'sonos_play') return { unmuted: ['Bedroom'] } as T;
      if (name === 'sonos_state') return { ...state } as T;
      return {} as T;
    },
  };
}

const zone = { uid: 'RINCON_A', name: 'Kitchen', ip: '10.0.0.2', members: ['Kitchen'] };

describe('playback on a Sonos group', () => {
  let calls: Call[];
  let speaker: Record<string, unknown>;
  let notes: string[];
  let player: InstanceType<typeof Player>;

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    notes = [];
    speaker = { state: 'playing', position: 12, duration: 100, index: 1, ours: true, volume: 35 };
    player = new Player(fakeTransport(calls, speaker), (m) => notes.push(m));
  });
  afterEach(() => vi.useRealTimers());

  const named = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);

  it('moves the queue to the group where this device was, then follows the speaker', async () => {
    player.playList([track(1), track(2), track(3)], 1);
    await vi.runAllTimersAsync();
    audio.currentTime = 42;
    await player.moveTo(zone);
    expect(audio.paused).toBe(true);
    expect(named('sonos_play')).toEqual([['RINCON_A', [1, 2, 3], 1, 42, 'off']]);
    expect(notes).toEqual(['Sourdine levée : Bedroom']);

    // The speaker moved on by itself: the page shows its track, time and volume.
    speaker.index = 2;
    await vi.advanceTimersByTimeAsync(2000);
    const s = player.state.get();
    expect(s.track?.id).toBe(3);
    expect(s.time).toBe(12);
    expect(s.playing).toBe(true);
    expect(s.volume).toBeCloseTo(0.35);
  });

  it('sends transport, seek, volume and repeat to the group instead of the page', async () => {
    player.playList([track(1), track(2), track(3)], 0);
    await vi.runAllTimersAsync();
    await player.moveTo(zone);
    player.next();
    player.seek(30.7);
    player.setVolume(0.5);
    player.setVolume(0.6);
    player.cycleRepeat();
    player.toggle();
    await vi.advanceTimersByTimeAsync(300);
    expect(named('sonos_command')).toEqual([
      ['RINCON_A', 'next', null],
      ['RINCON_A', 'seek', 30],
      ['RINCON_A', 'repeat', 'all'],
      ['RINCON_A', 'pause', null],
      ['RINCON_A', 'volume', 60],
    ]);
    expect(player.state.get().track?.id).toBe(2);
  });

  it('comes back to this device: the group is released and no longer polled', async () => {
    player.playList([track(1)], 0);
    await vi.runAllTimersAsync();
    await player.moveTo(zone);
    await player.moveToComputer();
    expect(named('sonos_release')).toEqual([[]]);
    expect(player.state.get().output).toBeNull();
    const polls = named('sonos_state').length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(named('sonos_state').length).toBe(polls);
  });
});
