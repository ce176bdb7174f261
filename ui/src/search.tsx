// Search results: the best match on top, then compact track rows, then albums and artists. A
// group shows its first few; "Show all" opens the whole group, and a group the computer cut
// pages on through `search_group`.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { AlbumGrid, ArtistGrid, Cover, EmptyState, Loading, TrackList } from './components';
import { report, scopeArg, useCall, useScope, type App } from './context';
import { t, tn } from './i18n';
import { menuHandlers, targetTracks, type MenuTarget } from './menu';
import { searchFold } from './search_fold';
import type { Album, ArtistEntry, SearchGroupName, SearchGroupPage, SearchResult, Track } from './types';

// Lower case without accents, for comparing a name with what was typed: folded as the program
// folds the searched text.
export const folded = searchFold;

export type TopResult =
  | { kind: 'artist'; artist: ArtistEntry }
  | { kind: 'album'; album: Album }
  | { kind: 'track'; track: Track };

// The best match: a name equal to the text, then one that begins with it (artist before album
// before track), else the first track, album or artist found.
export function topResult(r: SearchResult, text: string): TopResult | null {
  const q = folded(text.trim());
  const candidates: [TopResult, string][] = [
    ...r.artists.map((artist): [TopResult, string] => [{ kind: 'artist', artist }, artist.name]),
    ...r.albums.map((album): [TopResult, string] => [{ kind: 'album', album }, album.title]),
    ...r.tracks.map((track): [TopResult, string] => [{ kind: 'track', track }, track.title]),
  ];
  if (!candidates.length) return null;
  const exact = candidates.find(([, name]) => folded(name) === q);
  if (exact) return exact[0];
  const prefix = candidates.find(([, name]) => folded(name).startsWith(q));
  if (prefix) return prefix[0];
  if (r.tracks.length) return { kind: 'track', track: r.tracks[0] };
  return candidates[0][0];
}

const SHOWN: Record<SearchGroupName, number> = { tracks: 6, albums: 6, artists: 6 };

function TopCard({ app, top }: { app: App; top: TopResult }) {
  const target: MenuTarget = top.kind === 'artist' ? { kind: 'artist', name: top.artist.name }
    : top.kind === 'album' ? { kind: 'album', album: top.album } : { kind: 'tracks', tracks: [top.track] };
  const [name, sub, href, cover, known] = top.kind === 'artist'
    ? [top.artist.name, t('artist'), `#/artist/${encodeURIComponent(top.artist.name)}`, top.artist.cover, top.artist.has_cover]
    : top.kind === 'album'
      ? [top.album.title, `${t('album')} · ${top.album.artist}`, `#/album/${top.album.id}`, top.album.cover, top.album.has_cover]
      : [top.track.title, `${t('track')} · ${top.track.artist}`, top.track.album_id != null ? `#/album/${top.track.album_id}` : null,
        top.track.cover, top.track.has_cover];
  const play = async () => {
    try {
      app.player.playList(await targetTracks(app, target), 0);
    } catch (error) {
      report(app, error);
    }
  };
  return (
    <div class="top-result" data-top={top.kind} {...menuHandlers(app, () => target)}>
      <Cover src={cover} known={known} size={96} name={name} />
      <div class="top-text">
        {href ? <a class="top-name" href={href}>{name}</a> : <span class="top-name">{name}</span>}
        <span class="sub">{sub}</span>
      </div>
      <button class="card-play visible" aria-label={t('play_title', { title: name })} onClick={play}>▶</button>
    </div>
  );
}

