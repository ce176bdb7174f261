// Building blocks shared by the views: covers, the album and artist grids (virtual: only the rows
// in view exist), track lists (virtual when long) with their column headers and multi-select,
// the toasts, the loading skeletons and the empty states.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Cover } from './artwork';
import { report, type App } from './context';
import { formatDuration, t, tn } from './i18n';
import { fromTouch, menuHandlers, openMenu, openMenuAt, targetTracks, type MenuTarget } from './menu';
import { NO_SELECTION, chosenItems, extendTo, toggleRow, type Selection } from './selection';
import { InfoSheet } from './info';
import { useSelect } from './store';
import type { Album, ArtistEntry, Track } from './types';

export { Cover };

const CARD_MIN = 168;
const CARD_MIN_PHONE = 130;
const GRID_GAP = 18;
const OVERSCAN_ROWS = 3;
// Small grids are drawn whole: nothing to gain, and the A–Z jump can use the elements.
const VIRTUAL_GRID_FROM = 120;

// A grid of equal cards of which only the rows near the view exist; the scrolling element is the
// page's main area. `jump` scrolls to an item (the A–Z bar). A list still filling has holes, drawn
// as grey cards of the same height; `onView` hears of the first item in view.
export function VirtualGrid<T>({ items, itemKey, render, class: cls = '', jumpTo, onView }: {
  items: (T | undefined)[];
  itemKey: (item: T) => string | number;
  render: (item: T) => ComponentChildren;
  class?: string;
  jumpTo?: { index: number; serial: number } | null;
  onView?: (first: number) => void;
}) {
  const box = useRef<HTMLUListElement>(null);
  const virtual = items.length >= VIRTUAL_GRID_FROM;
  // Only the range of rows drawn is state: scrolling within it re-renders nothing.
  const [geo, setGeo] = useState({ columns: 6, rowHeight: 230, offset: 0, first: 0, last: 6 });
  useLayoutEffect(() => {
    const el = box.current;
    const scroller = el?.closest('main');
    if (!el || !scroller) return;
    const measure = () => {
      const width = el.clientWidth || 1000;
      const min = innerWidth <= 720 ? CARD_MIN_PHONE : CARD_MIN;
      const columns = Math.max(1, Math.floor((width + GRID_GAP) / (min + GRID_GAP)));
      const card = el.querySelector('li');
      const column = (width - GRID_GAP * (columns - 1)) / columns;
      const rowHeight = Math.max(40, (card ? card.getBoundingClientRect().height : column + 48) + 22);
      const offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const rows = Math.ceil(items.length / columns);
      const visibleTop = scroller.scrollTop - offset;
      const height = scroller.clientHeight || 900;
      const first = Math.max(0, Math.floor(visibleTop / rowHeight) - OVERSCAN_ROWS);
      const last = Math.min(rows, Math.ceil((visibleTop + height) / rowHeight) + OVERSCAN_ROWS);
      setGeo((g) => (g.columns === columns && Math.abs(g.rowHeight - rowHeight) < 1 && Math.abs(g.offset - offset) < 1
        && g.first === first && g.last === last ? g : { columns, rowHeight, offset, first, last }));
    };
    measure();
    if (!virtual) return;
    const resize = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    resize?.observe(el);
    scroller.addEventListener('scroll', measure, { passive: true });
    return () => {
      resize?.disconnect();
      scroller.removeEventListener('scroll', measure);
    };
  }, [items, virtual]);
  useEffect(() => {
    const el = box.current;
    const scroller = el?.closest('main');
    if (!jumpTo || !el || !scroller) return;
    const row = Math.floor(jumpTo.index / geo.columns);
    scroller.scrollTop = geo.offset + row * geo.rowHeight;
  }, [jumpTo]);
  const rows = Math.ceil(items.length / geo.columns);
  const first = virtual ? geo.first : 0;
  const last = virtual ? Math.min(geo.last, rows) : rows;
  const style = virtual
    ? {
      gridTemplateColumns: `repeat(${geo.columns}, minmax(0, 1fr))`,
      paddingTop: `${first * geo.rowHeight}px`,
      paddingBottom: `${Math.max(0, rows - last) * geo.rowHeight}px`,
    }
    : undefined;
  const top = first * geo.columns;
  useEffect(() => onView?.(top), [top]);
  return (
    <ul ref={box} class={`album-grid ${cls}`} style={style}>
      {items.slice(top, last * geo.columns).map((item, i) => (item === undefined
        ? <li key={`hole-${top + i}`}><HoleCard /></li>
        : <li key={itemKey(item)}>{render(item)}</li>))}
    </ul>
  );
}

