// Which load the element's events and the computer's answers belong to: only the latest load's
// count, a refusal of the computer marks a track, no answer marks nothing.
import { describe, expect, it, vi } from 'vitest';
import { setLang } from '../src/i18n';
import { ApiError, OfflineError, type Transport } from '../src/transport';
import type { Track } from '../src/types';
import { audio, Player, track, type Call } from './player_stub';

setLang('en');

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// A transport answering from `answers` (a function of the call); every call is recorded.
function transportOf(answers: (name: string, args: unknown[]) => unknown): { transport: Transport; calls: Call[] } {
  const calls: Call[] = [];
  const transport: Transport = {
    remote: true,
    has: (name) => ['album', 'tracks_page', 'prepare'].includes(name),
    allow: () => undefined,
    async call<T>(name: string, ...args: unknown[]): Promise<T> {
      calls.push({ name, args });
      return (await answers(name, args)) as T;
    },
  };
  return { transport, calls };
}

// The media route's answer to the page's HEAD request: a status, or no answer at all.
function route(answer: number | null | Promise<number>): void {
  vi.stubGlobal('fetch', vi.fn(async () => {
    const status = await answer;
    if (status === null) throw new TypeError('Failed to fetch');
    return { status };
  }));
}

function setup(answers: (name: string, args: unknown[]) => unknown = () => ({})) {
  const { transport, calls } = transportOf(answers);
  const notes: string[] = [];
  const offline = vi.fn();
  const player = new Player(transport, (m) => notes.push(m), 0.8, offline);
  return { player, calls, notes, offline };
}

const retro = (id: number, token = 'old'): Track => ({ ...track(id), kind: 'module', album_id: 7, url: `/m/${token}/track/${id}.mp3` });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the load in force', () => {
  it('does not move on at the end of the track before it', async () => {
    const { player } = setup();
    const tracks = [track(1), track(2), track(3), track(4)];
    player.playList(tracks, 0);
    await settle();
    // The user picks the second track; the first one's end comes before the new address is set.
    player.jump(1);
    expect(audio.paused).toBe(true);
    audio.emit('ended');
    await settle();
    expect(audio.src).toBe('/m/x/track/2.mp3');
    expect(player.state.get().track?.id).toBe(2);
    expect(player.queue.position).toBe(1);
  });

  it('stays loading until the new address sounds', async () => {
    const { player } = setup();
    player.playList([track(1), track(2)], 0);
    await settle();
    audio.emit('playing');
    expect(player.state.get().loading).toBe(false);
    player.jump(1);
    expect(player.state.get().loading).toBe(true);
    // The old address playing on for a moment is not the new track sounding.
    audio.emit('playing');
    expect(player.state.get().loading).toBe(true);
    await settle();
    audio.emit('playing');
    expect(player.state.get().loading).toBe(false);
  });

  it('ignores answers about an earlier load', async () => {
    const head = deferred<number>();
    route(head.promise);
    const prepared = deferred<unknown>();
    const { player, notes } = setup((name, args) => (name === 'prepare' && (args[0] as number[])[0] === 1 ? prepared.promise : {}));
    player.playList([retro(1), retro(2)], 0);
    await settle();
    audio.emit('error');
    player.jump(1);
    await settle();
    // The route refuses the first track and prepare fails for it, after the user moved on.
    head.resolve(415);
    prepared.reject(new ApiError('conversion impossible'));
    await settle();
    expect(player.failures.get().reasons).toEqual({});
    expect(notes).toEqual([]);
    expect(audio.src).toBe('/m/old/track/2.mp3?early=1');
  });
});

