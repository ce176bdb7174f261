// The folder explorer, the playlists and the settings page.

import { useEffect, useRef, useState } from 'preact/hooks';
import { startReorder } from './reorder';
import { Cover, EmptyState, Loading, PlayButtons, TrackList } from './components';
import { Icon } from './icons';
import { bump, reloadPlaylists, report, toast, useCall, type App } from './context';
import { formatDuration, formatTotal, t, tn } from './i18n';
import { useStore } from './store';
import type { BrowseResult, Playlist, Track } from './types';

export function FoldersView({ app, path }: { app: App; path: string | null }) {
  const listing = useCall<BrowseResult>(app, 'browse', [path]);
  const b = listing.data;
  const playFolder = async (start: string | null) => {
    if (!b?.path) return;
    try {
      const result = await app.transport.call<{ tracks: Track[]; index: number }>('folder_tracks', b.path, start);
      app.player.playList(result.tracks, result.index);
    } catch (error) {
      report(app, error);
    }
  };
  const addFile = async (file: string, next: boolean) => {
    try {
      const { ids } = await app.transport.call<{ ids: number[] }>('file_track_ids', file);
      const result = await app.transport.call<{ tracks: Track[] }>('folder_tracks', b!.path, file);
      const tracks = result.tracks.filter((x) => ids.includes(x.id));
      if (next) app.player.playNext(tracks);
      else app.player.addToQueue(tracks);
    } catch (error) {
      report(app, error);
    }
  };
  if (!b) return listing.loading ? <Loading /> : <p class="empty">{listing.error}</p>;
  return (
    <section>
      <header class="view-head">
        <h1>{t('folders')}</h1>
      </header>
      <nav class="crumbs" aria-label={t('folders')}>
        <a href="#/folders">{t('folder_root')}</a>
        {b.crumbs.map((c) => (
          <span key={c.path}> / <a href={`#/folders/${encodeURIComponent(c.path)}`}>{c.name}</a></span>
        ))}
      </nav>
      {b.path && b.files.length > 0 && (
        <div class="play-buttons"><button class="primary" onClick={() => playFolder(null)}>▶ {t('play_folder')}</button></div>
      )}
      <ul class="folder-list">
        {b.dirs.map((d) => (
          <li key={d.path}><a class="folder" href={`#/folders/${encodeURIComponent(d.path)}`}><Icon name="folder" size={18} /> {d.name}</a></li>
        ))}
        {b.files.map((f) => (
          <li key={f.path} class="file-row">
            <button class="track-main" onClick={() => playFolder(f.path)}>
              <span class="track-title">{f.name}</span>
              <span class="track-artist">
                {f.codec}{f.subsongs ? ` · ${f.subsongs} ${t('subsongs').toLowerCase()}` : ''}
                {f.in_library ? '' : ` · ${t('not_in_library')}`}
              </span>
            </button>
            <span class="track-time">{f.duration ? formatDuration(f.duration) : ''}</span>
            <button class="icon" title={t('play_next')} aria-label={t('play_next')} onClick={() => addFile(f.path, true)}><Icon name="play_next" /></button>
            <button class="icon" title={t('add_to_queue')} aria-label={t('add_to_queue')} onClick={() => addFile(f.path, false)}><Icon name="add" /></button>
          </li>
        ))}
      </ul>
      {!b.dirs.length && !b.files.length && <p class="empty">{t('empty')}</p>}
    </section>
  );
}

