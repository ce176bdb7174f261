// The library views: albums, one album, artists, one artist, all tracks, search, favorites,
// most played, history, and the scope bar that narrows them.

import { useState } from 'preact/hooks';
import {
  AlbumGrid, Cover, Loading, PlayButtons, TrackList,
} from './components';
import { scopeArg, useCall, type App } from './context';
import { formatTotal, t, tn, type TextKey } from './i18n';
import { useStore } from './store';
import type {
  Album, ArtistEntry, ArtistPage, CodecEntry, Facets, ScopeName, SearchResult, Track,
} from './types';

const SCOPES: [ScopeName, TextKey][] = [
  ['all', 'scope_all'], ['music', 'scope_music'], ['retro', 'scope_retro'], ['consoles', 'scope_consoles'],
];

function toggled(list: string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

export function ScopeBar({ app }: { app: App }) {
  const ui = useStore(app.ui);
  const group = ui.scope === 'all' ? null : ui.scope;
  const codecs = useCall<CodecEntry[]>(app, group ? 'codecs' : null, [group]);
  const facets = useCall<Facets>(app, 'facets', [ui.codec ? scopeArg({ ...ui, genres: [], years: [] }) : ui.scope]);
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
        <div class="chips" aria-label="formats">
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
            <div class="filter" key={kind}>
              <button aria-expanded={open === kind} class={chosen.length ? 'on' : ''}
                onClick={() => setOpen(open === kind ? null : kind)}>
                {t(kind)}{chosen.length ? ` (${chosen.length})` : ''} ▾
              </button>
              {open === kind && (
                <div class="filter-panel">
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

export function AlbumsView({ app }: { app: App }) {
  const ui = useStore(app.ui);
  const [order, setOrder] = useState(() => localStorage.getItem('corvane.order') ?? 'title');
  const albums = useCall<Album[]>(app, 'albums', [order, null, scopeArg(ui)]);
  return (
    <section>
      <header class="view-head">
        <h1>{t('albums')}</h1>
        <label class="order">
          {t('sort_by')}{' '}
          <select value={order} onChange={(e) => {
            const value = (e.target as HTMLSelectElement).value;
            localStorage.setItem('corvane.order', value);
            setOrder(value);
          }}>
            {ORDERS.map(([value, label]) => <option key={value} value={value}>{t(label)}</option>)}
          </select>
        </label>
      </header>
      <ScopeBar app={app} />
      {albums.data ? <AlbumGrid albums={albums.data} /> : albums.loading ? <Loading /> : null}
      {albums.data && albums.data.length === 0 && <p class="empty">{t('empty')}</p>}
    </section>
  );
}

export function AlbumView({ app, id }: { app: App; id: number }) {
  const album = useCall<Album>(app, 'album', [id]);
  const a = album.data;
  if (!a) return album.loading ? <Loading /> : <p class="empty">{album.error}</p>;
  const tracks = a.tracks ?? [];
  return (
    <section>
      <header class="album-head">
        <Cover src={a.cover} size={200} alt={a.title} />
        <div>
          <h1>{a.title}</h1>
          <p class="sub"><a href={`#/artist/${encodeURIComponent(a.artist)}`}>{a.artist}</a>{a.year ? ` · ${a.year}` : ''}</p>
          <p class="sub">{tn('track_count', tracks.length)} · {formatTotal(a.duration)}</p>
          <PlayButtons app={app} tracks={tracks} />
        </div>
      </header>
      <TrackList app={app} tracks={tracks} extras={{
        showAlbum: false,
        number: (track) => (track.track_no ? String(track.track_no) : '·'),
      }} />
    </section>
  );
}

export function ArtistsView({ app }: { app: App }) {
  const ui = useStore(app.ui);
  const artists = useCall<ArtistEntry[]>(app, 'artists', [scopeArg(ui)]);
  return (
    <section>
      <header class="view-head"><h1>{t('artists')}</h1></header>
      <ScopeBar app={app} />
      {artists.data ? <ArtistGrid artists={artists.data} /> : <Loading />}
    </section>
  );
}

function ArtistGrid({ artists }: { artists: ArtistEntry[] }) {
  if (!artists.length) return <p class="empty">{t('empty')}</p>;
  return (
    <ul class="album-grid artists">
      {artists.map((a) => (
        <li key={a.name}>
          <a class="album-card" href={`#/artist/${encodeURIComponent(a.name)}`}>
            <Cover src={a.cover} />
            <span class="album-title">{a.name}</span>
            <span class="album-artist">{tn('album_count', a.album_count)}</span>
          </a>
        </li>
      ))}
    </ul>
  );
}

export function ArtistView({ app, name }: { app: App; name: string }) {
  const ui = useStore(app.ui);
  const artist = useCall<ArtistPage>(app, 'artist', [name, scopeArg(ui)]);
  const a = artist.data;
  if (!a) return artist.loading ? <Loading /> : null;
  return (
    <section>
      <header class="album-head">
        <Cover src={a.cover} size={160} alt={a.name} />
        <div>
          <h1>{a.name}</h1>
          <p class="sub">{tn('album_count', a.albums.length)} · {tn('track_count', a.tracks.length)}</p>
          <PlayButtons app={app} tracks={a.tracks} />
        </div>
      </header>
      <AlbumGrid albums={a.albums} />
      <h2>{t('tracks')}</h2>
      <TrackList app={app} tracks={a.tracks} />
    </section>
  );
}

export function TracksView({ app }: { app: App }) {
  const ui = useStore(app.ui);
  const tracks = useCall<Track[]>(app, 'tracks', [scopeArg(ui)]);
  return (
    <section class="fill">
      <header class="view-head">
        <h1>{t('tracks')}</h1>
        {tracks.data && <span class="sub">{tn('track_count', tracks.data.length)}</span>}
      </header>
      <ScopeBar app={app} />
      {tracks.data ? (
        <>
          <PlayButtons app={app} tracks={tracks.data} />
          <TrackList app={app} tracks={tracks.data} />
        </>
      ) : <Loading />}
    </section>
  );
}

export function SearchView({ app, text }: { app: App; text: string }) {
  const ui = useStore(app.ui);
  const result = useCall<SearchResult>(app, 'search', [text, scopeArg(ui)]);
  const r = result.data;
  return (
    <section class="search-results">
      <header class="view-head"><h1>{t('search_results', { text })}</h1></header>
      {!r ? <Loading /> : (
        <>
          {!r.tracks.length && !r.albums.length && !r.artists.length && <p class="empty">{t('no_results')}</p>}
          {r.artists.length > 0 && (<><h2>{t('artists')}</h2><ArtistGrid artists={r.artists} /></>)}
          {r.albums.length > 0 && (<><h2>{t('albums')}</h2><AlbumGrid albums={r.albums} /></>)}
          {r.tracks.length > 0 && (<><h2>{t('tracks')}</h2><TrackList app={app} tracks={r.tracks} /></>)}
        </>
      )}
    </section>
  );
}

export function TrackSetView({ app, name, args, title, extra }: {
  app: App; name: 'favorites' | 'most_played' | 'history'; args: unknown[]; title: TextKey;
  extra?: (track: Track) => string;
}) {
  const result = useCall<{ tracks: Track[]; missing?: number }>(app, name, args);
  const tracks = result.data?.tracks;
  return (
    <section>
      <header class="view-head"><h1>{t(title)}</h1></header>
      {!tracks ? <Loading /> : (
        <>
          <PlayButtons app={app} tracks={tracks} />
          {result.data?.missing ? <p class="sub">{tn('missing_items', result.data.missing)}</p> : null}
          <TrackList app={app} tracks={tracks} extras={extra ? { number: (track) => extra(track) } : {}} />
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
      {result.data ? <TrackList app={app} tracks={result.data} /> : <Loading />}
    </section>
  );
}

export function plays(track: Track): string {
  return String(track.plays ?? 0);
}
