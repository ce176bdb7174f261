// The player bar fixed at the bottom (on a phone a mini player with its progress line), the queue
// panel beside the views (a sheet on a phone) and the full player.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Cover } from './artwork';
import { FavoriteButton } from './components';
import { Icon } from './icons';
import { report, type App } from './context';
import { formatDuration, formatTotal, t, tn } from './i18n';
import { menuHandlers } from './menu';
import { rowKeyAction, startReorder } from './reorder';
import { SpeakerPanel } from './speakers';
import { LyricsPanel } from './info';
import { useVerticalSwipe } from './gestures';
import { useDialogKeys } from './focus';
import { useSelect, useStore } from './store';

// Play and pause; while a track is asked for and not yet heard, a spinner (a press gives it up).
function PlayButton({ app, size }: { app: App; size: number }) {
  const playing = useSelect(app.player.state, (s) => s.playing);
  const loading = useSelect(app.player.state, (s) => s.loading);
  const label = loading ? t('track_loading') : playing ? t('pause') : t('play');
  return (
    <button class={`icon play${loading ? ' busy' : ''}`} aria-label={label} title={label} aria-busy={loading}
      onClick={() => app.player.toggle()}>
      {loading ? <span class="spinner" style={{ width: size, height: size }} aria-hidden="true" />
        : <Icon name={playing ? 'pause' : 'play'} size={size} />}
    </button>
  );
}

// What the repeat button does now, for its label.
function repeatLabelOf(mode: string): string {
  return mode === 'off' ? t('repeat_off') : mode === 'all' ? t('repeat_all') : t('repeat_one');
}

export function PlayerBar({ app }: { app: App }) {
  const p = app.player;
  const s = useStore(p.state);
  const queueOpen = useSelect(app.ui, (u) => u.queueOpen);
  const mini = useSelect(app.ui, (u) => u.mini);
  const [speakersOpen, setSpeakersOpen] = useState(false);
  const [full, setFull] = useState(false);
  const repeatLabel = repeatLabelOf(s.repeat);
  const duration = s.duration || s.track?.duration || 0;
  const progress = duration > 0 ? Math.min(100, (s.time / duration) * 100) : 0;
  const now = useRef<HTMLDivElement>(null);
  // On a phone the mini player opens the full player on a tap anywhere on it, or a swipe up.
  const phone = () => innerWidth <= 720;
  useVerticalSwipe(now, { onUp: () => s.track && setFull(true) });
  return (
    <footer class="player" aria-label={t('player_region')}>
      <div class="mini-progress" role="progressbar" aria-label={t('seek')} aria-valuemin={0} aria-valuemax={Math.round(duration)}
        aria-valuenow={Math.round(s.time)}><span style={{ width: `${progress}%` }} /></div>
      <div class="now" ref={now} onClick={() => s.track && phone() && setFull(true)}>
        <button class="now-cover" aria-label={t('now_playing')} title={t('now_playing')} disabled={!s.track}
          onClick={(e) => { e.stopPropagation(); setFull(true); }}>
          <Cover src={s.track?.cover ?? null} known={s.track?.has_cover} name={s.track?.album ?? ''} size={52} />
        </button>
        <div class="now-text">
          <span class="now-title" data-testid="now-title">{s.track ? s.track.title : t('nothing_playing')}</span>
          {s.problem && <span class="now-problem" role="status" data-testid="now-problem">{s.problem}</span>}
          {(s.output ?? s.device) && (
            <span class="now-output">{t('output_on', { name: (s.output ?? s.device)!.name })}</span>
          )}
          {s.track && !s.problem && (
            <span class="now-artist" onClick={(e) => { if (!phone()) e.stopPropagation(); }}>
              <a href={`#/artist/${encodeURIComponent(s.track.artist)}`}>{s.track.artist}</a>
              {s.track.album_id !== null && s.track.album_id !== undefined && (
                <> · <a href={`#/album/${s.track.album_id}`}>{s.track.album}</a></>
              )}
            </span>
          )}
        </div>
      </div>
      <div class="controls">
        <div class="buttons">
          <button class={`icon${s.shuffle ? ' on' : ''}`} aria-pressed={s.shuffle} aria-label={t('shuffle')} title={t('shuffle')}
            onClick={() => p.setShuffle(!s.shuffle)}><Icon name="shuffle" /></button>
          <button class="icon" aria-label={t('previous')} title={t('previous')} onClick={() => p.previous()}><Icon name="previous" /></button>
          <PlayButton app={app} size={24} />
          <button class="icon" aria-label={t('next')} title={t('next')} onClick={() => p.next()}><Icon name="next" /></button>
          <button class={`icon${s.repeat !== 'off' ? ' on' : ''}`} aria-label={repeatLabel} title={repeatLabel}
            onClick={() => p.cycleRepeat()}><Icon name={s.repeat === 'one' ? 'repeat_one' : 'repeat'} /></button>
        </div>
        <div class="seek">
          <span class="time">{formatDuration(s.time)}</span>
          <input type="range" aria-label={t('seek')} min={0} max={duration || 0} step={0.5} value={s.time}
            disabled={!s.track} onInput={(e) => p.seek(Number((e.target as HTMLInputElement).value))} />
          <span class="time">{formatDuration(duration)}</span>
        </div>
      </div>
      <div class="side">
        {mini && (
          <button class="icon mini-back" aria-label={t('mini_back')} title={t('mini_back')} onClick={async () => {
            try {
              await app.transport.call('set_mini', false);
              app.ui.set({ mini: false });
            } catch (error) {
              report(app, error);
            }
          }}>⤢</button>
        )}
        <QueueButton app={app} />
        {app.transport.has('sonos_discover') && (
          <button class={`icon${s.output || s.device ? ' on' : ''}`} aria-expanded={speakersOpen}
            aria-label={s.output || s.device ? t('output_on', { name: (s.output ?? s.device)!.name }) : t('speakers')}
            title={s.output || s.device ? t('output_on', { name: (s.output ?? s.device)!.name }) : t('speakers')}
            onClick={() => setSpeakersOpen(!speakersOpen)}><Icon name="speaker" /></button>
        )}
        <input class="volume" type="range" aria-label={t('volume')} min={0} max={1} step={0.01} value={s.volume}
          onInput={(e) => p.setVolume(Number((e.target as HTMLInputElement).value))} />
      </div>
      {speakersOpen && <SpeakerPanel app={app} onClose={() => setSpeakersOpen(false)} />}
      {full && s.track && <FullPlayer app={app} onClose={() => setFull(false)} />}
      {queueOpen && <QueuePanel app={app} />}
    </footer>
  );
}