export function PlaylistsView({ app }: { app: App }) {
  const { playlists, refresh } = useStore(app.ui);
  const [name, setName] = useState('');
  useEffect(() => void reloadPlaylists(app), [refresh]);
  const create = async (event: Event) => {
    event.preventDefault();
    const label = name.trim() || t('new_playlist');
    try {
      const { id } = await app.transport.call<{ id: number }>('create_playlist', label, null);
      setName('');
      await reloadPlaylists(app);
      location.hash = `#/playlist/${id}`;
    } catch (error) {
      report(app, error);
    }
  };
  return (
    <section>
      <header class="view-head"><h1>{t('playlists')}</h1></header>
      <form class="inline-form" onSubmit={create}>
        <input aria-label={t('playlist_name')} placeholder={t('playlist_name')} value={name}
          onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary">+ {t('new_playlist')}</button>
        {app.transport.has('import_playlist') && (
          <button type="button" onClick={async () => {
            try {
              const result = await app.transport.call<{ id: number | null; found: number; missing: number }>('import_playlist');
              if (!result.id) return;
              toast(app, t('playlist_imported', { found: result.found, missing: result.missing }));
              await reloadPlaylists(app);
              location.hash = `#/playlist/${result.id}`;
            } catch (error) {
              report(app, error);
            }
          }}>{t('playlist_import')}</button>
        )}
      </form>
      {playlists.length === 0 ? <EmptyState title={t('empty_playlists')} hint={t('empty_playlists_hint')} /> : (
        <ul class="album-grid">
          {playlists.map((p) => (
            <li key={p.id}>
              <a class="album-card" href={`#/playlist/${p.id}`} data-playlist={p.id}>
                <Cover src={p.cover} />
                <span class="album-title">{p.name}</span>
                <span class="album-artist">{tn('track_count', p.track_count)}</span>
              </a>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// Moves item `from` to `to` and gives the list of old positions the bridge expects.
export function reordered(positions: number[], from: number, to: number): number[] {
  const out = positions.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

// The old positions that `set_playlist_order` expects for the items `next`, given the items in
// the order the computer holds (`held`). Items are named by their position when the playlist was
// loaded, which stays theirs however often they move; an item no longer there is left out.
export function positionsFor(held: number[], next: number[]): number[] {
  return next.map((item) => held.indexOf(item)).filter((i) => i >= 0);
}

export function PlaylistView({ app, id }: { app: App; id: number }) {
  const playlist = useCall<Playlist>(app, 'playlist', [id]);
  const [tracks, setTracks] = useState<Track[] | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // The items in the order the computer will hold once every change sent has been made, and the
  // changes in flight: each leaves after the answer to the one before, so that its positions
  // refer to the order the computer has when it arrives.
  const held = useRef<number[]>([]);
  const sending = useRef<Promise<void>>(Promise.resolve());
  const loaded = useRef(0);
  useEffect(() => {
    const list = playlist.data?.tracks ?? null;
    setTracks(list);
    held.current = list?.map((x) => x.position ?? 0) ?? [];
    loaded.current++;
  }, [playlist.data]);
  const p = playlist.data;
  if (!p || !tracks) return playlist.loading ? <Loading /> : <p class="empty">{playlist.error}</p>;

  const saveOrder = (next: Track[]) => {
    setTracks(next);
    const items = next.map((x) => x.position ?? 0);
    const positions = positionsFor(held.current, items);
    held.current = items;
    const load = loaded.current;
    sending.current = sending.current.then(async () => {
      // After a failure the playlist is read again; what was sent for the old copy is dropped.
      if (load !== loaded.current) return;
      try {
        await app.transport.call('set_playlist_order', id, positions);
        void reloadPlaylists(app);
      } catch (error) {
        report(app, error);
        loaded.current++;
        bump(app);
      }
    });
  };
  const move = (from: number, to: number) => {
    if (to < 0 || to >= tracks.length || from === to) return;
    const order = reordered(tracks.map((_, i) => i), from, to);
    void saveOrder(order.map((i) => tracks[i]));
  };
  const rename = async (event: Event) => {
    event.preventDefault();
    const name = (renaming ?? '').trim();
    if (!name) return;
    try {
      await app.transport.call('rename_playlist', id, name);
      setRenaming(null);
      bump(app);
    } catch (error) {
      report(app, error);
    }
  };
  const remove = async () => {
    try {
      await app.transport.call('delete_playlist', id);
      await reloadPlaylists(app);
      location.hash = '#/playlists';
    } catch (error) {
      report(app, error);
    }
  };
  return (
    <section>
      <header class="album-head">
        <Cover src={p.cover} size={160} alt={p.name} />
        <div>
          {renaming === null ? <h1>{p.name}</h1> : (
            <form class="inline-form" onSubmit={rename}>
              <input aria-label={t('playlist_name')} value={renaming} autoFocus
                onInput={(e) => setRenaming((e.target as HTMLInputElement).value)} />
              <button type="submit" class="primary">{t('save')}</button>
              <button type="button" onClick={() => setRenaming(null)}>{t('cancel')}</button>
            </form>
          )}
          <p class="sub">
            {[tn('track_count', tracks.length), formatTotal(tracks.reduce((s, x) => s + (x.duration ?? 0), 0))].filter(Boolean).join(' · ')}
            {p.missing ? ` · ${tn('missing_items', p.missing)}` : ''}
          </p>
          <PlayButtons app={app} tracks={tracks} />
          <div class="play-buttons">
            <button onClick={() => setRenaming(p.name)}>{t('rename')}</button>
            {app.transport.has('export_playlist') && (
              <button onClick={async () => {
                try {
                  const result = await app.transport.call<{ path: string | null }>('export_playlist', id);
                  if (result.path) toast(app, t('file_written', { path: result.path }));
                } catch (error) {
                  report(app, error);
                }
              }}>{t('playlist_export')}</button>
            )}
            {confirming
              ? <button class="danger" onClick={remove}>{t('delete_confirm')}</button>
              : <button onClick={() => setConfirming(true)}>{t('delete')}</button>}
          </div>
        </div>
      </header>
      <div data-drag-list="">
      <TrackList app={app} tracks={tracks} extras={{
        tools: (_track, index) => (
          <span class="row-tools">
            <span class="drag-handle" data-drag-handle="" aria-hidden="true">⋮⋮</span>
            <button class="icon" aria-label={t('move_up')} title={t('move_up')} disabled={index === 0}
              onClick={() => move(index, index - 1)}>↑</button>
            <button class="icon" aria-label={t('move_down')} title={t('move_down')} disabled={index === tracks.length - 1}
              onClick={() => move(index, index + 1)}>↓</button>
            <button class="icon" aria-label={t('remove')} title={t('remove')}
              onClick={() => void saveOrder(tracks.filter((_, i) => i !== index))}>✕</button>
          </span>
        ),
        // Dragged with the mouse from anywhere on the row, with a finger by its handle.
        rowProps: (_track, index) => ({
          'data-drag-index': index,
          onPointerDown: (e: PointerEvent) => startReorder(e, move),
        }),
      }} />
      </div>
    </section>
  );
}

export { SettingsView } from './settings';
export { addMusicFolder, NoFolder, patchSettings, ScanButton } from './folder_setup';
