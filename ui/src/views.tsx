// The library views: albums, one album, artists, one artist, all tracks, search, favorites,
// most played, history, the scope bar that narrows them and the A–Z jump.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { LETTERS, letterIndex, sortArtists, type ArtistOrder } from './alpha';
import {
  AlbumGrid, ArtistGrid, Cover, EmptyState, Loading, PlayButtons, TrackList,
} from './components';
import { answered, report, scopeArg, useCall, useScope, type App } from './context';
import { formatTotal, formatValue, lang, t, tn, type TextKey } from './i18n';
import { NoWindows, PagedList, type WindowSizes } from './paged_list';
import { touchScreen } from './gestures';
import { useSelect, useStore } from './store';
import { ApiError } from './transport';
import type {
  Album, ArtistEntry, ArtistPage, CodecEntry, Facets, ScopeName, Track,
} from './types';

export { SearchView } from './search';

const SCOPES: [ScopeName, TextKey][] = [
  ['all', 'scope_all'], ['music', 'scope_music'], ['retro', 'scope_retro'], ['consoles', 'scope_consoles'],
];

// The decades of the known years, newest first, each with its years and its count of tracks.
export function decadesOf(years: { value: string; count: number }[]): { decade: number; years: string[]; count: number }[] {
  const out = new Map<number, { decade: number; years: string[]; count: number }>();
  for (const y of years) {
    if (!/^\d{4}$/.test(y.value)) continue;
    const decade = Math.floor(Number(y.value) / 10) * 10;
    const entry = out.get(decade) ?? { decade, years: [], count: 0 };
    entry.years.push(y.value);
    entry.count += y.count;
    out.set(decade, entry);
  }
  return [...out.values()].sort((x, y) => y.decade - x.decade);
}

