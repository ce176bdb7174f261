// The pure parts of the second interface: multi-select, the A–Z letters, placeholders, drop
// positions, the search's top result, what the desktop controls hear, and the function list.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { letterIndex, letterOf, sortArtists } from '../src/alpha';
import { placeholderOf, wantsPicture } from '../src/artwork';
import { fromTouch, menuHandlers } from '../src/menu';
import { mediaKeyHandler, nowPlaying, nowPlayingKey } from '../src/mpris';
import type { App } from '../src/context';
import type { PlayerState } from '../src/player';
import { dropIndex, rowKeyAction } from '../src/reorder';
import { folded, topResult } from '../src/search';
import { NO_SELECTION, chosenItems, extendTo, toggleRow } from '../src/selection';
import { Store } from '../src/store';
import { remoteTransport, windowTransport } from '../src/transport';
import { decadesOf, genreOf, mostPlayed, qualityOf } from '../src/views';
import { setLang } from '../src/i18n';
import type { Album, ArtistEntry, SearchResult, Track } from '../src/types';

describe('multi-select', () => {
  it('toggles rows, extends ranges from the last one chosen and lists them in order', () => {
    let sel = toggleRow(NO_SELECTION, 5);
    sel = extendTo(sel, 2);
    expect([...sel.chosen].sort()).toEqual([2, 3, 4, 5]);
    sel = toggleRow(sel, 3);
    expect(chosenItems(sel, ['a', 'b', 'c', 'd', 'e', 'f'])).toEqual(['c', 'e', 'f']);
    // Rows the list no longer has are left out.
    expect(chosenItems(toggleRow(NO_SELECTION, 9), ['a'])).toEqual([]);
  });
});

describe('A–Z', () => {
  it.each([['Émile', 'E'], ['  zoo', 'Z'], ['ørsted', '#'], ['123', '#'], ['', '#'], ['ábc', 'A']])('%s is under %s', (name, letter) => {
    expect(letterOf(name)).toBe(letter);
  });

  it('points each letter to its first item', () => {
    const index = letterIndex(['Abba', 'Air', 'Björk', 'Élodie', 'Eno'], (x) => x);
    expect([...index]).toEqual([['A', 0], ['B', 2], ['E', 3]]);
  });

  it('sorts artists by name ignoring case and accents, or by album count', () => {
    const artists = [{ name: 'émile', album_count: 1 }, { name: 'Eno', album_count: 3 }, { name: 'abba', album_count: 3 }];
    expect(sortArtists(artists, 'name').map((a) => a.name)).toEqual(['abba', 'émile', 'Eno']);
    expect(sortArtists(artists, 'albums').map((a) => a.name)).toEqual(['abba', 'Eno', 'émile']);
  });
});

describe('placeholders', () => {
  it('takes the initials of the first two words in any script and a stable colour', () => {
    expect(placeholderOf('the dark side of the moon').initials).toBe('TD');
    expect(placeholderOf('Énorme ÉTÉ').initials).toBe('ÉÉ');
    expect(placeholderOf('東京 ラブ').initials).toBe('東ラ');
    expect(placeholderOf('...').initials).toBe('♪');
    expect(placeholderOf('Night Drive')).toEqual(placeholderOf('Night Drive'));
    expect(placeholderOf('Night Drive').hue).not.toBe(placeholderOf('Blue Horizons').hue);
  });

  it.each([
    ['/c/1', true, true], ['/c/1', undefined, true], ['/c/1', false, false], [null, true, false], ['', undefined, false],
  ])('%s with has_cover %s: ask %s', (src, known, ask) => {
    expect(wantsPicture(src, known)).toBe(ask);
  });
});

describe('dropping a dragged row', () => {
  it.each([
    // from, row under the pointer, lower half, landing position
    [0, 2, true, 2], [0, 2, false, 1], [3, 0, false, 0], [3, 0, true, 1], [2, 2, false, 2], [1, 0, true, 1],
  ])('from %i over %i (lower %s) lands at %i', (from, over, lower, to) => {
    expect(dropIndex(from, over, lower)).toBe(to);
  });
});