// The place of a card not loaded yet: the same height as a card, without movement (many of them
// pass by while a long grid scrolls).
function HoleCard() {
  return (
    <div class="card hole" aria-hidden="true">
      <span class="hole-card"><span class="cover" /><span class="album-title">{'\u00a0'}</span><span class="album-artist">{'\u00a0'}</span></span>
    </div>
  );
}

function PlayCardButton({ app, target, label }: { app: App; target: MenuTarget; label: string }) {
  return (
    <button class="card-play" aria-label={label} title={label} onClick={async (e) => {
      e.preventDefault();
      e.stopPropagation();
      try {
        const tracks = await targetTracks(app, target);
        app.player.playList(tracks, 0);
      } catch (error) {
        report(app, error);
      }
    }}>▶</button>
  );
}

export function AlbumCard({ app, album }: { app: App; album: Album }) {
  const target: MenuTarget = { kind: 'album', album };
  return (
    <div class="card" {...menuHandlers(app, () => target)}>
      <a class="album-card" href={`#/album/${album.id}`} data-album={album.id}>
        <Cover src={album.cover} known={album.has_cover} name={album.title} />
        <span class="album-title">{album.title}</span>
        <span class="album-artist">{album.artist}{album.year ? ` · ${album.year}` : ''}</span>
      </a>
      <PlayCardButton app={app} target={target} label={t('play_title', { title: album.title })} />
    </div>
  );
}

export function AlbumGrid({ app, albums, jumpTo, onView }: {
  app: App; albums: (Album | undefined)[]; jumpTo?: { index: number; serial: number } | null; onView?: (first: number) => void;
}) {
  return <VirtualGrid items={albums} itemKey={(a) => a.id} jumpTo={jumpTo} onView={onView} render={(album) => <AlbumCard app={app} album={album} />} />;
}

export function ArtistGrid({ app, artists, jumpTo }: {
  app: App; artists: ArtistEntry[]; jumpTo?: { index: number; serial: number } | null;
}) {
  return (
    <VirtualGrid items={artists} itemKey={(a) => a.name} class="artists" jumpTo={jumpTo} render={(a) => {
      const target: MenuTarget = { kind: 'artist', name: a.name };
      return (
        <div class="card" {...menuHandlers(app, () => target)}>
          <a class="album-card" href={`#/artist/${encodeURIComponent(a.name)}`} data-artist={a.name}>
            <Cover src={a.cover} known={a.has_cover} name={a.name} />
            <span class="album-title">{a.name}</span>
            <span class="album-artist">{tn('album_count', a.album_count)}</span>
          </a>
          <PlayCardButton app={app} target={target} label={t('play_title', { title: a.name })} />
        </div>
      );
    }} />
  );
}

const ROW_HEIGHT = 48;
const OVERSCAN = 12;
const VIRTUAL_FROM = 400;

