// A long list of a large library (the tracks, the albums), filled piece by piece: a small first
// window shows the first screen at once and tells the list's length (so the scrollbar is right
// from the start), then windows fill the rest in the background, the part in view first. A window
// is kept small enough to be read and drawn between two frames: one answer of several megabytes
// holds the page for a tenth of a second. A program without windows answers the whole list in
// one call.

export interface ListWindow<T> {
  total: number;
  items: T[];
}

export type WindowFetcher<T> = (offset: number, limit: number) => Promise<ListWindow<T>>;

export interface WindowSizes {
  first: number; // a tall screen's worth and some
  window: number; // each later window
  // Windows asked at once (1 unless given): with 2, the program reads the next window while the
  // page reads the last.
  parallel?: number;
}

// The answer of a program without windows: the whole list at once.
export class NoWindows extends Error {}

export class PagedList<T> {
  // One slot per item of the list, a loaded item or a hole. The array stays the same object
  // while it fills (a selection keeps its rows); a list whose length changed under the loader
  // (a scan) starts a new one.
  items: (T | undefined)[] = [];
  loaded = 0;
  ready = false; // the length is known
  complete = false;
  error: unknown = null;

  // Rows asked for and not yet come, so that two windows in flight never ask the same rows.
  private asked = new Uint8Array(0);
  private listeners = new Set<() => void>();
  private waiting: { resolve: (items: T[]) => void; reject: (error: unknown) => void }[] = [];
  private wanted = 0;
  private stopped = false;
  private restarts = 0;

  constructor(
    private readonly fetchWindow: WindowFetcher<T>,
    private readonly fetchAll: () => Promise<T[]>,
    private readonly sizes: WindowSizes,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The row at the top of the view: the next window fetched holds it when it is not loaded.
  want(index: number): void {
    this.wanted = Math.max(0, Math.floor(index));
  }

  // Every item, once the list is complete.
  all(): Promise<T[]> {
    if (this.complete) return Promise.resolve(this.items as T[]);
    if (this.error !== null) return Promise.reject(this.error);
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  stop(): void {
    this.stopped = true;
  }

  async run(): Promise<void> {
    try {
      await this.fill();
    } catch (error) {
      if (this.stopped) return;
      this.error = error;
      for (const w of this.waiting.splice(0)) w.reject(error);
      this.notify();
    }
  }

  private async fill(): Promise<void> {
    let first: ListWindow<T>;
    try {
      first = await this.fetchWindow(0, this.sizes.first);
    } catch (error) {
      if (!(error instanceof NoWindows)) throw error;
      const items = await this.fetchAll();
      if (this.stopped) return;
      this.start(items.length);
      this.place(0, items);
      return this.finish();
    }
    if (this.stopped) return;
    this.begin(first);
    const parallel = Math.max(1, this.sizes.parallel ?? 1);
    // Calls of an older round (before the list started again) are dropped when they come.
    const state = { round: 0, changed: false, failure: null as { error: unknown } | null };
    const flying = new Set<Promise<void>>();
    for (;;) {
      while (!state.changed && flying.size < parallel) {
        const next = this.nextWindow();
        if (!next) break;
        this.asked.fill(1, next.offset, next.offset + next.limit);
        const round = state.round;
        const call: Promise<void> = this.fetchWindow(next.offset, next.limit).then((got) => {
          if (this.stopped || round !== state.round) return;
          // The library changed while the list filled: the windows no longer join up.
          if (got.total !== this.items.length || got.items.length === 0) state.changed = true;
          else {
            this.place(next.offset, got.items);
            // Rows a short answer left out are asked again.
            this.asked.fill(0, next.offset + got.items.length, next.offset + next.limit);
            this.notify();
          }
        }, (error: unknown) => {
          if (round === state.round) state.failure ??= { error };
        }).finally(() => flying.delete(call));
        flying.add(call);
      }
      if (flying.size === 0 && !state.changed) return this.finish();
      if (flying.size > 0 && !state.changed) await Promise.race(flying);
      if (this.stopped) return;
      if (state.failure) throw state.failure.error;
      if (state.changed) {
        if (++this.restarts > 3) throw new Error('the list keeps changing');
        state.round++;
        state.changed = false;
        const again = await this.fetchWindow(0, this.sizes.window);
        if (this.stopped) return;
        this.begin(again);
      }
    }
  }

  // A list of the first window's length, holding that window.
  private begin(first: ListWindow<T>): void {
    this.start(first.total);
    this.place(0, first.items);
    this.notify();
  }

  private start(total: number): void {
    this.items = new Array<T | undefined>(total).fill(undefined);
    this.asked = new Uint8Array(total);
    this.loaded = 0;
    this.ready = true;
  }

  private place(offset: number, items: T[]): void {
    items.forEach((item, i) => {
      const at = offset + i;
      if (at >= this.items.length) return;
      if (this.items[at] === undefined) this.loaded++;
      this.items[at] = item;
    });
  }

  private finish(): void {
    this.complete = this.loaded === this.items.length;
    const items = this.items as T[];
    for (const w of this.waiting.splice(0)) w.resolve(items);
    this.notify();
  }

  // The first hole not asked for at or after the wanted row (else the first such hole), up to
  // the end of its window or the next row loaded or asked for.
  private nextWindow(): { offset: number; limit: number } | null {
    const total = this.items.length;
    const open = (i: number) => this.items[i] === undefined && this.asked[i] === 0;
    const hole = (from: number) => {
      for (let i = from; i < total; i++) if (open(i)) return i;
      return -1;
    };
    let start = hole(Math.min(this.wanted, total));
    if (start < 0) start = hole(0);
    if (start < 0) return null;
    let end = Math.min(total, start + this.sizes.window);
    for (let i = start; i < end; i++) {
      if (!open(i)) {
        end = i;
        break;
      }
    }
    return { offset: start, limit: end - start };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