describe('keys on a focused row', () => {
  it.each([
    // key, Alt, row, rows, what it does
    ['ArrowUp', true, 2, 4, { move: 1 }], ['ArrowDown', true, 2, 4, { move: 3 }],
    ['ArrowUp', true, 0, 4, null], ['ArrowDown', true, 3, 4, null],
    ['Home', true, 2, 4, { move: 0 }], ['End', true, 1, 4, { move: 3 }], ['End', true, 3, 4, null],
    ['ArrowDown', false, 0, 4, { focus: 1 }], ['ArrowUp', false, 0, 4, null], ['End', false, 0, 4, { focus: 3 }],
    ['Delete', false, 1, 4, { remove: true }], ['Backspace', false, 0, 1, { remove: true }], ['Delete', true, 1, 4, null],
    ['a', true, 1, 4, null], ['ArrowUp', true, 4, 4, null],
  ])('%s (Alt %s) on row %i of %i: %j', (key, alt, index, length, action) => {
    expect(rowKeyAction(key, alt, index, length)).toEqual(action);
  });
});

describe('search top result', () => {
  const artist = (name: string) => ({ name, album_count: 1, album_id: 1, cover: null }) as ArtistEntry;
  const album = (title: string) => ({ id: 1, title, artist: 'X' }) as Album;
  const track = (title: string) => ({ id: 1, title, artist: 'X' }) as Track;
  const result = (r: Partial<SearchResult>): SearchResult => ({ tracks: [], albums: [], artists: [], ...r });

  it('folds case and accents', () => {
    expect(folded('ÉLAN Çà')).toBe('elan ca');
  });

  it.each([
    ['an exact name wins over an earlier group', result({ artists: [artist('Abba Tribute')], tracks: [track('Abba')] }), 'abba', 'track'],
    ['a prefix of an artist before an album', result({ artists: [artist('Björk')], albums: [album('Bjork Live')] }), 'bjo', 'artist'],
    ['else the first track', result({ albums: [album('The Best')], tracks: [track('Song')] }), 'zz', 'track'],
    ['else the first album', result({ albums: [album('The Best')] }), 'zz', 'album'],
  ])('%s', (_what, r, text, kind) => {
    expect(topResult(r, text)?.kind).toBe(kind);
  });

  it('has none for no results', () => {
    expect(topResult(result({}), 'x')).toBeNull();
  });
});

describe('desktop media controls', () => {
  const state = (patch: Partial<PlayerState>): PlayerState => ({
    track: { id: 1, title: 'T', artist: 'A', album: 'B', cover: '/m/x/cover/2', duration: 100 } as Track,
    playing: true, time: 12.3456, duration: 0, volume: 1, shuffle: false, repeat: 'off', queueVersion: 0, problem: '',
    output: null, device: null, loading: false, ...patch,
  });

  it('describes what plays, with an absolute cover and what can come next', () => {
    expect(nowPlaying(state({}), { position: 0, length: 2 }, 'http://127.0.0.1:5/ui/')).toEqual({
      title: 'T', artist: 'A', album: 'B', cover: 'http://127.0.0.1:5/m/x/cover/2', playing: true,
      position_ms: 12346, duration_ms: 100000, can_next: true, can_previous: false, can_seek: true,
    });
    const noLength = state({ track: { ...state({}).track!, duration: 0 } });
    expect(nowPlaying(noLength, { position: 0, length: 1 }, 'http://h/')?.can_seek).toBe(false);
    const noPicture = state({ track: { ...state({}).track!, has_cover: false } });
    expect(nowPlaying(noPicture, { position: 1, length: 2 }, 'http://h/')?.cover).toBeNull();
    expect(nowPlaying(state({ repeat: 'all' }), { position: 1, length: 2 }, 'http://h/')?.can_next).toBe(true);
    expect(nowPlaying(state({ track: null }), { position: -1, length: 0 }, 'http://h/')).toBeNull();
  });

  it('changes its key with the play state but not with the time', () => {
    const base = nowPlaying(state({}), { position: 0, length: 1 }, 'http://h/');
    expect(nowPlayingKey(nowPlaying(state({ time: 50 }), { position: 0, length: 1 }, 'http://h/'))).toBe(nowPlayingKey(base));
    expect(nowPlayingKey(nowPlaying(state({ playing: false }), { position: 0, length: 1 }, 'http://h/'))).not.toBe(nowPlayingKey(base));
  });

  it.each([
    ['play_pause', true, ['toggle']], ['play', true, []], ['play', false, ['toggle']], ['pause', true, ['toggle']],
    ['pause', false, []], ['next', true, ['next']], ['previous', false, ['previous']], ['stop', true, ['toggle']],
    ['dance', true, []],
  ])('the key %s while playing=%s does %j', (action, playing, done) => {
    const calls: string[] = [];
    const handle = mediaKeyHandler({
      state: new Store(state({ playing })),
      toggle: () => calls.push('toggle'), next: () => calls.push('next'), previous: () => calls.push('previous'),
      seek: (at) => calls.push(`seek ${at}`),
    });
    expect(handle(action)).toBe(action !== 'dance');
    expect(calls).toEqual(done);
  });

  // The track is 100 s long and plays at 12.3456 s.
  it.each([
    ['seek_by', 10000, ['seek 22.3456']], ['seek_by', -20000, ['seek 0']], ['seek_by', 90000, ['next']],
    ['seek_to', 60000, ['seek 60']], ['seek_to', 100000, ['next']], ['seek_to', undefined, []],
  ])('%s %s does %j', (action, ms, done) => {
    const calls: string[] = [];
    const handle = mediaKeyHandler({
      state: new Store(state({})),
      toggle: () => calls.push('toggle'), next: () => calls.push('next'), previous: () => calls.push('previous'),
      seek: (at) => calls.push(`seek ${Math.round(at * 10000) / 10000}`),
    });
    expect(handle(action, ms)).toBe(ms !== undefined);
    expect(calls).toEqual(done);
  });
});

