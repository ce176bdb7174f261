// The actions menu of tracks, albums and artists: opened by a right click, a long press on a
// touch screen, or the "⋯" button; one menu at a time, drawn at the pointer (a sheet at the bottom
// of a phone). Albums and artists fetch their tracks when an action needs them.

import { useEffect, useRef, useState } from 'preact/hooks';
import { bump, reloadPlaylists, report, scopeArg, toast, type App } from './context';
import { t, tn } from './i18n';
import { swallowNextClick } from './reorder';
import { menuStep } from './focus';
import { useStore } from './store';
import type { Album, ArtistPage, MenuTarget, OpenMenu, Track } from './types';

export type { MenuTarget, OpenMenu };

export function openMenu(app: App, x: number, y: number, target: MenuTarget): void {
  app.ui.set({ menu: { x, y, target } });
}

// Opens the menu at the element (the "⋯" button), below it.
export function openMenuAt(app: App, element: Element, target: MenuTarget): void {
  const r = element.getBoundingClientRect();
  openMenu(app, r.right, r.bottom + 4, target);
}

// The tracks an action works on.
export async function targetTracks(app: App, target: MenuTarget): Promise<Track[]> {
  if (target.kind === 'tracks') return target.tracks;
  if (target.kind === 'album') {
    const album = await app.transport.call<Album>('album', target.album.id);
    return album.tracks ?? [];
  }
  const artist = await app.transport.call<ArtistPage>('artist', target.name, scopeArg(app.ui.get()));
  return artist.tracks;
}

const LONG_PRESS_MS = 500;

// Whether a context-menu event comes from a finger held down rather than a mouse's right button.
export function fromTouch(e: MouseEvent, lastPointer: string): boolean {
  const type = (e as PointerEvent).pointerType;
  return type ? type === 'touch' : lastPointer === 'touch';
}
const MOVE_SLOP = 10;

// The finger press being timed, one at a time. It lives outside the handlers, which are made anew
// each time their row is drawn: a row drawn again while the finger is down (the queue redraws as
// the track plays) must still end the press when the finger lifts, wherever it lifts.
let press: { timer: ReturnType<typeof setTimeout>; x: number; y: number } | null = null;
let lastPointer = '';
// Presses already taken by a row inside another row with its own menu: the innermost row's.
const taken = new WeakSet<Event>();

function endPress(): void {
  if (press) clearTimeout(press.timer);
  press = null;
}

// A long press of a finger opens the menu, or does `onLongPress` when given (and the tap that ends
// it does nothing); a right click opens the menu with a mouse. A finger on a row's drag handle
// drags the row, however long it rests before moving.
export function menuHandlers(app: App, target: () => MenuTarget, onLongPress?: () => void) {
  return {
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      // A held finger also makes the browser send this event, at a moment of its own choosing:
      // the long-press timer alone answers a finger.
      if (fromTouch(e, lastPointer)) return;
      endPress();
      openMenu(app, e.clientX, e.clientY, target());
    },
    onPointerDown: (e: PointerEvent) => {
      lastPointer = e.pointerType;
      if (e.pointerType !== 'touch' || taken.has(e)) return;
      taken.add(e);
      endPress();
      if ((e.target as Element | null)?.closest?.('[data-drag-handle]')) return;
      const x = e.clientX;
      const y = e.clientY;
      const timer = setTimeout(() => {
        press = null;
        // The finger lifts after the menu opened: that tap must not play or follow a link.
        document.addEventListener('pointerup', swallowNextClick, { once: true, capture: true });
        if (onLongPress) onLongPress();
        else openMenu(app, x, y, target());
      }, LONG_PRESS_MS);
      press = { timer, x, y };
      document.addEventListener('pointerup', endPress, { once: true, capture: true });
      document.addEventListener('pointercancel', endPress, { once: true, capture: true });
    },
    onPointerMove: (e: PointerEvent) => {
      if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > MOVE_SLOP) endPress();
    },
    onPointerUp: endPress,
    onPointerCancel: endPress,
  };
}

function MenuItem({ label, onPick }: { label: string; onPick: () => void | Promise<void> }) {
  return <button role="menuitem" onClick={() => void onPick()}>{label}</button>;
}