function toggled(list: string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

// `ready` false holds back the format and filter choices until the view's own list has come
// whole: counting them reads the whole library, which would hold the list's calls back.
export function ScopeBar({ app, ready = true }: { app: App; ready?: boolean }) {
  const ui = useStore(app.ui);
  const group = ui.scope === 'all' ? null : ui.scope;
  const codecs = useCall<CodecEntry[]>(app, group && ready ? 'codecs' : null, [group]);
  const facets = useCall<Facets>(app, ready ? 'facets' : null, [ui.codec ? scopeArg({ ...ui, genres: [], years: [] }) : ui.scope]);
  const [open, setOpen] = useState<'genres' | 'years' | null>(null);
  return (
    <div class="scope-bar">
      <div class="tabs" role="tablist">
        {SCOPES.map(([scope, label]) => (
          <button role="tab" key={scope} aria-selected={ui.scope === scope} class={ui.scope === scope ? 'on' : ''}
            onClick={() => app.ui.set({ scope, codec: null, genres: [], years: [] })}>{t(label)}</button>
        ))}
      </div>
      {group && codecs.data && codecs.data.length > 0 && (
        <div class="chips" aria-label={t('formats')}>
          {codecs.data.map((c) => (
            <button key={c.codec} class={`chip${ui.codec === c.codec ? ' on' : ''}`} aria-pressed={ui.codec === c.codec}
              onClick={() => app.ui.set({ codec: ui.codec === c.codec ? null : c.codec })}>
              {c.codec} <small>{c.count}</small>
            </button>
          ))}
        </div>
      )}
      <div class="filters">
        {(['genres', 'years'] as const).map((kind) => {
          const values = facets.data?.[kind] ?? [];
          if (!values.length) return null;
          const chosen = ui[kind];
          return (
            <div class="filter" key={kind} onKeyDown={(e) => {
              // Escape closes the open list and puts the focus back on its button.
              if (e.key !== 'Escape' || open !== kind) return;
              e.stopPropagation();
              e.preventDefault();
              setOpen(null);
              (e.currentTarget as HTMLElement).querySelector('button')?.focus();
            }}>
              <button aria-expanded={open === kind} class={chosen.length ? 'on' : ''}
                onClick={() => setOpen(open === kind ? null : kind)}>
                {t(kind)}{chosen.length ? ` (${chosen.length})` : ''} ▾
              </button>
              {open === kind && (
                <div class="filter-panel">
                  {kind === 'years' && decadesOf(values).length > 1 && (
                    <div class="decades" role="group" aria-label={t('decades')}>
                      {decadesOf(values).map((d) => {
                        const all = d.years.every((y) => chosen.includes(y));
                        return (
                          <button key={d.decade} class={`chip${all ? ' on' : ''}`} aria-pressed={all}
                            onClick={() => app.ui.set({
                              years: all ? chosen.filter((y) => !d.years.includes(y)) : [...new Set([...chosen, ...d.years])],
                            })}>
                            {t('decade', { decade: String(d.decade) })} <small>{d.count}</small>
                          </button>
                        );
                      })}
                    </div>
                  )}
                  {values.map((f) => (
                    <label key={f.value}>
                      <input type="checkbox" checked={chosen.includes(f.value)}
                        onChange={() => app.ui.set({ [kind]: toggled(chosen, f.value) })} />
                      {f.value === '' ? t(kind === 'years' ? 'unknown_year' : 'unknown_genre') : (f.label ?? f.value)}
                      <small>{f.count}</small>
                    </label>
                  ))}
                </div>
              )}
            </div>
          );
        })}
        {(ui.genres.length > 0 || ui.years.length > 0) && (
          <button class="link" onClick={() => app.ui.set({ genres: [], years: [] })}>{t('clear_filters')}</button>
        )}
      </div>
    </div>
  );
}

const ORDERS: [string, TextKey][] = [
  ['title', 'order_title'], ['artist', 'order_artist'], ['recent', 'order_recent'], ['random', 'order_random'],
];

type Jump = { index: number; serial: number } | null;

// The letters down the side of a grid sorted by name; a letter with nothing under it is dimmed.
function AlphaBar<T>({ items, name, onJump }: { items: T[]; name: (item: T) => string; onJump: (index: number) => void }) {
  const index = useMemo(() => letterIndex(items, name), [items]);
  if (items.length < 30) return null;
  // The skip link lets the keyboard go past the 27 letters straight to the first card.
  const skip = (e: MouseEvent) => {
    e.preventDefault();
    (e.currentTarget as HTMLElement).closest('section')?.querySelector<HTMLElement>('.album-grid .album-card')?.focus();
  };
  return (
    <>
    <a class="skip-link" href="#main" onClick={skip}>{t('skip_letters')}</a>
    <nav class="alpha-bar" aria-label={t('jump_to_letter')}>
      {LETTERS.map((letter) => {
        const at = index.get(letter);
        return (
          <button key={letter} disabled={at === undefined} aria-label={t('jump_letter', { letter })}
            onClick={() => at !== undefined && onJump(at)}>{letter}</button>
        );
      })}
    </nav>
    </>
  );
}

function useJump(): [Jump, (index: number) => void] {
  const [jump, setJump] = useState<Jump>(null);
  return [jump, (index) => setJump((j) => ({ index, serial: (j?.serial ?? 0) + 1 }))];
}

function OrderSelect<V extends string>({ value, options, onChange }: {
  value: V; options: [V, TextKey][]; onChange: (value: V) => void;
}) {
  return (
    <label class="order">
      <span class="order-label">{t('sort_by')}</span>{' '}
      <select value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value as V)}>
        {options.map(([v, label]) => <option key={v} value={v}>{t(label)}</option>)}
      </select>
    </label>
  );
}

function stored<V extends string>(key: string, allowed: V[], fallback: V): V {
  const value = localStorage.getItem(key) as V | null;
  return value && allowed.includes(value) ? value : fallback;
}

// Albums of the first screen of the grid, then of each later window (about 300 bytes each).
const ALBUM_WINDOWS: WindowSizes = { first: 48, window: 1500, parallel: 2 };

function storedOrder(): string {
  return stored('corvane.order', ORDERS.map(([v]) => v), 'title');
}