function QueueButton({ app }: { app: App }) {
  const open = useSelect(app.ui, (u) => u.queueOpen);
  return (
    <button class={`icon queue-button${open ? ' on' : ''}`} aria-expanded={open} aria-label={t('queue')} title={t('queue')}
      onClick={() => app.ui.set({ queueOpen: !open })}><Icon name="queue" /></button>
  );
}

// Closes with the back gesture or button: opening adds a step to the history, which going back
// takes away.
function useDismiss(onClose: () => void): () => void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const pushed = useRef(false);
  useEffect(() => {
    history.pushState({ ...(history.state ?? {}), overlay: true }, '');
    pushed.current = true;
    const back = () => {
      pushed.current = false;
      closeRef.current();
    };
    window.addEventListener('popstate', back);
    return () => {
      window.removeEventListener('popstate', back);
      if (pushed.current) {
        pushed.current = false;
        history.back();
      }
    };
  }, []);
  const close = () => closeRef.current();
  return close;
}

// The player over the whole page: the artwork (also blurred behind everything), the titles as
// links, favourite and queue, the controls, and room for the lyrics and the information sheet.
function FullPlayer({ app, onClose }: { app: App; onClose: () => void }) {
  const p = app.player;
  const s = useStore(p.state);
  const track = s.track!;
  const duration = s.duration || track.duration || 0;
  const [lyricsOpen, setLyricsOpen] = useState(false);
  const close = useDismiss(onClose);
  const retro = track.kind !== 'audio';
  const box = useRef<HTMLDivElement>(null);
  useVerticalSwipe(box, { onDown: close, follow: true });
  // Escape closes it; Tab stays inside, the controls behind it being out of reach.
  useDialogKeys(box, close, true);
  const picture = track.cover && track.has_cover !== false ? track.cover : null;
  // A link closes the player first (its history step goes), then goes where it points.
  const follow = (e: MouseEvent) => {
    e.preventDefault();
    const hash = (e.currentTarget as HTMLAnchorElement).getAttribute('href') ?? '';
    window.addEventListener('popstate', () => setTimeout(() => { location.hash = hash; }, 0), { once: true });
    close();
  };
  return (
    <div class={`full-player${lyricsOpen ? ' with-lyrics' : ''}`} role="dialog" aria-modal="true" aria-label={t('now_playing')}
      ref={box}>
      {picture && <div class="full-bg" style={{ backgroundImage: `url("${picture.replace(/"/g, '%22')}")` }} aria-hidden="true" />}
      <button class="icon close" aria-label={t('close')} onClick={close} autoFocus>✕</button>
      <div class="full-tools">
        <button class={`icon${lyricsOpen ? ' on' : ''}`} aria-pressed={lyricsOpen}
          aria-label={retro ? t('track_details') : t('lyrics')} title={retro ? t('track_details') : t('lyrics')}
          onClick={() => setLyricsOpen(!lyricsOpen)}><Icon name={retro ? 'details' : 'tracks'} /></button>
        {app.transport.has('file_info') && (
          <button class="icon" aria-label={t('track_info')} title={t('track_info')} onClick={() => app.ui.set({ info: track.id })}><Icon name="info" /></button>
        )}
        <QueueButton app={app} />
      </div>
      <div class="full-main">
        <Cover src={track.cover} known={track.has_cover} alt={track.album} name={track.album} />
        {lyricsOpen && <LyricsPanel app={app} trackId={track.id} kind={track.kind} time={s.time} onSeek={(at) => p.seek(at)} />}
      </div>
      <div class="full-text">
        <span class="now-title">{track.title}</span>
        <span class="now-artist">
          <a href={`#/artist/${encodeURIComponent(track.artist)}`} onClick={follow}>{track.artist}</a>
          {track.album_id !== null && track.album_id !== undefined
            ? <> · <a href={`#/album/${track.album_id}`} onClick={follow}>{track.album}</a></>
            : track.album ? ` · ${track.album}` : ''}
        </span>
      </div>
      <div class="seek">
        <span class="time">{formatDuration(s.time)}</span>
        <input type="range" aria-label={t('seek')} min={0} max={duration || 0} step={0.5} value={s.time}
          onInput={(e) => p.seek(Number((e.target as HTMLInputElement).value))} />
        <span class="time">{formatDuration(duration)}</span>
      </div>
      <div class="buttons">
        <FavoriteButton app={app} track={track} />
        <button class={`icon${s.shuffle ? ' on' : ''}`} aria-pressed={s.shuffle} aria-label={t('shuffle')} onClick={() => p.setShuffle(!s.shuffle)}><Icon name="shuffle" /></button>
        <button class="icon" aria-label={t('previous')} onClick={() => p.previous()}><Icon name="previous" size={28} /></button>
        <PlayButton app={app} size={32} />
        <button class="icon" aria-label={t('next')} onClick={() => p.next()}><Icon name="next" size={28} /></button>
        <button class={`icon${s.repeat !== 'off' ? ' on' : ''}`} aria-label={repeatLabelOf(s.repeat)} title={repeatLabelOf(s.repeat)}
          onClick={() => p.cycleRepeat()}><Icon name={s.repeat === 'one' ? 'repeat_one' : 'repeat'} /></button>
      </div>
      <input class="volume" type="range" aria-label={t('volume')} min={0} max={1} step={0.01} value={s.volume}
        onInput={(e) => p.setVolume(Number((e.target as HTMLInputElement).value))} />
    </div>
  );
}

