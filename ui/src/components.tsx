// Building blocks shared by the views: covers, the album grid, track lists (virtual when long),
// the track menu and the toasts.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { bump, reloadPlaylists, report, toast, type App } from './context';
import { formatDuration, t, tn } from './i18n';
import { InfoSheet } from './info';
import { useStore } from './store';
import type { Album, Track } from './types';

export function Cover({ src, alt = '', size }: { src: string | null; alt?: string; size?: number }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [src]);
  const style = size ? { width: `${size}px`, height: `${size}px` } : undefined;
  if (!src || broken) {
    return <div class="cover cover-empty" style={style} aria-hidden="true">♪</div>;
  }
  return (
    <img class="cover" style={style} src={src} alt={alt} loading="lazy" decoding="async" onError={() => setBroken(true)} />
  );
}

const GRID_STEP = 120;

// Albums in a responsive grid; the grid grows by steps as the user scrolls near its end, so
// that large libraries render quickly.
export function AlbumGrid({ albums }: { albums: Album[] }) {
  const [shown, setShown] = useState(GRID_STEP);
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => setShown(GRID_STEP), [albums]);
  // Observed anew after each step: the first report tells whether the end is still in view.
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setShown((n) => n + GRID_STEP);
    }, { root: el.closest('main'), rootMargin: '800px' });
    observer.observe(el);
    return () => observer.disconnect();
  }, [albums, shown]);
  return (
    <>
      <ul class="album-grid">
        {albums.slice(0, shown).map((album) => (
          <li key={album.id}>
            <a class="album-card" href={`#/album/${album.id}`} data-album={album.id}>
              <Cover src={album.cover} />
              <span class="album-title">{album.title}</span>
              <span class="album-artist">{album.artist}{album.year ? ` · ${album.year}` : ''}</span>
            </a>
          </li>
        ))}
      </ul>
      {shown < albums.length && <div ref={sentinel} class="grid-sentinel" />}
    </>
  );
}

const ROW_HEIGHT = 48;
const OVERSCAN = 12;
const VIRTUAL_FROM = 400;

// A list of fixed-height rows of which only the visible ones exist in the page.
export function VirtualList<T>({ items, render, label }: {
  items: T[];
  render: (item: T, index: number) => ComponentChildren;
  label?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight || 800 });
    update();
    el.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      el.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, []);
  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  return (
    <div ref={box} class="virtual" role="list" aria-label={label}>
      <div style={{ height: `${items.length * ROW_HEIGHT}px`, position: 'relative' }}>
        {items.slice(first, last).map((item, i) => (
          <div class="virtual-row" role="listitem" key={first + i} style={{ top: `${(first + i) * ROW_HEIGHT}px` }}>
            {render(item, first + i)}
          </div>
        ))}
      </div>
    </div>
  );
}

export function FavoriteButton({ app, track }: { app: App; track: Track }) {
  const [on, setOn] = useState(track.favorite);
  useEffect(() => setOn(track.favorite), [track]);
  const toggle = async (event: Event) => {
    event.stopPropagation();
    try {
      const result = await app.transport.call<{ favorite: boolean }>('toggle_favorite', track.id);
      setOn(result.favorite);
      track.favorite = result.favorite;
    } catch (error) {
      report(app, error);
    }
  };
  return (
    <button class={`icon fav${on ? ' on' : ''}`} aria-pressed={on} title={on ? t('favorite_remove') : t('favorite_add')}
      aria-label={on ? t('favorite_remove') : t('favorite_add')} onClick={toggle}>{on ? '♥' : '♡'}</button>
  );
}

// The actions of one track or a group of tracks: play next, add to the queue, add to a playlist.
export function TrackMenu({ app, tracks, onClose, onInfo }: {
  app: App; tracks: Track[]; onClose: () => void; onInfo?: (track: Track) => void;
}) {
  const { playlists } = useStore(app.ui);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void reloadPlaylists(app);
    menu.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const away = (event: MouseEvent) => {
      if (menu.current && !menu.current.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    // Listening from the next turn, so that the click that opened the menu does not close it.
    const later = setTimeout(() => document.addEventListener('click', away), 0);
    document.addEventListener('keydown', escape);
    return () => {
      clearTimeout(later);
      document.removeEventListener('click', away);
      document.removeEventListener('keydown', escape);
    };
  }, []);
  const ids = tracks.map((x) => x.id);
  const addTo = async (id: number, label: string) => {
    try {
      const result = await app.transport.call<{ added: number }>('add_to_playlist', id, ids);
      toast(app, tn('added_to_playlist', result.added, { name: label }));
      void reloadPlaylists(app);
      bump(app);
    } catch (error) {
      report(app, error);
    }
    onClose();
  };
  const create = async (event: Event) => {
    event.preventDefault();
    const label = name.trim() || t('new_playlist');
    try {
      await app.transport.call<{ id: number }>('create_playlist', label, ids);
      toast(app, t('playlist_created', { name: label }));
      void reloadPlaylists(app);
    } catch (error) {
      report(app, error);
    }
    onClose();
  };
  return (
    <div class="menu" role="menu" ref={menu} onClick={(e) => e.stopPropagation()}>
      <button role="menuitem" onClick={() => { app.player.playNext(tracks); onClose(); }}>{t('play_next')}</button>
      <button role="menuitem" onClick={() => { app.player.addToQueue(tracks); onClose(); }}>{t('add_to_queue')}</button>
      {tracks.length === 1 && tracks[0].subsong > 0 && (
        <button role="menuitem" onClick={() => { location.hash = `#/subsongs/${tracks[0].id}`; onClose(); }}>{t('subsongs')}</button>
      )}
      {tracks.length === 1 && onInfo && (
        <button role="menuitem" onClick={() => { onInfo(tracks[0]); onClose(); }}>{t('track_info')}</button>
      )}
      <div class="menu-label">{t('add_to_playlist')}</div>
      {playlists.map((p) => (
        <button role="menuitem" key={p.id} class="menu-playlist" onClick={() => addTo(p.id, p.name)}>{p.name}</button>
      ))}
      {naming ? (
        <form class="menu-form" onSubmit={create}>
          <input aria-label={t('playlist_name')} placeholder={t('playlist_name')} value={name}
            onInput={(e) => setName((e.target as HTMLInputElement).value)} autoFocus />
          <button type="submit">{t('create')}</button>
        </form>
      ) : (
        <button role="menuitem" onClick={() => setNaming(true)}>+ {t('new_playlist')}</button>
      )}
    </div>
  );
}