function albumsSource(app: App, order: string, scope: unknown): ListSource<Album> {
  return {
    name: 'albums_page',
    member: 'albums',
    args: (offset, limit) => [order, offset, limit, scope],
    whole: () => app.transport.call<Album[]>('albums', order, null, scope),
    sizes: ALBUM_WINDOWS,
    key: JSON.stringify([order, scope]),
  };
}

// The first window of the view of `section`, sent beside `init` at start-up (see EarlyCalls):
// the call that the view's list makes first, from the same source.
export function startFirstWindow(app: App, section: string): void {
  const scope = scopeArg(app.ui.get());
  const order = storedOrder();
  const source: ListSource<unknown> | null =
    section === 'albums' && order !== 'random' ? albumsSource(app, order, scope)
      : section === 'tracks' ? tracksSource(app, scope) : null;
  // Before `init` the program's list is the one kept from the last start, which the early calls
  // go by.
  if (source) app.early.start(source.name, source.args(0, source.sizes.first));
}

export function AlbumsView({ app }: { app: App }) {
  const scanning = useSelect(app.ui, (s) => s.scanning);
  const scope = useScope(app);
  const [order, setOrder] = useState(storedOrder);
  const [jump, jumpTo] = useJump();
  const empty = albumsEmpty(scope !== 'all', scanning);
  return (
    <section class="with-alpha">
      <header class="view-head">
        <h1>{t('albums')}</h1>
        <OrderSelect value={order} options={ORDERS} onChange={(value) => {
          localStorage.setItem('corvane.order', value);
          setOrder(value);
        }} />
      </header>
      {order === 'random'
        // A random order is drawn afresh by each call: its windows would not join up.
        ? <RandomAlbums app={app} scope={scope} empty={empty} />
        : <PagedAlbums app={app} order={order} scope={scope} empty={empty} jump={jump} jumpTo={jumpTo} />}
    </section>
  );
}

function albumsEmpty(filtered: boolean, scanning: boolean) {
  // During a scan the albums come as they are found: nothing yet is no reason to add a folder.
  if (!filtered && scanning) return <EmptyState title={t('scan_first_title')} hint={t('scan_first_hint')} />;
  return <EmptyState title={t('empty_albums')} hint={filtered ? t('empty_filtered_hint') : t('empty_library_hint')} />;
}

function PagedAlbums({ app, order, scope, empty, jump, jumpTo }: {
  app: App; order: string; scope: unknown; empty: ComponentChildren; jump: Jump; jumpTo: (index: number) => void;
}) {
  const list = usePagedList(app, albumsSource(app, order, scope));
  return (
    <>
      <ScopeBar app={app} ready={list.complete || list.error !== null} />
      {!list.ready ? <Loading kind="grid" /> : list.items.length === 0 ? empty : (
        <>
          {order === 'title' && list.complete && <AlphaBar items={list.items as Album[]} name={(a) => a.title} onJump={jumpTo} />}
          <AlbumGrid app={app} albums={list.items} jumpTo={jump} onView={(first) => list.want(first)} />
        </>
      )}
    </>
  );
}

function RandomAlbums({ app, scope, empty }: { app: App; scope: unknown; empty: ComponentChildren }) {
  const albums = useCall<Album[]>(app, 'albums', ['random', null, scope]);
  return (
    <>
      <ScopeBar app={app} ready={!albums.loading} />
      {albums.data
        ? albums.data.length === 0 ? empty : <AlbumGrid app={app} albums={albums.data} />
        : albums.loading ? <Loading kind="grid" /> : null}
    </>
  );
}

// The artists of an album's tracks, when they are all the album's own artist.
export function singleArtist(tracks: Pick<Track, 'artist'>[], albumArtist: string): boolean {
  return tracks.every((x) => !x.artist || x.artist === albumArtist);
}

