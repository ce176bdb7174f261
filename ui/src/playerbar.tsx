// The player bar fixed at the bottom, and the queue panel it opens.

import { useState } from 'preact/hooks';
import { Cover } from './components';
import { Icon } from './icons';
import type { App } from './context';
import { formatDuration, t } from './i18n';
import { SpeakerPanel } from './speakers';
import { InfoSheet, LyricsPanel } from './info';
import { useStore } from './store';

export function PlayerBar({ app }: { app: App }) {
  const p = app.player;
  const s = useStore(p.state);
  const [queueOpen, setQueueOpen] = useState(false);
  const [speakersOpen, setSpeakersOpen] = useState(false);
  const [full, setFull] = useState(false);
  const repeatLabel = s.repeat === 'off' ? t('repeat_off') : s.repeat === 'all' ? t('repeat_all') : t('repeat_one');
  const duration = s.duration || s.track?.duration || 0;
  return (
    <footer class="player" aria-label="player">
      <div class="now">
        <button class="now-cover" aria-label={t('now_playing')} title={t('now_playing')} disabled={!s.track}
          onClick={() => setFull(true)}>
          <Cover src={s.track?.cover ?? null} size={52} />
        </button>
        <div class="now-text">
          <span class="now-title" data-testid="now-title">{s.track ? s.track.title : t('nothing_playing')}</span>
          {s.problem && <span class="now-problem" role="status" data-testid="now-problem">{s.problem}</span>}
          {(s.output ?? s.device) && (
            <span class="now-output">{t('output_on', { name: (s.output ?? s.device)!.name })}</span>
          )}
          {s.track && !s.problem && (
            <span class="now-artist">
              {s.track.album_id !== null ? <a href={`#/album/${s.track.album_id}`}>{s.track.artist} · {s.track.album}</a> : s.track.artist}
            </span>
          )}
        </div>
      </div>
      <div class="controls">
        <div class="buttons">
          <button class={`icon${s.shuffle ? ' on' : ''}`} aria-pressed={s.shuffle} aria-label={t('shuffle')} title={t('shuffle')}
            onClick={() => p.setShuffle(!s.shuffle)}><Icon name="shuffle" /></button>
          <button class="icon" aria-label={t('previous')} title={t('previous')} onClick={() => p.previous()}><Icon name="previous" /></button>
          <button class="icon play" aria-label={s.playing ? t('pause') : t('play')} title={s.playing ? t('pause') : t('play')}
            onClick={() => p.toggle()}><Icon name={s.playing ? 'pause' : 'play'} size={24} /></button>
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
        <button class={`icon${queueOpen ? ' on' : ''}`} aria-expanded={queueOpen} aria-label={t('queue')} title={t('queue')}
          onClick={() => setQueueOpen(!queueOpen)}><Icon name="queue" /></button>
        {app.transport.has('sonos_discover') && (
          <button class={`icon${s.output || s.device ? ' on' : ''}`} aria-expanded={speakersOpen}
            aria-label={s.output || s.device ? t('output_on', { name: (s.output ?? s.device)!.name }) : t('speakers')}
            title={s.output || s.device ? t('output_on', { name: (s.output ?? s.device)!.name }) : t('speakers')}
            onClick={() => setSpeakersOpen(!speakersOpen)}><Icon name="speaker" /></button>
        )}
        <input class="volume" type="range" aria-label={t('volume')} min={0} max={1} step={0.01} value={s.volume}
          onInput={(e) => p.setVolume(Number((e.target as HTMLInputElement).value))} />
      </div>
      {queueOpen && <QueuePanel app={app} onClose={() => setQueueOpen(false)} />}
      {speakersOpen && <SpeakerPanel app={app} onClose={() => setSpeakersOpen(false)} />}
      {full && s.track && <FullPlayer app={app} onClose={() => setFull(false)} />}
    </footer>
  );
}

