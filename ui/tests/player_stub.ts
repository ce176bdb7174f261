// The player in a test without a browser: an <audio> stand-in that records what the page asks of
// it, the globals the player touches, and the records the tests play.
import { vi } from 'vitest';
import type { Track } from '../src/types';

// The player needs an <audio> element; a small stand-in records what the page asks of it.
class FakeAudio {
  volume = 1;
  currentTime = 0;
  paused = true;
  duration = NaN;
  private address = '';
  // A new address starts afresh: not ended, no error, at the start.
  get src(): string { return this.address; }
  set src(value: string) { this.address = value; this.ended = false; this.error = null; this.currentTime = 0; }
  preload = '';
  id = '';
  playbackRate = 1;
  ended = false;
  error: { code: number } | null = null;
  private listeners = new Map<string, (() => void)[]>();
  addEventListener(type: string, listener: () => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  // Dispatches an event as the browser would, with the element's state it describes.
  emit(type: string, code = 4): void {
    if (type === 'ended') this.ended = true;
    if (type === 'error') this.error = { code };
    for (const listener of this.listeners.get(type) ?? []) listener();
  }
  removeAttribute(): void { this.address = ''; }
  getAttribute(name: string): string | null { return name === 'src' && this.src ? this.src : null; }
  pause(): void { this.paused = true; }
  play(): Promise<void> { this.paused = false; return Promise.resolve(); }
}

// The element of the player made last (each player gets its own).
export let audio = new FakeAudio();
vi.stubGlobal('document', {
  createElement: () => (audio = new FakeAudio()),
  body: { appendChild: () => undefined },
  documentElement: {},
  title: '',
});
vi.stubGlobal('navigator', {});
vi.stubGlobal('location', { href: 'http://127.0.0.1/' });

export const { Player } = await import('../src/player');

export function track(id: number): Track {
  return { id, title: `T${id}`, artist: 'A', album: 'B', album_id: null, duration: 100, kind: 'audio',
    url: `/m/x/track/${id}.mp3`, cover: null } as unknown as Track;
}

export interface Call { name: string; args: unknown[] }

