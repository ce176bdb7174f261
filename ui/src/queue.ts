// The play queue of the page: the list in play order, the current position, shuffle and repeat.
// Entries carry a key of their own so that the same track can stand twice in the queue.

export type Repeat = 'off' | 'all' | 'one';

export interface Entry<T> {
  key: number;
  track: T;
}

export type Random = () => number;

function shuffled<T>(items: T[], random: Random): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export class PlayQueue<T> {
  private entries: Entry<T>[] = []; // play order
  private original: Entry<T>[] = []; // order in which the entries were queued
  private index = -1;
  private nextKey = 1;
  shuffle = false;
  repeat: Repeat = 'off';

  constructor(private readonly random: Random = Math.random) {}

  get list(): readonly Entry<T>[] {
    return this.entries;
  }

  get position(): number {
    return this.index;
  }

  current(): T | null {
    return this.entries[this.index]?.track ?? null;
  }

  private wrap(tracks: T[]): Entry<T>[] {
    return tracks.map((track) => ({ key: this.nextKey++, track }));
  }

  // Replaces the queue by `tracks` and starts at `start`; with shuffle on, the starting track
  // comes first and the others follow in a random order.
  playNow(tracks: T[], start = 0): T | null {
    const wrapped = this.wrap(tracks);
    this.original = wrapped;
    const first = Math.min(Math.max(start, 0), wrapped.length - 1);
    if (this.shuffle && wrapped.length > 0) {
      const rest = wrapped.filter((_, i) => i !== first);
      this.entries = [wrapped[first], ...shuffled(rest, this.random)];
      this.index = 0;
    } else {
      this.entries = wrapped.slice();
      this.index = wrapped.length ? first : -1;
    }
    return this.current();
  }

  // Puts `tracks` right after the current track.
  playNext(tracks: T[]): void {
    const wrapped = this.wrap(tracks);
    const current = this.entries[this.index];
    this.entries.splice(this.index + 1, 0, ...wrapped);
    const at = current ? this.original.indexOf(current) + 1 : this.original.length;
    this.original.splice(at, 0, ...wrapped);
  }

  // Appends `tracks` at the end of the queue.
  add(tracks: T[]): void {
    const wrapped = this.wrap(tracks);
    this.entries.push(...wrapped);
    this.original.push(...wrapped);
  }

  // The next track to play. `ended` is true when the current track finished by itself (repeat one
  // then plays it again); a press of the next button always moves on.
  next(ended = false): T | null {
    if (this.entries.length === 0) return null;
    if (ended && this.repeat === 'one') return this.current();
    if (this.index + 1 < this.entries.length) {
      this.index++;
      return this.current();
    }
    if (this.repeat === 'off') return null;
    if (this.shuffle) this.entries = shuffled(this.entries, this.random);
    this.index = 0;
    return this.current();
  }

  previous(): T | null {
    if (this.entries.length === 0) return null;
    if (this.index > 0) this.index--;
    else if (this.repeat === 'all') this.index = this.entries.length - 1;
    return this.current();
  }

  jump(position: number): T | null {
    if (position < 0 || position >= this.entries.length) return null;
    this.index = position;
    return this.current();
  }

  remove(position: number): void {
    if (position < 0 || position >= this.entries.length) return;
    const [gone] = this.entries.splice(position, 1);
    this.original.splice(this.original.indexOf(gone), 1);
    if (position < this.index) this.index--;
    else if (position === this.index && this.index >= this.entries.length) this.index = this.entries.length - 1;
  }

  // Moves the entry at `from` to `to`; the current track stays current wherever it goes.
  move(from: number, to: number): boolean {
    const n = this.entries.length;
    if (from < 0 || from >= n || to < 0 || to >= n || from === to) return false;
    const [moved] = this.entries.splice(from, 1);
    this.entries.splice(to, 0, moved);
    if (from === this.index) this.index = to;
    else if (from < this.index && to >= this.index) this.index--;
    else if (from > this.index && to <= this.index) this.index++;
    // Without shuffle the order the user made is the order to come back to.
    if (!this.shuffle) this.original = this.entries.slice();
    return true;
  }

  // Puts back a queue kept from an earlier visit.
  restore(tracks: T[], position: number, shuffle: boolean, repeat: Repeat): void {
    this.entries = this.wrap(tracks);
    this.original = this.entries.slice();
    this.index = tracks.length ? Math.min(Math.max(position, 0), tracks.length - 1) : -1;
    this.shuffle = shuffle;
    this.repeat = repeat;
  }

  clear(): void {
    this.entries = [];
    this.original = [];
    this.index = -1;
  }

  // Shuffle mixes only what comes after the current track; turning it off restores the order in
  // which the tracks were queued, keeping the current one.
  setShuffle(on: boolean): void {
    if (on === this.shuffle) return;
    this.shuffle = on;
    const current = this.entries[this.index];
    if (on) {
      const done = this.entries.slice(0, this.index + 1);
      this.entries = [...done, ...shuffled(this.entries.slice(this.index + 1), this.random)];
    } else {
      this.entries = this.original.slice();
      this.index = current ? this.entries.indexOf(current) : -1;
    }
  }

  cycleRepeat(): Repeat {
    this.repeat = this.repeat === 'off' ? 'all' : this.repeat === 'all' ? 'one' : 'off';
    return this.repeat;
  }
}