// A list of fixed-height rows of which only the visible ones exist in the page. `onView` hears of
// the first row in view as the list scrolls.
export function VirtualList<T>({ items, render, label, onView }: {
  items: readonly T[];
  render: (item: T, index: number) => ComponentChildren;
  label?: string;
  onView?: (first: number) => void;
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
  useEffect(() => onView?.(first), [first]);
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
  useEffect(() => setOn(track.favorite), [track, track.favorite]);
  if (!app.transport.has('toggle_favorite')) return <span />;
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

export function MoreButton({ app, tracks }: { app: App; tracks: Track[] }) {
  return (
    <span class="more">
      <button class="icon" aria-haspopup="menu" aria-label={t('more_actions')} title={t('more_actions')}
        onClick={(e) => {
          e.stopPropagation();
          openMenuAt(app, e.currentTarget as Element, { kind: 'tracks', tracks });
        }}>⋯</button>
    </span>
  );
}

export interface RowExtras {
  showAlbum?: boolean;
  // The artist line under each title (off on an album of one artist).
  showArtist?: boolean;
  number?: (track: Track, index: number) => string;
  // One more labelled column: plays in "Most played", the time in "History".
  column?: { label: string; value: (track: Track) => string };
  tools?: (track: Track, index: number) => ComponentChildren;
  rowProps?: (track: Track, index: number) => Record<string, unknown>;
}

// On a touch screen a long press on a row starts choosing (the row's "⋯" keeps the menu), and
// while rows are chosen a tap adds or removes a row instead of playing.
function TrackRow({ app, track, index, onPlay, extras, selected, selecting, onSelect, onMenu }: {
  app: App; track: Track; index: number; onPlay: (index: number) => void; extras: RowExtras;
  selected: boolean; selecting: boolean; onSelect: (index: number, how: 'toggle' | 'extend') => void;
  onMenu: (index: number, x: number, y: number) => void;
}) {
  const playing = useSelect(app.player.current, (c) => c.id === track.id);
  const problem = useSelect(app.player.failures, (f) => f.reasons[track.id]);
  const pointer = useRef('mouse');
  const handlers = menuHandlers(app, () => ({ kind: 'tracks', tracks: [track] }), () => {
    if (!selected) onSelect(index, 'toggle');
  });
  const own = extras.rowProps?.(track, index) ?? {};
  const ownDown = own.onPointerDown as ((e: PointerEvent) => void) | undefined;
  return (
    <div class={`track-row${playing ? ' playing' : ''}${problem ? ' unplayable' : ''}${selected ? ' selected' : ''}${selecting ? ' selecting' : ''}${extras.column ? ' with-column' : ''}`}
      data-track={track.id} aria-selected={selected}
      onClickCapture={(e) => {
        // Ctrl (⌘) or Shift with a click chooses rows instead of playing.
        const touchTap = selecting && pointer.current === 'touch';
        if (e.ctrlKey || e.metaKey || e.shiftKey || touchTap) {
          e.preventDefault();
          e.stopPropagation();
          onSelect(index, e.shiftKey ? 'extend' : 'toggle');
        }
      }}
      onDblClick={() => { if (!selecting) onPlay(index); }}
      {...handlers}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        if (fromTouch(e, pointer.current)) return;  // a finger's long press is the timer's
        onMenu(index, e.clientX, e.clientY);
      }}
      {...own}
      onPointerDown={(e: PointerEvent) => {
        pointer.current = e.pointerType;
        handlers.onPointerDown(e);
        ownDown?.(e);
      }}>
      <span class="track-no">
        <span class="no-text">{extras.number ? extras.number(track, index) : String(index + 1)}</span>
        <button class="row-check" role="checkbox" aria-checked={selected} aria-label={t('select_track', { title: track.title })}
          onClick={(e) => { e.stopPropagation(); onSelect(index, e.shiftKey ? 'extend' : 'toggle'); }}>{selected ? '✓' : ''}</button>
      </span>
      <button class="track-main" onClick={() => onPlay(index)} title={problem ? t('unplayable', { reason: problem }) : t('play')}>
        <span class="track-title">
          {problem && <span class="unplayable-mark" role="img" aria-label={t('unplayable', { reason: problem })}>⚠ </span>}
          {track.title}
          {track.subsong > 0 && <span class="subsong-no">{t('subsong_n', { n: track.subsong })}</span>}
        </span>
        {extras.showArtist !== false && <span class="track-artist">{track.artist}</span>}
      </button>
      {extras.showAlbum !== false ? (
        track.album_id !== null && track.album_id !== undefined
          ? <a class="track-album" href={`#/album/${track.album_id}`}>{track.album}</a>
          : <span class="track-album">{track.album}</span>
      ) : <span class="track-album" />}
      {extras.column && <span class="track-extra">{extras.column.value(track)}</span>}
      <span class="track-codec">{track.kind !== 'audio' ? track.codec : ''}</span>
      <span class="track-time">{formatDuration(track.duration)}</span>
      <FavoriteButton app={app} track={track} />
      {extras.tools?.(track, index)}
      <MoreButton app={app} tracks={[track]} />
    </div>
  );
}

