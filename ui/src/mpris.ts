// The desktop's media controls: in the window, the page tells the computer what plays
// (`now_playing`) when the track or the play state changes, and the computer sends the media keys
// back through window.corvaneMediaKey. Phones use the browser's Media Session (see the player).

import type { PlayerState } from './player';
import type { Store } from './store';
import type { Transport } from './transport';

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  cover: string | null;
  playing: boolean;
  position_ms: number;
  duration_ms: number;
  can_next: boolean;
  can_previous: boolean;
  can_seek: boolean;
}

export interface QueueView {
  position: number;
  length: number;
}

export function nowPlaying(state: PlayerState, queue: QueueView, base: string): NowPlaying | null {
  const track = state.track;
  if (!track) return null;
  const duration = state.duration || track.duration || 0;
  return {
    title: track.title,
    artist: track.artist,
    album: track.album,
    cover: track.cover && track.has_cover !== false ? new URL(track.cover, base).href : null,
    playing: state.playing,
    position_ms: Math.max(0, Math.round(state.time * 1000)),
    duration_ms: Math.max(0, Math.round(duration * 1000)),
    can_next: queue.position + 1 < queue.length || state.repeat === 'all',
    can_previous: queue.position > 0 || state.repeat === 'all',
    // The seek bar's own rule: a track moves once its length is known.
    can_seek: duration > 0,
  };
}

// What moves the desktop's controls: the track, the play state and what can come next; not the
// time, which ticks four times a second.
export function nowPlayingKey(value: NowPlaying | null): string {
  if (!value) return 'none';
  const { position_ms: _position, ...rest } = value;
  return JSON.stringify(rest);
}

export interface MediaKeyTarget {
  toggle(): void;
  next(): void;
  previous(): void;
  seek(seconds: number): void;
  state: Store<PlayerState>;
}

// Keys, and moves in milliseconds: "seek_by" from where the track plays (past its end goes to
// the next track, before its start to the start), "seek_to" from its start.
export function mediaKeyHandler(player: MediaKeyTarget): (action: string, ms?: number) => boolean {
  return (action, ms) => {
    const { playing, time, duration, track } = player.state.get();
    if (action === 'seek_by' || action === 'seek_to') {
      if (!track || typeof ms !== 'number' || !Number.isFinite(ms)) return false;
      const target = (action === 'seek_by' ? time : 0) + ms / 1000;
      const length = duration || track.duration || 0;
      if (length > 0 && target >= length) player.next();
      else player.seek(Math.max(0, target));
      return true;
    }
    switch (action) {
      case 'play_pause': player.toggle(); return true;
      case 'play': if (!playing) player.toggle(); return true;
      case 'pause': if (playing) player.toggle(); return true;
      case 'next': player.next(); return true;
      case 'previous': player.previous(); return true;
      case 'stop': if (playing) player.toggle(); return true;
      default: return false;
    }
  };
}

// Reports to the computer in the window only, and only when it offers `now_playing`.
export function watchNowPlaying(transport: Transport, player: MediaKeyTarget & { queue: { position: number; list: readonly unknown[] } },
  win: Window & { corvaneMediaKey?: (action: string, ms?: number) => boolean }): () => void {
  if (transport.remote) return () => undefined;
  win.corvaneMediaKey = mediaKeyHandler(player);
  if (!transport.has('now_playing')) return () => undefined;
  let last = '';
  const report = () => {
    const value = nowPlaying(player.state.get(), { position: player.queue.position, length: player.queue.list.length }, win.location.href);
    const key = nowPlayingKey(value);
    if (key === last) return;
    last = key;
    transport.call('now_playing', value).catch(() => undefined);
  };
  report();
  return player.state.subscribe(report);
}