// One group: its first items, or all of them with the pages that follow.
function useGroup<T>(app: App, group: SearchGroupName, first: T[], cut: boolean, text: string, open: boolean) {
  const [items, setItems] = useState<T[]>(first);
  const [more, setMore] = useState(cut);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setItems(first);
    setMore(cut);
  }, [first, cut]);
  const canPage = app.transport.has('search_group');
  const loadMore = async () => {
    setBusy(true);
    try {
      const page = await app.transport.call<SearchGroupPage<T>>('search_group', text, group, items.length, 50, scopeArg(app.ui.get()));
      setItems((now) => [...now, ...page.items]);
      setMore(Boolean(page.more) && page.items.length > 0);
    } catch (error) {
      report(app, error);
    }
    setBusy(false);
  };
  const shown = useMemo(() => (open ? items : items.slice(0, SHOWN[group])), [items, open]);
  return { shown, all: items, more, canPage, busy, loadMore };
}

function GroupHead({ title, count, cut, open, onToggle }: {
  title: string; count: number; cut: boolean; open: boolean; onToggle: () => void;
}) {
  const hidden = count > 6 || cut;
  return (
    <div class="group-head">
      <h2>{title}</h2>
      {hidden && (
        <button class="link" aria-expanded={open} onClick={onToggle}>{open ? t('show_less') : t('show_all')}</button>
      )}
    </div>
  );
}

function GroupMore({ more, canPage, busy, loadMore, count }: {
  more: boolean; canPage: boolean; busy: boolean; loadMore: () => void; count: number;
}) {
  if (!more) return null;
  if (!canPage) return <p class="sub">{t('results_cut', { count })}</p>;
  return <button class="load-more" disabled={busy} onClick={loadMore}>{busy ? t('loading') : t('load_more')}</button>;
}

export function SearchView({ app, text }: { app: App; text: string }) {
  const result = useCall<SearchResult>(app, 'search', [text, useScope(app)]);
  const [open, setOpen] = useState<SearchGroupName | null>(null);
  useEffect(() => setOpen(null), [text]);
  const r = result.data;
  const empty: SearchResult = { tracks: [], albums: [], artists: [] };
  const data = r ?? empty;
  const tracks = useGroup<Track>(app, 'tracks', data.tracks, Boolean(data.more?.tracks), text, open === 'tracks');
  const albums = useGroup<Album>(app, 'albums', data.albums, Boolean(data.more?.albums), text, open === 'albums');
  const artists = useGroup<ArtistEntry>(app, 'artists', data.artists, Boolean(data.more?.artists), text, open === 'artists');
  const toggle = (group: SearchGroupName) => setOpen(open === group ? null : group);
  if (!r) return <section class="search-results">{result.loading ? <Loading /> : null}</section>;
  const top = topResult(r, text);
  const nothing = !r.tracks.length && !r.albums.length && !r.artists.length;
  const show = (group: SearchGroupName) => open === null || open === group;
  return (
    <section class="search-results" data-query={text}>
      <header class="view-head"><h1>{t('search_results', { text })}</h1></header>
      {nothing && <EmptyState title={t('no_results')} hint={t('no_results_hint')} />}
      {top && open === null && (
        <div class="search-top">
          <h2>{t('top_result')}</h2>
          <TopCard app={app} top={top} />
        </div>
      )}
      {(['tracks', 'albums', 'artists'] as const).map((group) => {
        const g = { tracks, albums, artists }[group];
        if (!r[group].length || !show(group)) return null;
        const body = group === 'tracks' ? <div class="compact"><TrackList app={app} tracks={tracks.shown} /></div>
          : group === 'albums' ? <AlbumGrid app={app} albums={albums.shown} /> : <ArtistGrid app={app} artists={artists.shown} />;
        return (
          <div class="search-group" data-group={group} key={group}>
            <GroupHead title={t(group)} count={g.all.length} cut={g.more} open={open === group} onToggle={() => toggle(group)} />
            {body}
            {open === group && <GroupMore {...g} count={g.all.length} />}
          </div>
        );
      })}
      {open && <p><button class="link" onClick={() => setOpen(null)}>← {t('all_results')}</button></p>}
      <span class="visually-hidden">{tn('track_count', r.tracks.length)}</span>
    </section>
  );
}