// The player over the whole page: a large cover, the titles and the controls (on a phone, a tap
// on the mini player's cover opens it).
function FullPlayer({ app, onClose }: { app: App; onClose: () => void }) {
  const p = app.player;
  const s = useStore(p.state);
  const track = s.track!;
  const duration = s.duration || track.duration || 0;
  const [lyricsOpen, setLyricsOpen] = useState(false);
  const [infoOpen, setInfoOpen] = useState(false);
  const retro = track.kind !== 'audio';
  return (
    <div class={`full-player${lyricsOpen ? ' with-lyrics' : ''}`} role="dialog" aria-label={t('now_playing')}
      onKeyDown={(e) => e.key === 'Escape' && !infoOpen && onClose()}>
      <button class="icon close" aria-label={t('close')} onClick={onClose} autoFocus>✕</button>
      <div class="full-tools">
        <button class={`icon${lyricsOpen ? ' on' : ''}`} aria-pressed={lyricsOpen}
          aria-label={retro ? t('track_details') : t('lyrics')} title={retro ? t('track_details') : t('lyrics')}
          onClick={() => setLyricsOpen(!lyricsOpen)}>{retro ? 'ℹ' : '♫'}</button>
        <button class="icon" aria-label={t('track_info')} title={t('track_info')} onClick={() => setInfoOpen(true)}>ⓘ</button>
      </div>
      <div class="full-main">
        <Cover src={track.cover} alt={track.album} />
        {lyricsOpen && <LyricsPanel app={app} trackId={track.id} kind={track.kind} time={s.time} onSeek={(at) => p.seek(at)} />}
      </div>
      {infoOpen && <InfoSheet app={app} trackId={track.id} onClose={() => setInfoOpen(false)} />}
      <div class="full-text">
        <span class="now-title">{track.title}</span>
        <span class="now-artist">{track.artist} · {track.album}</span>
      </div>
      <div class="seek">
        <span class="time">{formatDuration(s.time)}</span>
        <input type="range" aria-label={t('seek')} min={0} max={duration || 0} step={0.5} value={s.time}
          onInput={(e) => p.seek(Number((e.target as HTMLInputElement).value))} />
        <span class="time">{formatDuration(duration)}</span>
      </div>
      <div class="buttons">
        <button class={`icon${s.shuffle ? ' on' : ''}`} aria-pressed={s.shuffle} aria-label={t('shuffle')} onClick={() => p.setShuffle(!s.shuffle)}><Icon name="shuffle" /></button>
        <button class="icon" aria-label={t('previous')} onClick={() => p.previous()}><Icon name="previous" size={28} /></button>
        <button class="icon play" aria-label={s.playing ? t('pause') : t('play')} onClick={() => p.toggle()}><Icon name={s.playing ? 'pause' : 'play'} size={32} /></button>
        <button class="icon" aria-label={t('next')} onClick={() => p.next()}><Icon name="next" size={28} /></button>
        <button class={`icon${s.repeat !== 'off' ? ' on' : ''}`} aria-label={t('repeat_all')} onClick={() => p.cycleRepeat()}><Icon name={s.repeat === 'one' ? 'repeat_one' : 'repeat'} /></button>
      </div>
      <input class="volume" type="range" aria-label={t('volume')} min={0} max={1} step={0.01} value={s.volume}
        onInput={(e) => p.setVolume(Number((e.target as HTMLInputElement).value))} />
    </div>
  );
}

function QueuePanel({ app, onClose }: { app: App; onClose: () => void }) {
  const p = app.player;
  useStore(p.state);
  const list = p.queue.list;
  return (
    <aside class="queue-panel" aria-label={t('queue')} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header>
        <h2>{t('queue')}</h2>
        <button onClick={() => p.clear()} disabled={!list.length}>{t('clear_queue')}</button>
        <button class="icon" aria-label={t('close')} onClick={onClose}>✕</button>
      </header>
      {list.length === 0 ? <p class="empty">{t('queue_empty')}</p> : (
        <ol>
          {list.map((entry, i) => (
            <li key={entry.key} class={i === p.queue.position ? 'playing' : ''}>
              <button class="track-main" onClick={() => p.jump(i)}>
                <span class="track-title">{entry.track.title}</span>
                <span class="track-artist">{entry.track.artist}</span>
              </button>
              <button class="icon" aria-label={t('remove')} title={t('remove')} onClick={() => p.remove(i)}>✕</button>
            </li>
          ))}
        </ol>
      )}
    </aside>
  );
}