describe('the function list from init', () => {
  it('narrows what the window offers and refuses the others without calling them', async () => {
    const called: string[] = [];
    const api = { init: async () => ({}), albums: async () => { called.push('albums'); return []; }, scan: async () => ({}) };
    const transport = windowTransport(api);
    transport.allow(['init', 'albums', 'not_offered']);
    expect([transport.has('albums'), transport.has('scan'), transport.has('not_offered')]).toEqual([true, false, false]);
    await expect(transport.call('scan')).rejects.toThrow('scan: unavailable');
    transport.allow(undefined);
    expect(transport.has('scan')).toBe(true);
  });

  it('takes the phone list from the program and refuses what it does not list', async () => {
    let posts = 0;
    const transport = remoteTransport(async () => { posts++; return new Response('{}'); },
      { get: () => 'tok', set: () => undefined, clear: () => undefined });
    expect([transport.has('albums'), transport.has('set_volume')]).toEqual([false, false]);
    transport.allow(['init', 'set_volume']);
    expect([transport.has('albums'), transport.has('set_volume'), transport.has('init')]).toEqual([false, true, true]);
    await expect(transport.call('albums')).rejects.toThrow('albums: unavailable');
    expect(posts).toBe(0);
  });

  it('tells an unreachable computer apart from an error', async () => {
    const transport = remoteTransport(async () => { throw new TypeError('Failed to fetch'); },
      { get: () => 'tok', set: () => undefined, clear: () => undefined });
    await expect(transport.call('albums')).rejects.toMatchObject({ name: 'Error', message: 'Failed to fetch' });
    await expect(transport.call('albums')).rejects.toBeInstanceOf((await import('../src/transport')).OfflineError);
  });
});

describe('context menus', () => {
  it('leave a held finger to the long-press timer, from the event or else from the last pointer', () => {
    const cases: [string | undefined, string, boolean][] = [
      ['touch', 'mouse', true],
      ['mouse', 'touch', false],
      ['pen', 'touch', false],
      [undefined, 'touch', true],  // a browser whose event carries no pointer type
      [undefined, 'mouse', false],
      [undefined, '', false],
    ];
    for (const [pointerType, last, expected] of cases) {
      const event = (pointerType ? { pointerType } : {}) as unknown as MouseEvent;
      expect(fromTouch(event, last), `${pointerType} after ${last}`).toBe(expected);
    }
  });
});