function SelectionBar({ app, tracks, clear }: { app: App; tracks: Track[]; clear: () => void }) {
  const p = app.player;
  return (
    <div class="selection-bar" role="toolbar" aria-label={tn('selected_count', tracks.length)}>
      <span class="selection-count">{tn('selected_count', tracks.length)}</span>
      <button class="primary" onClick={() => { p.playList(tracks, 0); clear(); }}>▶ {t('play_now')}</button>
      <button onClick={() => { p.playNext(tracks); clear(); }}>{t('play_next')}</button>
      <button onClick={() => { p.addToQueue(tracks); clear(); }}>{t('add_to_queue')}</button>
      <button aria-haspopup="menu" onClick={(e) => openMenuAt(app, e.currentTarget as Element, { kind: 'tracks', tracks })}>
        ⋯ {t('more_actions')}
      </button>
      <button class="link" onClick={clear}>{t('clear_selection')}</button>
    </div>
  );
}

// A grey row where a track not loaded yet will be, of a track row's height.
function SkeletonRow() {
  return <div class="sk-track" aria-busy="true"><div class="sk-line" /><div class="sk-line short" /></div>;
}

// A list of tracks with its column headers; a click plays the list from that track, Ctrl or
// Shift with a click (or the check box in the number column) chooses several. A list still
// filling has holes (drawn as grey rows) and its own `onPlay`; `onView` hears of the first row in
// view of a long list.
export function TrackList({ app, tracks, extras = {}, onPlay, empty, onView }: {
  app: App; tracks: readonly (Track | undefined)[]; extras?: RowExtras; onPlay?: (index: number) => void;
  empty?: ComponentChildren; onView?: (first: number) => void;
}) {
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  useEffect(() => setSel(NO_SELECTION), [tracks]);
  const play = onPlay ?? ((index: number) => app.player.playList(tracks as Track[], index));
  if (tracks.length === 0) return <>{empty ?? <EmptyState title={t('empty')} />}</>;
  const chosen = chosenItems(sel, tracks).filter((x): x is Track => x !== undefined);
  const select = (index: number, how: 'toggle' | 'extend') => setSel((s) => (how === 'extend' ? extendTo(s, index) : toggleRow(s, index)));
  // A right click on a chosen row acts on all the chosen rows.
  const menu = (index: number, x: number, y: number) => {
    const many = sel.chosen.has(index) && chosen.length > 1;
    const one = tracks[index];
    openMenu(app, x, y, { kind: 'tracks', tracks: many ? chosen : one ? [one] : [] });
  };
  const row = (track: Track | undefined, index: number) => (track === undefined ? <SkeletonRow /> : (
    <TrackRow app={app} track={track} index={index} onPlay={play} extras={extras} selected={sel.chosen.has(index)}
      selecting={chosen.length > 0} onSelect={select} onMenu={menu} />
  ));
  const head = (
    <div class={`track-head${extras.column ? ' with-column' : ''}`} role="presentation" aria-hidden="true">
      <span class="track-no">#</span>
      <span>{t('col_title')}</span>
      <span class="track-album">{extras.showAlbum !== false ? t('col_album') : ''}</span>
      {extras.column && <span class="track-extra">{extras.column.label}</span>}
      <span class="track-codec">{t('col_format')}</span>
      <span class="track-time">{t('col_time')}</span>
      {/* The same cells as a row's buttons, so that the columns line up. */}
      <span />
      {extras.tools && tracks[0] && <span class="head-tools">{extras.tools(tracks[0], 0)}</span>}
      <span class="head-more" />
    </div>
  );
  const bar = chosen.length > 0 && <SelectionBar app={app} tracks={chosen} clear={() => setSel(NO_SELECTION)} />;
  if (tracks.length >= VIRTUAL_FROM) {
    return <>{bar}{head}<VirtualList items={tracks} render={row} label={t('tracks')} onView={onView} /></>;
  }
  return (
    <>
      {bar}
      {head}
      <div class="track-list" role="list">
        {tracks.map((track, index) => <div role="listitem" key={`${track?.id}-${index}`}>{row(track, index)}</div>)}
      </div>
    </>
  );
}