export function MoreButton({ app, tracks }: { app: App; tracks: Track[] }) {
  const [open, setOpen] = useState(false);
  const [info, setInfo] = useState<number | null>(null);
  return (
    <span class="more">
      <button class="icon" aria-haspopup="menu" aria-expanded={open} aria-label={t('more_actions')} title={t('more_actions')}
        onClick={(e) => { e.stopPropagation(); setOpen(!open); }}>⋯</button>
      {open && <TrackMenu app={app} tracks={tracks} onClose={() => setOpen(false)} onInfo={(track) => setInfo(track.id)} />}
      {info !== null && <InfoSheet app={app} trackId={info} onClose={() => setInfo(null)} />}
    </span>
  );
}

export interface RowExtras {
  showAlbum?: boolean;
  number?: (track: Track, index: number) => string;
  tools?: (track: Track, index: number) => ComponentChildren;
  rowProps?: (track: Track, index: number) => Record<string, unknown>;
}

function TrackRow({ app, track, index, onPlay, extras }: {
  app: App; track: Track; index: number; onPlay: (index: number) => void; extras: RowExtras;
}) {
  const playing = useStore(app.player.current).id === track.id;
  const problem = useStore(app.player.failures).reasons[track.id];
  return (
    <div class={`track-row${playing ? ' playing' : ''}${problem ? ' unplayable' : ''}`} data-track={track.id}
      onDblClick={() => onPlay(index)} {...(extras.rowProps?.(track, index) ?? {})}>
      <span class="track-no">{extras.number ? extras.number(track, index) : String(index + 1)}</span>
      <button class="track-main" onClick={() => onPlay(index)} title={problem ? t('unplayable', { reason: problem }) : t('play')}>
        <span class="track-title">
          {problem && <span class="unplayable-mark" role="img" aria-label={t('unplayable', { reason: problem })}>⚠ </span>}
          {track.title}
        </span>
        <span class="track-artist">{track.artist}</span>
      </button>
      {extras.showAlbum !== false && (
        track.album_id !== null
          ? <a class="track-album" href={`#/album/${track.album_id}`}>{track.album}</a>
          : <span class="track-album">{track.album}</span>
      )}
      <span class="track-codec">{track.kind !== 'audio' ? track.codec : ''}</span>
      <span class="track-time">{formatDuration(track.duration)}</span>
      <FavoriteButton app={app} track={track} />
      {extras.tools?.(track, index)}
      <MoreButton app={app} tracks={[track]} />
    </div>
  );
}

// A list of tracks; a click plays the list from that track.
export function TrackList({ app, tracks, extras = {}, onPlay }: {
  app: App; tracks: Track[]; extras?: RowExtras; onPlay?: (index: number) => void;
}) {
  const play = onPlay ?? ((index: number) => app.player.playList(tracks, index));
  if (tracks.length === 0) return <p class="empty">{t('empty')}</p>;
  const row = (track: Track, index: number) => (
    <TrackRow app={app} track={track} index={index} onPlay={play} extras={extras} />
  );
  if (tracks.length >= VIRTUAL_FROM) return <VirtualList items={tracks} render={row} label={t('tracks')} />;
  return (
    <div class="track-list" role="list">
      {tracks.map((track, index) => <div role="listitem" key={`${track.id}-${index}`}>{row(track, index)}</div>)}
    </div>
  );
}

export function PlayButtons({ app, tracks }: { app: App; tracks: Track[] }) {
  return (
    <div class="play-buttons">
      <button class="primary" disabled={!tracks.length} onClick={() => app.player.playList(tracks, 0)}>▶ {t('play_all')}</button>
      <button disabled={!tracks.length} onClick={() => {
        app.player.setShuffle(true);
        app.player.playList(tracks, Math.floor(Math.random() * tracks.length));
      }}>⤮ {t('shuffle_all')}</button>
      {tracks.length > 0 && <MoreButton app={app} tracks={tracks} />}
    </div>
  );
}

export function Toasts({ app }: { app: App }) {
  const { toasts } = useStore(app.ui);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((x) => <div key={x.id} class={`toast${x.error ? ' error' : ''}`}>{x.text}</div>)}
    </div>
  );
}

export function Loading() {
  return <p class="loading">{t('loading')}</p>;
}