describe('a finger held on a row', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A page without a DOM: the document's listeners, and rows whose handlers are made anew at each
  // drawing, as the pages make them.
  function world() {
    vi.useFakeTimers();
    const onDocument: Record<string, ((e: Event) => void)[]> = {};
    vi.stubGlobal('document', {
      addEventListener: (type: string, fn: (e: Event) => void) => (onDocument[type] ??= []).push(fn),
      removeEventListener: () => undefined,
    });
    const opened: string[] = [];
    const app = { ui: { set: (v: { menu: { target: { kind: string } } }) => opened.push(v.menu.target.kind) } } as unknown as App;
    const row = (kind: string, longPress?: () => void) =>
      menuHandlers(app, () => ({ kind, tracks: [] }) as never, longPress);
    const down = (onHandle = false, x = 10) => ({
      pointerType: 'touch', clientX: x, clientY: 10,
      target: { closest: (selector: string) => (onHandle && selector === '[data-drag-handle]' ? {} : null) },
    }) as unknown as PointerEvent;
    const liftAnywhere = () => (onDocument.pointerup ?? []).splice(0).forEach((fn) => fn({} as Event));
    return { opened, row, down, liftAnywhere };
  }

  it('opens the menu after a long press, and not after a tap while the row was drawn again', () => {
    const { opened, row, down } = world();
    row('tracks').onPointerDown(down());
    vi.advanceTimersByTime(600);
    expect(opened).toEqual(['tracks']);
    // Down, the row drawn again (new handlers), up through the new handlers: a tap.
    row('tracks').onPointerDown(down());
    row('tracks').onPointerUp();
    vi.advanceTimersByTime(600);
    expect(opened).toEqual(['tracks']);
  });

  it('ends the press when the finger moves away or lifts anywhere', () => {
    const { opened, row, down, liftAnywhere } = world();
    const handlers = row('tracks');
    handlers.onPointerDown(down());
    handlers.onPointerMove(down(false, 40));
    vi.advanceTimersByTime(600);
    row('tracks').onPointerDown(down());
    liftAnywhere();
    vi.advanceTimersByTime(600);
    expect(opened).toEqual([]);
  });

  it('leaves a finger on a drag handle to the drag, and a press in nested rows to the innermost', () => {
    const { opened, row, down } = world();
    row('tracks').onPointerDown(down(true));
    vi.advanceTimersByTime(600);
    expect(opened).toEqual([]);
    let chosen = 0;
    const event = down();
    row('tracks', () => chosen++).onPointerDown(event);
    row('album').onPointerDown(event);
    vi.advanceTimersByTime(600);
    expect([chosen, opened]).toEqual([1, []]);
  });
});

describe('search folding as the program folds', () => {
  // The program's own cases: the page must find the same top result for them.
  it.each([
    ['Ça Va', 'ca va'], ['Mañana', 'manana'], ['İstanbul', 'istanbul'], ['ısparta', 'isparta'], ['Straße', 'strasse'],
    ['Æon Œuvre', 'aeon oeuvre'], ['Ørsted Łódź', 'orsted lodz'], ['Đorđe Þór', 'dorde thor'], ['Άλφα', 'αλφα'],
    ['Ёлка', 'елка'], ['ﬁn', 'fin'], ['e\u0301té', 'ete'], ['AC/DC 100%_x', 'ac/dc 100%_x'],
  ])('%s folds to %s', (text, want) => {
    expect(folded(text)).toBe(want);
  });
});

describe('album quality and genre', () => {
  const track = (codec: string, bits: number | null, rate: number | null, genre: string | null = null) =>
    ({ codec, bits, sample_rate: rate, genre });
  it.each([
    [[track('FLAC', 24, 96000), track('FLAC', 24, 96000)], 'FLAC 24/96'],
    [[track('WAV', 16, 44100)], 'WAV 16/44.1'],
    [[track('MP3', null, 44100)], 'MP3'],
    [[track('FLAC', 24, 96000), track('FLAC', 16, 44100)], 'FLAC'],
    [[track('FLAC', 16, 44100), track('MP3', null, 44100)], null],
  ])('%j is %s', (tracks, want) => {
    setLang('en');
    expect(qualityOf(tracks)).toBe(want);
  });
  it('takes the genre most tracks share', () => {
    expect(genreOf([track('MP3', null, null, 'Jazz'), track('MP3', null, null, ' Rock '), track('MP3', null, null, 'Rock')])).toBe('Rock');
    expect(genreOf([track('MP3', null, null, ''), track('MP3', null, null, null)])).toBeNull();
  });
});

describe('an artist\'s most played tracks', () => {
  it('keeps the five heard most, none unheard', () => {
    const plays = [0, 3, 9, 1, 4, 2, 7, 0];
    expect(mostPlayed(plays.map((n, id) => ({ id, plays: n }))).map((x) => x.id)).toEqual([2, 6, 4, 1, 5]);
    expect(mostPlayed([{ plays: 0 }])).toEqual([]);
  });
});

describe('decades', () => {
  it('groups the known years, newest first, and leaves unknown ones out', () => {
    const years = [{ value: '1987', count: 2 }, { value: '1981', count: 1 }, { value: '2019', count: 4 }, { value: '', count: 3 }];
    expect(decadesOf(years)).toEqual([
      { decade: 2010, years: ['2019'], count: 4 }, { decade: 1980, years: ['1987', '1981'], count: 3 },
    ]);
  });
});