// "Play all" and "Shuffle all"; a list still filling (with holes) waits for `all` to play and
// offers its "⋯" menu once complete.
export function PlayButtons({ app, tracks, all }: {
  app: App; tracks: readonly (Track | undefined)[]; all?: () => Promise<Track[]>;
}) {
  const complete = !tracks.includes(undefined);
  const play = (list: Track[], shuffle: boolean) => {
    if (!list.length) return;
    if (shuffle) app.player.setShuffle(true);
    app.player.playList(list, shuffle ? Math.floor(Math.random() * list.length) : 0);
  };
  const start = (shuffle: boolean) => {
    if (complete) return play(tracks as Track[], shuffle);
    const whole = all ? all() : Promise.resolve(tracks.filter((x): x is Track => x !== undefined));
    whole.then((list) => play(list, shuffle)).catch((error: unknown) => report(app, error));
  };
  return (
    <div class="play-buttons">
      <button class="primary" disabled={!tracks.length} onClick={() => start(false)}>▶ {t('play_all')}</button>
      <button disabled={!tracks.length} onClick={() => start(true)}>⤮ {t('shuffle_all')}</button>
      {tracks.length > 0 && complete && <MoreButton app={app} tracks={tracks as Track[]} />}
    </div>
  );
}

export function Toasts({ app }: { app: App }) {
  const toasts = useSelect(app.ui, (s) => s.toasts);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((x) => <div key={x.id} class={`toast${x.error ? ' error' : ''}`}>{x.text}</div>)}
    </div>
  );
}

// Grey shapes where the content will be, while it loads.
export function Loading({ kind = 'list' }: { kind?: 'list' | 'grid' | 'head' }) {
  return (
    <div class={`skeleton skeleton-${kind}`} aria-busy="true">
      <span class="visually-hidden">{t('loading')}</span>
      {kind === 'grid'
        ? <div class="sk-grid">{Array.from({ length: 12 }, (_, i) => <div key={i} class="sk-card"><div class="sk-cover" /><div class="sk-line" /><div class="sk-line short" /></div>)}</div>
        : Array.from({ length: 10 }, (_, i) => <div key={i} class="sk-row"><div class="sk-line" /><div class="sk-line short" /></div>)}
    </div>
  );
}

export function EmptyState({ title, hint, children }: { title: string; hint?: string; children?: ComponentChildren }) {
  return (
    <div class="empty-state">
      <p class="empty">{title}</p>
      {hint && <p class="sub">{hint}</p>}
      {children}
    </div>
  );
}

export function InfoHost({ app }: { app: App }) {
  const info = useSelect(app.ui, (s) => s.info);
  if (info === null) return null;
  return <InfoSheet app={app} trackId={info} onClose={() => app.ui.set({ info: null })} />;
}