// The queue: what plays now and what comes next, with artwork and durations; rows are dragged
// to a new place (with the mouse anywhere on the row, with a finger by the handle, with the
// keyboard by Alt and the arrows on a focused row, announced), removed (Delete) or played; the
// whole queue can be cleared.
function QueuePanel({ app }: { app: App }) {
  const p = app.player;
  useSelect(p.state, (s) => s.queueVersion);
  const list = p.queue.list;
  const position = p.queue.position;
  const box = useRef<HTMLElement>(null);
  // Where the focus goes once the list is drawn with the change: the moved entry at its new
  // place, or the row that took a removed entry's place. Kept until a drawing shows the change,
  // whatever other updates are drawn first.
  const focusAfter = useRef<{ key: number; index: number; removed: boolean } | null>(null);
  const [said, say] = useState('');
  const close = () => app.ui.set({ queueOpen: false });
  // The focus follows a row moved or goes to the row that took a removed one's place.
  useEffect(() => {
    const want = focusAfter.current;
    const rows = box.current?.querySelectorAll<HTMLElement>('li[data-key]');
    if (!want || !rows) return;
    const drawn = [...rows].findIndex((row) => row.dataset.key === String(want.key));
    if (want.removed ? drawn >= 0 : drawn !== want.index) return;
    focusAfter.current = null;
    rows[Math.min(want.index, rows.length - 1)]?.focus();
  });
  const onRowKey = (e: KeyboardEvent, i: number) => {
    const action = rowKeyAction(e.key, e.altKey, i, list.length);
    if (!action) return;
    e.preventDefault();
    if ('focus' in action) {
      box.current?.querySelector<HTMLElement>(`li[data-drag-index="${action.focus}"]`)?.focus();
    } else if ('move' in action) {
      focusAfter.current = { key: list[i].key, index: action.move, removed: false };
      p.move(i, action.move);
      say(t('queue_moved', { position: action.move + 1, count: list.length }));
    } else {
      const title = list[i].track.title;
      focusAfter.current = { key: list[i].key, index: i, removed: true };
      p.remove(i);
      say(t('queue_removed', { title }));
    }
  };
  useEffect(() => {
    box.current?.querySelector('li.playing')?.scrollIntoView({ block: 'nearest' });
  }, []);
  useDialogKeys(box, close, false);
  const left = list.slice(Math.max(position, 0)).reduce((sum, e) => sum + (e.track.duration ?? 0), 0);
  return (
    <aside class="queue-panel" aria-label={t('queue')} ref={box}>
      <header>
        <h2>{t('queue')}</h2>
        <button onClick={() => p.clear()} disabled={!list.length}>{t('clear_queue')}</button>
        <button class="icon" aria-label={t('close')} onClick={close}>✕</button>
      </header>
      {list.length > 0 && <p class="sub queue-sum">{tn('track_count', list.length)} · {t('time_left', { time: formatTotal(left) || '0:00' })}</p>}
      {list.length === 0 ? <p class="empty">{t('queue_empty')}</p> : (
        <ol data-drag-list="" onPointerDown={(e) => startReorder(e as PointerEvent, (from, to) => p.move(from, to))}>
          {list.map((entry, i) => {
            const label = i === position ? t('now_playing') : i === position + 1 ? t('next_up') : undefined;
            return (
              <li key={entry.key} data-key={entry.key} data-drag-index={i} data-label={label} tabIndex={0}
                aria-label={`${entry.track.title}, ${entry.track.artist}`} aria-keyshortcuts="Alt+ArrowUp Alt+ArrowDown Delete"
                onKeyDown={(e) => onRowKey(e as KeyboardEvent, i)}
                class={i === position ? 'playing' : i < position ? 'done' : ''}
                {...menuHandlers(app, () => ({ kind: 'tracks', tracks: [entry.track] }))}>
                <span class="drag-handle" data-drag-handle="" aria-hidden="true">⋮⋮</span>
                <Cover src={entry.track.cover} known={entry.track.has_cover} name={entry.track.album} size={40} />
                <button class="track-main" onClick={() => p.jump(i)}>
                  <span class="track-title">{entry.track.title}</span>
                  <span class="track-artist">{entry.track.artist}</span>
                </button>
                <span class="track-time">{formatDuration(entry.track.duration)}</span>
                <button class="icon" aria-label={t('remove')} title={t('remove')} onClick={() => p.remove(i)}>✕</button>
              </li>
            );
          })}
        </ol>
      )}
      {list.length > 1 && <p class="sub queue-keys">{t('queue_keys')}</p>}
      <p class="visually-hidden" aria-live="polite">{said}</p>
    </aside>
  );
}