// The album's quality as a badge: the format of its tracks, with the sample size and rate of a
// lossless one ("FLAC 24/96", "WAV 16/44.1"); null for tracks of mixed formats.
export function qualityOf(tracks: Pick<Track, 'codec' | 'bits' | 'sample_rate'>[]): string | null {
  const codecs = new Set(tracks.map((x) => x.codec).filter(Boolean));
  if (codecs.size !== 1) return null;
  const [codec] = codecs;
  const first = tracks.find((x) => x.bits && x.sample_rate);
  const same = first && tracks.every((x) => x.bits === first.bits && x.sample_rate === first.sample_rate);
  if (!same || !first?.bits || !first.sample_rate || !LOSSLESS.has(codec.toUpperCase())) return codec;
  return `${codec} ${first.bits}/${formatValue(Math.round(first.sample_rate / 100) / 10)}`;
}

const LOSSLESS = new Set(['FLAC', 'WAV', 'ALAC', 'AIFF', 'APE', 'WAVPACK', 'WV']);

// The album's genre: the one its tracks share, or the most frequent.
export function genreOf(tracks: Pick<Track, 'genre'>[]): string | null {
  const counts = new Map<string, number>();
  for (const x of tracks) if (x.genre?.trim()) counts.set(x.genre.trim(), (counts.get(x.genre.trim()) ?? 0) + 1);
  let best: string | null = null;
  for (const [genre, n] of counts) if (best === null || n > counts.get(best)!) best = genre;
  return best;
}

export function AlbumView({ app, id }: { app: App; id: number }) {
  const album = useCall<Album>(app, 'album', [id]);
  const a = album.data;
  if (!a) return album.loading ? <Loading kind="head" /> : <EmptyState title={album.error ?? t('empty')} />;
  const tracks = a.tracks ?? [];
  const discs = new Set(tracks.map((x) => x.disc_no ?? 1)).size > 1;
  return (
    <section>
      <header class="album-head">
        <Cover src={a.cover} known={a.has_cover} size={200} alt={a.title} name={a.title} />
        <div>
          <p class="kicker">{t('album')}</p>
          <h1>{a.title}</h1>
          <p class="sub"><a href={`#/artist/${encodeURIComponent(a.artist)}`}>{a.artist}</a>{a.year ? ` · ${a.year}` : ''}
            {genreOf(tracks) && <> · <span class="album-genre">{genreOf(tracks)}</span></>}</p>
          <p class="sub">{[tn('track_count', tracks.length), formatTotal(a.duration)].filter(Boolean).join(' · ')}
            {qualityOf(tracks) && <span class="quality-badge" data-testid="quality">{qualityOf(tracks)}</span>}</p>
          <PlayButtons app={app} tracks={tracks} />
        </div>
      </header>
      <TrackList app={app} tracks={tracks} extras={{
        showAlbum: false,
        showArtist: !singleArtist(tracks, a.artist),
        number: (track) => (track.track_no ? (discs ? `${track.disc_no ?? 1}.${track.track_no}` : String(track.track_no)) : '·'),
      }} />
    </section>
  );
}

const ARTIST_ORDERS: [ArtistOrder, TextKey][] = [['name', 'order_name'], ['albums', 'order_albums'], ['random', 'order_random']];

export function ArtistsView({ app }: { app: App }) {
  const artists = useCall<ArtistEntry[]>(app, 'artists', [useScope(app)]);
  const [order, setOrder] = useState<ArtistOrder>(() => stored('corvane.artist_order', ['name', 'albums', 'random'], 'name'));
  const sorted = useMemo(() => (artists.data ? sortArtists(artists.data, order) : null), [artists.data, order]);
  const [jump, jumpTo] = useJump();
  return (
    <section class="with-alpha">
      <header class="view-head">
        <h1>{t('artists')}</h1>
        <OrderSelect value={order} options={ARTIST_ORDERS} onChange={(value) => {
          localStorage.setItem('corvane.artist_order', value);
          setOrder(value);
        }} />
      </header>
      <ScopeBar app={app} />
      {sorted ? (
        sorted.length === 0 ? <EmptyState title={t('empty_artists')} hint={t('empty_library_hint')} /> : (
          <>
            {order === 'name' && <AlphaBar items={sorted} name={(a) => a.name} onJump={jumpTo} />}
            <ArtistGrid app={app} artists={sorted} jumpTo={jump} />
          </>
        )
      ) : <Loading kind="grid" />}
    </section>
  );
}

