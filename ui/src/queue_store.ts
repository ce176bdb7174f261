// Keeps the play queue and the place in it across reloads, in the page's own storage. Tracks are
// stored as the records the page got; their media addresses carry the computer's token of the
// run, which `retokened` brings up to date once a fresh record shows the current one.

import type { Repeat } from './queue';
import type { Track } from './types';

export const QUEUE_KEY = 'corvane.queue';
// Enough for any real listening session, small enough for the storage quota.
export const MAX_KEPT = 2000;

export interface KeptQueue {
  tracks: Track[];
  position: number;
  time: number;
  shuffle: boolean;
  repeat: Repeat;
}

// The part of the queue worth keeping: at most MAX_KEPT entries around the current one.
export function keptQueue(tracks: readonly Track[], position: number, time: number, shuffle: boolean, repeat: Repeat): KeptQueue {
  let start = 0;
  if (tracks.length > MAX_KEPT) start = Math.min(Math.max(position - MAX_KEPT / 4, 0), tracks.length - MAX_KEPT);
  return {
    tracks: tracks.slice(start, start + MAX_KEPT),
    position: position - start,
    time: Number.isFinite(time) && time > 0 ? Math.round(time * 10) / 10 : 0,
    shuffle,
    repeat,
  };
}

export function saveQueue(storage: Storage, kept: KeptQueue): void {
  try {
    if (!kept.tracks.length) storage.removeItem(QUEUE_KEY);
    else storage.setItem(QUEUE_KEY, JSON.stringify(kept));
  } catch {
    // A full or refused storage: the queue simply is not kept.
  }
}

function isTrack(value: unknown): value is Track {
  if (!value || typeof value !== 'object') return false;
  const t = value as Partial<Track>;
  return typeof t.id === 'number' && typeof t.url === 'string' && typeof t.title === 'string';
}

// The kept queue, or null when there is none or it cannot be read.
export function loadQueue(storage: Storage): KeptQueue | null {
  let raw: unknown;
  try {
    raw = JSON.parse(storage.getItem(QUEUE_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Partial<KeptQueue>;
  if (!Array.isArray(r.tracks)) return null;
  const tracks = r.tracks.filter(isTrack);
  if (!tracks.length) return null;
  const position = Number.isInteger(r.position) ? Math.min(Math.max(r.position!, 0), tracks.length - 1) : 0;
  const repeat: Repeat = r.repeat === 'all' || r.repeat === 'one' ? r.repeat : 'off';
  const time = typeof r.time === 'number' && Number.isFinite(r.time) && r.time > 0 ? r.time : 0;
  return { tracks, position, time, shuffle: r.shuffle === true, repeat };
}

const TOKEN = /\/m\/([^/]+)\//;

// The media token of an address, or null.
export function mediaToken(url: string | null | undefined): string | null {
  return (url && TOKEN.exec(url)?.[1]) || null;
}

// `track` with its addresses moved to `token`.
export function retokened(track: Track, token: string): Track {
  const swap = (url: string | null) => (url ? url.replace(TOKEN, `/m/${token}/`) : url);
  if (mediaToken(track.url) === token) return track;
  return { ...track, url: swap(track.url)!, compat_url: swap(track.compat_url), cover: swap(track.cover) };
}
