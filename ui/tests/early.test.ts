import { describe, expect, it } from 'vitest';
import { EarlyCalls } from '../src/early';

function transport() {
  const sent: [string, unknown[]][] = [];
  return {
    sent,
    call: <T>(name: string, ...args: unknown[]): Promise<T> => {
      sent.push([name, args]);
      return name === 'broken' ? Promise.reject(new Error('down')) : Promise.resolve({ name, args } as T);
    },
  };
}

function storage() {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
}

describe('calls started early', () => {
  it('answers the same call once, by name and arguments', async () => {
    const t = transport();
    const early = new EarlyCalls(t, storage());
    early.remember(['init', 'albums_page']);
    early.start('albums_page', ['title', 0, 48, 'all']);
    expect(early.take('albums_page', ['title', 0, 48, 'music'])).toBeNull();
    // The take above dropped it: the view asks itself.
    expect(early.take('albums_page', ['title', 0, 48, 'all'])).toBeNull();
    early.start('albums_page', ['title', 0, 48, 'all']);
    await expect(early.take('albums_page', ['title', 0, 48, 'all'])).resolves.toEqual({ name: 'albums_page', args: ['title', 0, 48, 'all'] });
    expect(early.take('albums_page', ['title', 0, 48, 'all'])).toBeNull();
    expect(t.sent).toHaveLength(2);
  });

  it('calls only what the program listed at the last start', () => {
    const t = transport();
    const kept = storage();
    new EarlyCalls(t, kept).start('albums_page', []);
    new EarlyCalls(t, kept).remember(['init', 'albums']);
    new EarlyCalls(t, kept).start('albums_page', []);
    new EarlyCalls(t, kept).remember(undefined);
    new EarlyCalls(t, null).start('albums', []);
    kept.setItem('corvane.functions', '{not json');
    new EarlyCalls(t, kept).start('albums', []);
    expect(t.sent).toEqual([]);
    new EarlyCalls(t, kept).remember(['albums']);
    new EarlyCalls(t, kept).start('albums', []);
    expect(t.sent).toEqual([['albums', []]]);
  });

  it('hands a failure to the taker, and leaves one nobody takes unreported', async () => {
    const early = new EarlyCalls(transport(), storage());
    early.remember(['broken']);
    early.start('broken', []);
    await expect(early.take('broken', [])).rejects.toThrow('down');
    // Not taken: no unhandled rejection ends the run.
    early.start('broken', []);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