export function ActionMenu({ app }: { app: App }) {
  const { menu: open, playlists } = useStore(app.ui);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const close = () => {
    app.ui.set({ menu: null });
    setNaming(false);
    setName('');
  };
  // Where the focus was when the menu opened: it goes back there when the menu closes.
  const opener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!open) return;
    opener.current = document.activeElement as HTMLElement | null;
    setPlace(null);
    void reloadPlaylists(app);
    const away = (event: Event) => {
      if (box.current && !box.current.contains(event.target as Node)) close();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        close();
      }
    };
    // Listening from the next turn, so that the click that opened the menu does not close it.
    const later = setTimeout(() => {
      document.addEventListener('pointerdown', away, true);
      document.addEventListener('contextmenu', away, true);
    }, 0);
    document.addEventListener('keydown', escape, true);
    return () => {
      clearTimeout(later);
      document.removeEventListener('pointerdown', away, true);
      document.removeEventListener('contextmenu', away, true);
      document.removeEventListener('keydown', escape, true);
      // A pick that led elsewhere (a new view) leaves the focus where that put it.
      const back = opener.current;
      if (back?.isConnected && (document.activeElement === document.body || box.current?.contains(document.activeElement))) back.focus();
    };
  }, [open]);
  // Up and down arrows, Home and End move between the items.
  const arrows = (e: KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const next = menuStep(items.length, items.indexOf(document.activeElement as HTMLElement), e.key);
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  };
  // Kept inside the window once its size is known.
  useEffect(() => {
    const el = box.current;
    if (!open || !el || place) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    setPlace({
      left: Math.max(8, Math.min(open.x - (open.x + w > innerWidth ? w : 0), innerWidth - w - 8)),
      top: Math.max(8, Math.min(open.y, innerHeight - h - 8)),
    });
    el.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
  });
  if (!open) return null;
  const target = open.target;
  const single = target.kind === 'tracks' && target.tracks.length === 1 ? target.tracks[0] : null;
  const run = async (action: (tracks: Track[]) => void | Promise<void>) => {
    close();
    try {
      const tracks = await targetTracks(app, target);
      if (tracks.length) await action(tracks);
    } catch (error) {
      report(app, error);
    }
  };
  const addTo = (id: number, label: string) => run(async (tracks) => {
    const result = await app.transport.call<{ added: number }>('add_to_playlist', id, tracks.map((x) => x.id));
    toast(app, tn('added_to_playlist', result.added, { name: label }));
    void reloadPlaylists(app);
    bump(app);
  });
  const create = (event: Event) => {
    event.preventDefault();
    const label = name.trim() || t('new_playlist');
    void run(async (tracks) => {
      await app.transport.call<{ id: number }>('create_playlist', label, tracks.map((x) => x.id));
      toast(app, t('playlist_created', { name: label }));
      void reloadPlaylists(app);
    });
  };
  // One track: its state flips; several: those not yet favourites become favourites.
  const favourite = () => run(async (tracks) => {
    const flip = single ? tracks : tracks.filter((x) => !x.favorite);
    for (const track of flip) {
      const result = await app.transport.call<{ favorite: boolean }>('toggle_favorite', track.id);
      track.favorite = result.favorite;
    }
    if (!single) toast(app, tn('favorites_added', flip.length));
    bump(app);
  });
  const albumId = single?.album_id ?? (target.kind === 'album' ? target.album.id : null);
  const artist = single?.artist ?? (target.kind === 'album' ? target.album.artist : null);
  const go = (hash: string) => {
    close();
    location.hash = hash;
  };
  const can = (fn: string) => app.transport.has(fn);
  const phone = typeof matchMedia !== 'undefined' && matchMedia('(max-width: 720px)').matches;
  const title = target.kind === 'album' ? target.album.title : target.kind === 'artist' ? target.name
    : single ? single.title : tn('selected_count', target.tracks.length);
  return (
    <div class={`menu-layer${phone ? ' sheet' : ''}`} onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="menu context-menu" role="menu" aria-label={title} ref={box}
        style={phone ? undefined : place ? { left: `${place.left}px`, top: `${place.top}px` } : { left: '-9999px', top: '0' }}
        onClick={(e) => e.stopPropagation()} onKeyDown={(e) => arrows(e as KeyboardEvent)}>
        <div class="menu-title">{title}</div>
        <MenuItem label={t('play_now')} onPick={() => run((tracks) => app.player.playList(tracks, 0))} />
        <MenuItem label={t('play_next')} onPick={() => run((tracks) => app.player.playNext(tracks))} />
        <MenuItem label={t('add_to_queue')} onPick={() => run((tracks) => app.player.addToQueue(tracks))} />
        {can('toggle_favorite') && (
          <MenuItem label={single?.favorite ? t('favorite_remove') : t('favorite_add')} onPick={favourite} />
        )}
        {albumId !== null && albumId !== undefined && target.kind !== 'album' && (
          <MenuItem label={t('go_to_album')} onPick={() => go(`#/album/${albumId}`)} />
        )}
        {artist && target.kind !== 'artist' && (
          <MenuItem label={t('go_to_artist')} onPick={() => go(`#/artist/${encodeURIComponent(artist)}`)} />
        )}
        {single && single.subsong > 0 && can('subsongs') && (
          <MenuItem label={t('subsongs')} onPick={() => go(`#/subsongs/${single.id}`)} />
        )}
        {single && can('file_info') && (
          <MenuItem label={t('track_info')} onPick={() => { close(); app.ui.set({ info: single.id }); }} />
        )}
        {can('add_to_playlist') && (
          <>
            <div class="menu-label">{t('add_to_playlist')}</div>
            <div class="menu-playlists">
              {playlists.map((p) => (
                <button role="menuitem" key={p.id} class="menu-playlist" onClick={() => addTo(p.id, p.name)}>{p.name}</button>
              ))}
            </div>
          </>
        )}
        {can('create_playlist') && (naming ? (
          <form class="menu-form" onSubmit={create}>
            <input aria-label={t('playlist_name')} placeholder={t('playlist_name')} value={name}
              onInput={(e) => setName((e.target as HTMLInputElement).value)} autoFocus />
            <button type="submit">{t('create')}</button>
          </form>
        ) : (
          <button role="menuitem" onClick={() => setNaming(true)}>+ {t('new_playlist')}</button>
        ))}
      </div>
    </div>
  );
}
