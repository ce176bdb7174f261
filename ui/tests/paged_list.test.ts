import { describe, expect, it } from 'vitest';
import { NoWindows, PagedList, type ListWindow } from '../src/paged_list';
import type { Track } from '../src/types';

function library(count: number, name = 't'): Track[] {
  return Array.from({ length: count }, (_, i) => ({ id: i + 1, title: `${name}${i + 1}` }) as Track);
}

// A program answering windows of `lib`, each held until the test lets it go.
function heldProgram(lib: () => Track[]) {
  const asked: { offset: number; limit: number; answer: () => Promise<void> }[] = [];
  const waiters: (() => void)[] = [];
  const fetcher = (offset: number, limit: number) => new Promise<ListWindow<Track>>((resolve) => {
    asked.push({
      offset,
      limit,
      answer: async () => {
        const all = lib();
        resolve({ total: all.length, items: all.slice(offset, offset + limit) });
        await new Promise((r) => setTimeout(r, 0));
      },
    });
    waiters.splice(0).forEach((w) => w());
  });
  // The next request the loader makes.
  const next = async () => {
    while (!asked.some((a) => !(a as { done?: boolean }).done)) await new Promise<void>((r) => waiters.push(r));
    const request = asked.find((a) => !(a as { done?: boolean }).done)!;
    (request as { done?: boolean }).done = true;
    return request;
  };
  return { fetcher, next, asked };
}

// Answers every request the loader makes until it is done; `seen` hears of each before its answer.
async function drain(program: ReturnType<typeof heldProgram>, done: Promise<void>,
  seen: (offset: number, limit: number) => void = () => {}) {
  for (;;) {
    const request = await Promise.race([program.next(), done.then(() => null)]);
    if (!request) return;
    seen(request.offset, request.limit);
    await request.answer();
  }
}

const SIZES = { first: 3, window: 4 };
const never = () => Promise.reject(new Error('no whole list expected'));

describe('PagedList', () => {
  it('shows the first window with the whole length, then fills the rest in order into the same array', async () => {
    const lib = library(10);
    const program = heldProgram(() => lib);
    const list = new PagedList<Track>(program.fetcher, never, SIZES);
    const done = list.run();
    const first = await program.next();
    expect([first.offset, first.limit]).toEqual([0, 3]);
    await first.answer();
    expect(list.ready).toBe(true);
    expect(list.items.length).toBe(10);
    expect(list.items.slice(0, 4).map((x) => x?.title)).toEqual(['t1', 't2', 't3', undefined]);
    expect(list.complete).toBe(false);
    const items = list.items;
    const whole = list.all();
    const windows: number[][] = [];
    await drain(program, done, (offset, limit) => windows.push([offset, limit]));
    // The first window's rows are not asked again; the last window ends at the list's end.
    expect(windows).toEqual([[3, 4], [7, 3]]);
    expect(list.items).toBe(items);
    expect(list.complete).toBe(true);
    expect((await whole).map((x) => x.id)).toEqual(lib.map((x) => x.id));
  });

  it('fetches the part in view first, then the holes it skipped', async () => {
    const lib = library(20);
    const program = heldProgram(() => lib);
    const list = new PagedList<Track>(program.fetcher, never, SIZES);
    const done = list.run();
    const first = await program.next();
    // The view moves before the first window arrives, then back to the top.
    list.want(13);
    await first.answer();
    const windows: number[][] = [];
    await drain(program, done, (offset, limit) => {
      windows.push([offset, limit]);
      if (windows.length === 1) list.want(0);
    });
    expect(windows).toEqual([[13, 4], [3, 4], [7, 4], [11, 2], [17, 3]]);
    expect(list.items.map((x) => x?.id)).toEqual(lib.map((x) => x.id));
  });

  it('keeps two windows on their way at once, never asking a row twice', async () => {
    const lib = library(20);
    const program = heldProgram(() => lib);
    const list = new PagedList<Track>(program.fetcher, never, { ...SIZES, parallel: 2 });
    const done = list.run();
    await (await program.next()).answer();
    // Both windows after the first are asked before either has come.
    expect(program.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 3], [3, 4], [7, 4]]);
    await drain(program, done);
    expect(program.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 3], [3, 4], [7, 4], [11, 4], [15, 4], [19, 1]]);
    expect(list.complete).toBe(true);
    expect(list.items.map((x) => x?.id)).toEqual(lib.map((x) => x.id));
  });

  it.each([1, 2])('starts again when the list changes length while it fills (%i at once)', async (parallel) => {
    let lib = library(10, 'old');
    const program = heldProgram(() => lib);
    const list = new PagedList<Track>(program.fetcher, never, { ...SIZES, parallel });
    const done = list.run();
    await (await program.next()).answer();
    lib = library(6, 'new');
    await drain(program, done);
    expect(list.complete).toBe(true);
    expect((await list.all()).map((x) => x.title)).toEqual(lib.map((x) => x.title));
  });

  it('takes the whole list at once from a program without windows', async () => {
    const lib = library(5);
    const list = new PagedList<Track>(() => Promise.reject(new NoWindows()), () => Promise.resolve(lib), SIZES);
    let heard = 0;
    list.subscribe(() => heard++);
    await list.run();
    expect(list.complete).toBe(true);
    expect(list.items.length).toBe(5);
    expect(heard).toBeGreaterThan(0);
    expect(await list.all()).toEqual(lib);
  });

  it.each([1, 2])('a failure reaches the waiting callers and the list (%i at once)', async (parallel) => {
    const lib = library(10);
    let calls = 0;
    const list = new PagedList<Track>((offset, limit) => {
      if (++calls > 1) return Promise.reject(new Error('offline'));
      return Promise.resolve({ total: lib.length, items: lib.slice(offset, offset + limit) });
    }, never, { ...SIZES, parallel });
    const whole = list.all();
    await list.run();
    await expect(whole).rejects.toThrow('offline');
    await expect(list.all()).rejects.toThrow('offline');
    expect(list.error).toBeInstanceOf(Error);
    expect(list.complete).toBe(false);
  });

  it('a stopped list asks for nothing more', async () => {
    const lib = library(10);
    const program = heldProgram(() => lib);
    const list = new PagedList<Track>(program.fetcher, never, SIZES);
    const done = list.run();
    const first = await program.next();
    list.stop();
    await first.answer();
    await done;
    expect(program.asked.length).toBe(1);
    expect(list.ready).toBe(false);
  });
});