describe('a track that does not play', () => {
  it.each([
    [415, 'the conversion failed'],
    [404, 'file not found'],
    [200, 'unreadable format'],
  ])('is marked on the route answering %s, and the queue moves on', async (status, reason) => {
    route(status);
    // The token in force is the one the page has: a 404 is the track missing.
    const { player, notes } = setup((name) => (name === 'album' ? { tracks: [retro(1)] } : {}));
    player.playList([retro(1), retro(2)], 0);
    await settle();
    audio.emit('error');
    await vi.waitFor(() => expect(audio.src).toBe('/m/old/track/2.mp3?early=1'));
    expect(player.failures.get().reasons).toEqual({ 1: reason });
    expect(notes).toEqual([`Cannot play: T1 (${reason})`]);
  });

  it('is marked on the computer refusing to convert it', async () => {
    const { player } = setup((name, args) => {
      if (name === 'prepare' && (args[0] as number[])[0] === 1) throw new ApiError('conversion impossible');
      return {};
    });
    player.playList([retro(1), retro(2)], 0);
    await vi.waitFor(() => expect(audio.src).toBe('/m/old/track/2.mp3?early=1'));
    expect(player.failures.get().reasons).toEqual({ 1: 'conversion impossible' });
  });

  it('plays again from a renewed address once, silently, after the computer restarted', async () => {
    route(404);
    const { player, notes, calls } = setup((name) => (name === 'album' ? { tracks: [retro(1, 'new')] } : {}));
    player.playList([retro(1), retro(2)], 0);
    await settle();
    audio.emit('error');
    await vi.waitFor(() => expect(audio.src).toBe('/m/new/track/1.mp3?early=1'));
    expect(calls.filter((c) => c.name === 'album').map((c) => c.args)).toEqual([[7]]);
    expect(player.queue.list.map((e) => e.track.url)).toEqual(['/m/new/track/1.mp3', '/m/new/track/2.mp3']);
    expect(player.failures.get().reasons).toEqual({});
    expect(notes).toEqual([]);
    // Refused again under the token in force: the file is gone.
    audio.emit('error');
    await vi.waitFor(() => expect(player.failures.get().reasons).toEqual({ 1: 'file not found' }));
  });

  it('is asked again once from where it was when its download broke off', async () => {
    route(206);
    const { player, notes } = setup();
    player.playList([retro(1), retro(2)], 0);
    await settle();
    audio.currentTime = 42;
    audio.emit('error', 2);
    await vi.waitFor(() => expect(audio.error).toBeNull());
    expect(audio.src).toBe('/m/old/track/1.mp3?early=1');
    expect(audio.currentTime).toBe(42);
    expect(player.failures.get().reasons).toEqual({});
    expect(notes).toEqual([]);
    // Broken off again: the browser cannot read it.
    audio.emit('error', 2);
    await vi.waitFor(() => expect(player.failures.get().reasons).toEqual({ 1: 'unreadable format' }));
  });

  it('is not marked when the computer does not answer, and plays once it answers again', async () => {
    route(null);
    const { player, notes, offline } = setup();
    player.playList([retro(1), retro(2), retro(3)], 0);
    await settle();
    audio.emit('error');
    await vi.waitFor(() => expect(offline).toHaveBeenCalled());
    // Play pressed again while the computer is away: the same track, nothing walked, nothing said.
    player.toggle();
    await settle();
    audio.emit('error');
    await settle();
    expect(player.failures.get().reasons).toEqual({});
    expect(notes).toEqual([]);
    expect(player.queue.position).toBe(0);
    expect(player.state.get().loading).toBe(false);

    route(206);
    player.back();
    await settle();
    expect(audio.src).toBe('/m/old/track/1.mp3?early=1');
    expect(player.state.get().loading).toBe(true);
    audio.emit('playing');
    expect(player.state.get().loading).toBe(false);
  });

  it('is not marked when prepare finds the computer away', async () => {
    const { player, offline } = setup((name) => {
      if (name === 'prepare') throw new OfflineError('Failed to fetch');
      return {};
    });
    player.playList([retro(1), retro(2)], 0);
    await vi.waitFor(() => expect(offline).toHaveBeenCalled());
    expect(player.failures.get().reasons).toEqual({});
    expect(audio.src).toBe('/m/old/track/1.mp3?early=1');
  });
});