// The artist's tracks heard most, at most five, each heard at least once.
export function mostPlayed<T extends { plays?: number }>(tracks: T[]): T[] {
  return tracks.filter((x) => (x.plays ?? 0) > 0).sort((x, y) => (y.plays ?? 0) - (x.plays ?? 0)).slice(0, 5);
}

export function ArtistView({ app, name }: { app: App; name: string }) {
  const artist = useCall<ArtistPage>(app, 'artist', [name, useScope(app)]);
  const a = artist.data;
  if (!a) return artist.loading ? <Loading kind="head" /> : null;
  return (
    <section>
      <header class="album-head">
        <Cover src={a.cover} known={a.albums[0]?.has_cover} size={160} alt={a.name} name={a.name} />
        <div>
          <p class="kicker">{t('artist')}</p>
          <h1>{a.name}</h1>
          <p class="sub">{tn('album_count', a.albums.length)} · {tn('track_count', a.tracks.length)}</p>
          <PlayButtons app={app} tracks={a.tracks} />
        </div>
      </header>
      {mostPlayed(a.tracks).length > 0 && (
        <section class="artist-popular" aria-label={t('most_played')}>
          <h2>{t('most_played')}</h2>
          <TrackList app={app} tracks={mostPlayed(a.tracks)}
            extras={{ showArtist: false, column: { label: t('col_plays'), value: (x) => formatValue(x.plays ?? 0) } }} />
        </section>
      )}
      <AlbumGrid app={app} albums={a.albums} />
      <h2>{t('tracks')}</h2>
      <TrackList app={app} tracks={a.tracks} extras={{ showArtist: !singleArtist(a.tracks, a.name) }} />
    </section>
  );
}

// A list loaded window by window through `name` (or whole through `whole` from a program
// without windows); `args` gives the call's arguments for a window and `member` names the
// answer's list; `key` tells one list from another.
interface ListSource<T> {
  name: string;
  member: string;
  args: (offset: number, limit: number) => unknown[];
  whole: () => Promise<T[]>;
  sizes: WindowSizes;
  key: string;
}

// The list of `source`. It starts again when `key` changes or the library was refreshed. After a
// refresh the old list stays on screen (and the scroll with it) until the new one knows its length.
function usePagedList<T>(app: App, source: ListSource<T>): PagedList<T> {
  const refresh = useSelect(app.ui, (s) => s.refresh);
  const shown = useRef<{ list: PagedList<T>; key: string } | null>(null);
  const list = useMemo(() => new PagedList<T>(
    async (offset, limit) => {
      if (!app.transport.has(source.name)) throw new NoWindows();
      const args = source.args(offset, limit);
      try {
        const page = await ((offset === 0 ? app.early.take<Record<string, unknown>>(source.name, args) : null) ??
          app.transport.call<Record<string, unknown>>(source.name, ...args));
        answered(app);
        return { total: page.total as number, items: page[source.member] as T[] };
      } catch (error) {
        // An older program answers that it has no such function.
        if (offset === 0 && error instanceof ApiError) throw new NoWindows();
        throw error;
      }
    },
    source.whole,
    source.sizes,
  ), [source.key, refresh]);
  const [, redraw] = useState(0);
  // Started before the first paint, so that the first window is on its way while the view is
  // drawn.
  useLayoutEffect(() => {
    const off = list.subscribe(() => {
      if (list.ready) shown.current = { list, key: source.key };
      redraw((n) => n + 1);
    });
    void list.run().then(() => {
      if (list.error !== null) report(app, list.error);
    });
    return () => {
      off();
      list.stop();
    };
  }, [list]);
  const before = shown.current;
  return !list.ready && before && before.key === source.key ? before.list : list;
}

// Tracks of the first window and of each later one (a window of 1,000 decorated tracks is about
// 570 kB).
const TRACK_WINDOWS: WindowSizes = { first: 120, window: 1000, parallel: 2 };

