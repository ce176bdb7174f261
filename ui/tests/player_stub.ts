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
  src = '';
  preload = '';
  id = '';
  playbackRate = 1;
  addEventListener(): void {}
  removeAttribute(): void { this.src = ''; }
  getAttribute(name: string): string | null { return name === 'src' && this.src ? this.src : null; }
  pause(): void { this.paused = true; }
  play(): Promise<void> { this.paused = false; return Promise.resolve(); }
}

export const audio = new FakeAudio();
vi.stubGlobal('document', {
  createElement: () => audio,
  body: { appendChild: () => undefined },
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