function tracksSource(app: App, scope: unknown): ListSource<Track> {
  return {
    name: 'tracks_page',
    member: 'tracks',
    args: (offset, limit) => [scope, offset, limit],
    whole: () => app.transport.call<Track[]>('tracks', scope),
    sizes: TRACK_WINDOWS,
    key: JSON.stringify(scope),
  };
}

export function TracksView({ app }: { app: App }) {
  const list = usePagedList(app, tracksSource(app, useScope(app)));
  const play = (index: number) => {
    if (list.complete) return app.player.playList(list.items as Track[], index);
    list.all().then((tracks) => app.player.playList(tracks, index)).catch((error: unknown) => report(app, error));
  };
  return (
    <section class="fill">
      <header class="view-head">
        <h1>{t('tracks')}</h1>
        {list.ready && <span class="sub">{tn('track_count', list.items.length)}</span>}
      </header>
      <ScopeBar app={app} ready={list.complete || list.error !== null} />
      {list.ready ? (
        <>
          <PlayButtons app={app} tracks={list.items} all={() => list.all()} />
          <TrackList app={app} tracks={list.items} onPlay={play} onView={(first) => list.want(first)}
            empty={<EmptyState title={t('empty_tracks')} hint={t('empty_library_hint')} />} />
        </>
      ) : <Loading />}
    </section>
  );
}

// "12 plays", "1 play".
export function plays(track: Track): string {
  return tn('play_count', track.plays ?? 0);
}

// When a track was last played: "5 min ago" today, else the date and time.
export function playedAt(seconds: number | undefined, now = Date.now()): string {
  if (!seconds) return '–';
  const at = new Date(seconds * 1000);
  const minutes = Math.floor((now - at.getTime()) / 60000);
  if (minutes < 1) return t('just_now');
  if (minutes < 60) return t('minutes_ago', { n: minutes });
  const locale = lang() === 'fr' ? 'fr-FR' : 'en-US';
  const today = new Date(now).toDateString() === at.toDateString();
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  return today ? time : `${at.toLocaleDateString(locale, { day: 'numeric', month: 'short' })} ${time}`;
}

const SET_EMPTY: Record<'favorites' | 'most_played' | 'history', [TextKey, TextKey]> = {
  favorites: ['empty_favorites', 'empty_favorites_hint'],
  most_played: ['empty_most', 'empty_most_hint'],
  history: ['empty_history', 'empty_most_hint'],
};

export function TrackSetView({ app, name, args, title }: {
  app: App; name: 'favorites' | 'most_played' | 'history'; args: unknown[]; title: TextKey;
}) {
  const result = useCall<{ tracks: Track[]; missing?: number }>(app, name, args);
  const tracks = result.data?.tracks;
  const column = name === 'most_played' ? { label: t('col_plays'), value: plays }
    : name === 'history' ? { label: t('col_played_at'), value: (x: Track) => playedAt(x.last_played) } : undefined;
  const [emptyTitle, setHint] = SET_EMPTY[name];
  // A finger taps the heart, a mouse clicks it.
  const emptyHint = setHint === 'empty_favorites_hint' && !touchScreen() ? 'empty_favorites_hint_click' : setHint;
  return (
    <section>
      <header class="view-head"><h1>{t(title)}</h1></header>
      {!tracks ? <Loading /> : (
        <>
          {tracks.length > 0 && <PlayButtons app={app} tracks={tracks} />}
          {result.data?.missing ? <p class="sub">{tn('missing_items', result.data.missing)}</p> : null}
          <TrackList app={app} tracks={tracks} extras={column ? { column } : {}}
            empty={<EmptyState title={t(emptyTitle)} hint={t(emptyHint)} />} />
        </>
      )}
    </section>
  );
}

export function SubsongsView({ app, id }: { app: App; id: number }) {
  const result = useCall<Track[]>(app, 'subsongs', [id]);
  return (
    <section>
      <header class="view-head"><h1>{t('subsongs')}</h1></header>
      {result.data ? <TrackList app={app} tracks={result.data} extras={{ number: (x) => String(x.subsong) }} /> : <Loading />}
    </section>
  );
}
