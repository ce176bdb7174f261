// Playback in the page: one <audio> element fed from the play queue, play reporting, the stored
// volume and the Media Session (lock screen, media keys).

import { DeviceOutput, type DeviceState, type OutputDevice } from './devices';
import { t } from './i18n';
import { PlayTracker } from './played';
import { PlayQueue, type Repeat } from './queue';
import { keptQueue, loadQueue, mediaToken, retokened, saveQueue } from './queue_store';
import { SonosOutput, type SonosState, type SonosZone } from './sonos';
import { Store } from './store';
import { ApiError, OfflineError, type Transport } from './transport';
import type { Track } from './types';

export interface PlayerState {
  track: Track | null;
  playing: boolean;
  time: number;
  duration: number;
  volume: number;
  shuffle: boolean;
  repeat: Repeat;
  queueVersion: number;
  // Why the last track could not be played ('' once a track plays).
  problem: string;
  // The Sonos group that plays the queue, or null for this device.
  output: SonosZone | null;
  // The other network device that plays the queue one track at a time, or null.
  device: OutputDevice | null;
  // A track was asked for and has not sounded yet.
  loading: boolean;
}

// The query by which the page asks for a retro track's early form (its rendered WAV while the
// computer encodes the MP3 for its cache): the first sound comes at once. Speakers never send it.
export const EARLY_QUERY = 'early=1';

// The address the page plays a track from.
export function playUrl(track: Pick<Track, 'url' | 'kind'>): string {
  if (track.kind === 'audio') return track.url;
  return track.url + (track.url.includes('?') ? '&' : '?') + EARLY_QUERY;
}

// The reason shown for a track the page could not play, from the track route's answer.
export function failureReason(status: number | null): string {
  if (status === 415) return t('reason_conversion');
  if (status === 404) return t('reason_missing');
  return t('reason_unreadable');
}

export const PHONE_VOLUME = 'corvane.volume';
// MediaError's code for a download that broke off.
const MEDIA_ERR_NETWORK = 2;

// How many of the coming tracks `prepare` hears about.
const PREPARE_AHEAD = 10;
// "Previous" restarts the track when more than this much has been played.
const RESTART_AFTER = 3;

export class Player {
  readonly queue = new PlayQueue<Track>();
  readonly state: Store<PlayerState>;
  // The id of the track playing, apart from the position, so that track rows re-render only when
  // the track changes.
  readonly current = new Store<{ id: number | null }>({ id: null });
  // Tracks found unplayable in this session, with the reason; the lists mark them.
  readonly failures = new Store<{ reasons: Record<number, string> }>({ reasons: {} });
  readonly audio: HTMLAudioElement;
  private tracker: PlayTracker | null = null;
  private usingCompat = false;
  private volumeTimer: ReturnType<typeof setTimeout> | undefined;
  // Every load gets the next number; whatever an earlier load started (its awaits, the events of
  // its address, the computer's answers about it) finds the number moved on and does nothing.
  private loadNumber = 0;
  // The load whose address the element holds: the element's events count only while it is the
  // latest one.
  private sourceNumber = 0;
  // The load whose address was already renewed once (a refused media token).
  private renewedNumber = 0;
  // The load whose broken download was already asked again once.
  private resumedNumber = 0;
  // The track that met no answer from the computer, played again once it answers.
  private waiting: Track | null = null;
  private sonos: SonosOutput | null = null;
  private sonosVolumeTimer: ReturnType<typeof setTimeout> | undefined;
  private deviceOut: DeviceOutput | null = null;
  private deviceVolumeTimer: ReturnType<typeof setTimeout> | undefined;
  // A queue put back from an earlier visit: where to resume, and whether its media addresses may
  // carry the token of an earlier run of the computer.
  private resumeAt = 0;
  private resumeId: number | null = null;
  private staleAddresses = false;
  private savedAt = 0;

  constructor(
    private readonly transport: Transport,
    private readonly notify: (message: string) => void,
    volume = 0.8,
    // The computer did not answer: the page says so (the offline banner).
    private readonly offline: () => void = () => undefined,
  ) {
    this.audio = document.createElement('audio');
    this.audio.preload = 'auto';
    this.audio.id = 'corvane-audio';
    document.body.appendChild(this.audio);
    const v = Number.isFinite(volume) ? Math.min(Math.max(volume, 0), 1) : 0.8;
    this.audio.volume = v;
    this.state = new Store<PlayerState>({
      track: null, playing: false, time: 0, duration: 0, volume: v, shuffle: false, repeat: 'off',
      queueVersion: 0, problem: '', output: null, device: null, loading: false,
    });
    this.listen();
    this.mediaKeys();
  }

  private listen(): void {
    const a = this.audio;
    const current = () => this.sourceNumber === this.loadNumber;
    a.addEventListener('timeupdate', () => {
      if (!current()) return;
      const track = this.state.get().track;
      if (this.tracker && track && !a.paused && this.tracker.update(a.currentTime)) {
        this.transport.call('played', track.id).catch(() => undefined);
      }
      this.state.set({ time: a.currentTime });
      // The place in the track is kept every few seconds, for a reload.
      if (Math.abs(a.currentTime - this.savedAt) >= 5) this.persist();
    });
    a.addEventListener('loadedmetadata', () => this.positionState());
    a.addEventListener('seeked', () => this.positionState());
    a.addEventListener('durationchange', () => {
      if (current() && Number.isFinite(a.duration)) {
        this.tracker?.setDuration(a.duration);
        this.state.set({ duration: a.duration });
      }
    });
    a.addEventListener('play', () => this.state.set({ playing: true }));
    a.addEventListener('playing', () => {
      if (current()) this.state.set({ problem: '', loading: false });
    });
    a.addEventListener('pause', () => {
      this.tracker?.interrupt();
      this.state.set({ playing: false });
      this.persist();
    });
    if (typeof window !== 'undefined') window.addEventListener('pagehide', () => this.persist());
    a.addEventListener('seeking', () => this.tracker?.interrupt());
    // An element that holds a newer address is no longer ended nor in error: an event of the
    // address before it, dispatched late, is dropped.
    a.addEventListener('ended', () => {
      if (current() && a.ended) this.advance(true);
    });
    a.addEventListener('error', () => {
      if (current() && a.error) void this.failed(this.loadNumber);
    });
  }

  // The element could not play the address of load `number`. It does not say why; the media
  // route does, and only its answer is a verdict: no answer is the computer being away, and a
  // refused address after a restart of the computer (a new media token) is renewed once.
  private async failed(number: number): Promise<void> {
    const track = this.state.get().track;
    if (!track || !this.audio.src) return;
    // The browser cannot read the original: the computer offers a 16-bit copy for some files.
    if (!this.usingCompat && track.compat_url) {
      this.usingCompat = true;
      this.audio.src = track.compat_url;
      this.audio.play().catch(() => undefined);
      return;
    }
    const status = await fetch(this.audio.src, { method: 'HEAD', cache: 'no-store' }).then((r) => r.status, () => null);
    if (number !== this.loadNumber) return;
    if (status === null) {
      this.unreachable(track);
      return;
    }
    if (status === 404 && this.renewedNumber !== number) {
      let token: string | null;
      try {
        token = await this.currentToken(track);
      } catch {
        if (number === this.loadNumber) this.unreachable(track);
        return;
      }
      if (number !== this.loadNumber) return;
      if (token && token !== mediaToken(track.url)) {
        this.renewedNumber = number;
        const fresh = this.retokenQueue(track, token);
        this.state.set({ track: fresh });
        void this.start(fresh, number);
        return;
      }
    }
    // An address the computer serves (2xx) whose download broke off is asked again once, from
    // where it was; one the browser cannot read is a format it cannot play.
    if (status < 400 && this.audio.error?.code === MEDIA_ERR_NETWORK && this.resumedNumber !== number) {
      this.resumedNumber = number;
      const at = this.audio.currentTime;
      this.state.set({ loading: true });
      await this.start(track, number, at);
      return;
    }
    this.unplayable(track, failureReason(status));
  }

  // No answer from the computer: nothing is marked; the track plays once it answers again.
  private unreachable(track: Track): void {
    this.waiting = track;
    this.state.set({ playing: false, loading: false });
    this.offline();
  }

  // The computer answers again: a track that met no answer is played.
  back(): void {
    const track = this.waiting;
    this.waiting = null;
    if (track && this.state.get().track?.id === track.id && !this.sonos && !this.deviceOut) void this.load(this.state.get().track);
  }

  // Says why in the player bar, marks the track and moves on to the next playable track.
  private unplayable(track: Track, reason: string): void {
    this.failures.set({ reasons: { ...this.failures.get().reasons, [track.id]: reason } });
    this.state.set({ playing: false, loading: false, problem: t('cannot_play_reason', { title: track.title, reason }) });
    this.notify(t('cannot_play_reason', { title: track.title, reason }));
    const reasons = this.failures.get().reasons;
    for (let tries = this.queue.list.length; tries > 0; tries--) {
      const next = this.queue.next(false);
      if (!next || (this.queue.repeat !== 'off' && next === track)) break;
      if (!(next.id in reasons)) {
        void this.load(next, true);
        return;
      }
    }
    this.audio.pause();
  }

  private changed(): void {
    this.state.set({
      queueVersion: this.state.get().queueVersion + 1,
      shuffle: this.queue.shuffle,
      repeat: this.queue.repeat,
    });
    this.persist();
  }

  private persist(): void {
    if (typeof localStorage === 'undefined') return;
    const time = this.state.get().time;
    this.savedAt = time;
    saveQueue(localStorage, keptQueue(
      this.queue.list.map((e) => e.track), this.queue.position, time, this.queue.shuffle, this.queue.repeat));
  }

  // Puts back the queue of the last visit, paused where it was; nothing loads until play.
  restore(storage: Storage = localStorage): boolean {
    const kept = loadQueue(storage);
    if (!kept || this.queue.list.length) return false;
    this.queue.restore(kept.tracks, kept.position, kept.shuffle, kept.repeat);
    const track = this.queue.current();
    this.resumeAt = kept.time;
    this.resumeId = track?.id ?? null;
    this.staleAddresses = true;
    this.state.set({
      track, time: kept.time, duration: track?.duration || 0, shuffle: kept.shuffle, repeat: kept.repeat,
      queueVersion: this.state.get().queueVersion + 1,
    });
    this.current.set({ id: track?.id ?? null });
    if (track) this.updateMetadata(track);
    return true;
  }

  // The media token in force, read from a fresh record of the computer (the track's album, else
  // the first track of the library); null when no record says. Throws OfflineError when the
  // computer does not answer.
  private async currentToken(track: Track): Promise<string | null> {
    const ask = async <T>(name: string, ...args: unknown[]): Promise<T | null> => {
      if (!this.transport.has(name)) return null;
      try {
        return await this.transport.call<T>(name, ...args);
      } catch (error) {
        if (error instanceof OfflineError) throw error;
        return null;
      }
    };
    if (track.album_id !== null && track.album_id !== undefined) {
      const album = await ask<{ tracks?: Track[] }>('album', track.album_id);
      const token = mediaToken(album?.tracks?.find((x) => x.id === track.id)?.url ?? album?.tracks?.[0]?.url);
      if (token) return token;
    }
    const page = await ask<{ tracks?: Track[] }>('tracks_page', 'all', 0, 1);
    return mediaToken(page?.tracks?.[0]?.url);
  }

  // Moves every queue entry to `token`; returns `track` moved too.
  private retokenQueue(track: Track, token: string): Track {
    for (const entry of this.queue.list) (entry as { track: Track }).track = retokened(entry.track, token);
    return retokened(track, token);
  }

  // A kept queue's addresses name the media token of the run that stored them: one fresh record
  // gives the token in force, and every entry moves to it.
  private async refreshAddresses(track: Track): Promise<Track> {
    if (!this.staleAddresses) return track;
    this.staleAddresses = false;
    try {
      const token = await this.currentToken(track);
      return token ? this.retokenQueue(track, token) : track;
    } catch {
      return track;
    }
  }

  // `keepProblem`: the load follows a failure, whose message stays until this track plays.
  // The track asked for sounds at once: a retro track from its early form, while `prepare` warms
  // it for the cache and the coming tracks beside it.
  private async load(track: Track | null, keepProblem = false): Promise<void> {
    const number = ++this.loadNumber;
    this.waiting = null;
    this.changed();
    const here = !this.sonos && !this.deviceOut;
    // The track before stops the moment another is asked for.
    if (here) this.audio.pause();
    if (!track) {
      this.state.set({ loading: false });
      return;
    }
    this.usingCompat = false;
    this.tracker = new PlayTracker(track.duration || null);
    this.state.set({
      track, time: 0, duration: track.duration || 0, loading: here, ...(keepProblem ? {} : { problem: '' }),
    });
    this.current.set({ id: track.id });
    this.updateMetadata(track);
    if (this.sonos) {
      await this.sendQueue(0);
      return;
    }
    if (this.deviceOut) {
      await this.sendTrack(0);
      return;
    }
    this.warm(track, number);
    const fresh = await this.refreshAddresses(track);
    if (number !== this.loadNumber) return;
    if (fresh !== track) this.state.set({ track: fresh });
    await this.start(fresh, number);
  }

  // `prepare` beside the playing: the coming tracks are converted in the background, and the
  // computer's own answer that the track cannot be converted is the one verdict it gives.
  private warm(track: Track, number: number): void {
    if (!this.transport.has('prepare')) return;
    const ahead = this.queue.list.slice(this.queue.position + 1, this.queue.position + 1 + PREPARE_AHEAD);
    this.transport.call('prepare', [track.id, ...ahead.map((e) => e.track.id)]).catch((error: unknown) => {
      if (number !== this.loadNumber) return;
      if (error instanceof ApiError && track.kind !== 'audio') this.unplayable(track, error.message);
      else if (error instanceof OfflineError) this.offline();
    });
  }

  // Gives the element the track's address for load `number`, from `at` seconds.
  private async start(track: Track, number: number, at = 0): Promise<void> {
    this.audio.src = playUrl(track);
    this.sourceNumber = number;
    if (this.resumeAt > 0 && this.resumeId === track.id) this.audio.currentTime = this.resumeAt;
    else if (at > 0) this.audio.currentTime = at;
    this.resumeAt = 0;
    try {
      await this.audio.play();
    } catch (error) {
      // An interrupted load (the user moved on) is nothing; an address the element cannot read
      // raises its error event. A refused autoplay waits for the play button.
      if (number === this.loadNumber && (error as DOMException)?.name === 'NotAllowedError') {
        this.state.set({ playing: false, loading: false });
      }
    }
  }

  playList(tracks: Track[], index = 0): void {
    if (!tracks.length) return;
    void this.load(this.queue.playNow(tracks, index));
  }

  playNext(tracks: Track[]): void {
    const wasEmpty = this.queue.current() === null;
    this.queue.playNext(tracks);
    if (wasEmpty) void this.load(this.queue.next());
    else this.queueChanged();
  }

  addToQueue(tracks: Track[]): void {
    const wasEmpty = this.queue.current() === null;
    this.queue.add(tracks);
    if (wasEmpty) void this.load(this.queue.next());
    else this.queueChanged();
  }

  // A Sonos group keeps its own copy of the queue: it gets the new one, going on where it is.
  private queueChanged(): void {
    this.changed();
    if (this.sonos) void this.sendQueue(this.state.get().time);
  }

  jump(position: number): void {
    if (this.sonos && this.queue.jump(position)) {
      this.follow(position);
      this.sonosCommand('jump', position);
      return;
    }
    const track = this.queue.jump(position);
    if (track) void this.load(track);
  }

  // Drag and drop in the queue: the track playing goes on playing.
  move(from: number, to: number): void {
    if (this.queue.move(from, to)) this.queueChanged();
  }

  remove(position: number): void {
    const playing = position === this.queue.position;
    this.queue.remove(position);
    if (playing) void this.load(this.queue.current());
    else this.queueChanged();
  }

  clear(): void {
    this.loadNumber++;
    this.waiting = null;
    this.queue.clear();
    this.audio.pause();
    this.audio.removeAttribute('src');
    this.state.set({ track: null, playing: false, time: 0, duration: 0, loading: false });
    this.current.set({ id: null });
    if (this.deviceOut) this.deviceCommand('stop');
    this.changed();
  }

  toggle(): void {
    const track = this.state.get().track;
    if (!track) {
      return;
    }
    const here = !this.sonos && !this.deviceOut;
    // A track still loading: the press gives it up, and the next press loads it again.
    if (here && this.state.get().loading) {
      this.loadNumber++;
      this.audio.pause();
      this.audio.removeAttribute('src');
      this.state.set({ loading: false, playing: false });
      return;
    }
    // A queue put back from the last visit, or a track that met no answer from the computer,
    // loads at the press of play.
    if (here && (!this.audio.getAttribute('src') || this.waiting || this.audio.error)) {
      void this.load(track);
      return;
    }
    if (this.sonos) {
      const playing = !this.state.get().playing;
      this.state.set({ playing });
      this.sonosCommand(playing ? 'play' : 'pause');
      return;
    }
    if (this.deviceOut) {
      const playing = !this.state.get().playing;
      this.state.set({ playing });
      this.deviceCommand(playing ? 'play' : 'pause');
      return;
    }
    if (this.audio.paused) this.audio.play().catch(() => undefined);
    else this.audio.pause();
  }

  private advance(ended: boolean): void {
    const track = this.queue.next(ended);
    if (track) {
      if (ended && this.queue.repeat === 'one') {
        this.audio.currentTime = 0;
        this.tracker = new PlayTracker(track.duration || null);
        this.audio.play().catch(() => undefined);
      } else {
        void this.load(track);
      }
    } else {
      this.state.set({ playing: false });
    }
  }

  next(): void {
    if (this.sonos) {
      if (this.queue.next()) this.follow(this.queue.position);
      this.sonosCommand('next');
      return;
    }
    this.advance(false);
  }

  previous(): void {
    if (this.sonos) {
      if (this.queue.previous()) this.follow(this.queue.position);
      this.sonosCommand('previous');
      return;
    }
    if ((this.deviceOut ? this.state.get().time : this.audio.currentTime) > RESTART_AFTER) {
      this.seek(0);
      return;
    }
    const track = this.queue.previous();
    if (track) void this.load(track);
  }

  seek(seconds: number): void {
    if (!this.state.get().track) return;
    if (this.sonos) {
      const target = Math.max(0, seconds);
      this.state.set({ time: target });
      this.sonosCommand('seek', Math.floor(target));
      return;
    }
    if (this.deviceOut) {
      const target = Math.max(0, seconds);
      this.state.set({ time: target });
      this.deviceCommand('seek', Math.floor(target));
      return;
    }
    const max = Number.isFinite(this.audio.duration) ? this.audio.duration : seconds;
    this.audio.currentTime = Math.min(Math.max(seconds, 0), max);
    this.state.set({ time: this.audio.currentTime });
  }

  // 0 to 1; stored on the computer a moment after the last change.
  setVolume(volume: number): void {
    const v = Math.min(Math.max(volume, 0), 1);
    if (this.sonos) {
      // The group's volume; sent a moment after the last change.
      this.state.set({ volume: v });
      clearTimeout(this.sonosVolumeTimer);
      this.sonosVolumeTimer = setTimeout(() => this.sonosCommand('volume', Math.round(v * 100)), 250);
      return;
    }
    if (this.deviceOut) {
      this.state.set({ volume: v });
      clearTimeout(this.deviceVolumeTimer);
      this.deviceVolumeTimer = setTimeout(() => this.deviceCommand('volume', Math.round(v * 100)), 250);
      return;
    }
    this.audio.volume = v;
    this.state.set({ volume: v });
    clearTimeout(this.volumeTimer);
    this.volumeTimer = setTimeout(() => {
      const stored = Math.round(v * 100) / 100;
      // The computer keeps the window's volume; a phone keeps its own.
      if (this.transport.has('set_volume')) this.transport.call('set_volume', stored).catch(() => undefined);
      else localStorage.setItem(PHONE_VOLUME, String(stored));
    }, 400);
  }

  // The volume stored on the computer, applied at start without storing it again.
  setVolumeQuietly(volume: number): void {
    const v = Math.min(Math.max(volume, 0), 1);
    this.audio.volume = v;
    this.state.set({ volume: v });
  }

  setShuffle(on: boolean): void {
    this.queue.setShuffle(on);
    this.changed();
  }

  cycleRepeat(): void {
    this.queue.cycleRepeat();
    this.changed();
    if (this.sonos) this.sonosCommand('repeat', this.queue.repeat);
  }

  // ---- Playback on a Sonos group ----

  // Moves the queue to a Sonos group, from where this device was in the current track.
  async moveTo(zone: SonosZone): Promise<void> {
    await this.leaveDevice();
    if (this.sonos) this.sonos.stop();
    const output = new SonosOutput(
      this.transport, zone, (state) => this.sonosState(output, state), (error) => this.sonosFailed(error));
    const position = this.audio.currentTime || 0;
    this.sonos = output;
    this.audio.pause();
    this.loadNumber++;
    this.state.set({ output: zone, playing: false, loading: false });
    if (this.state.get().track) await this.sendQueue(position);
    else output.start();
  }

  // Playback comes back to this device; the group is left as it is.
  async moveToComputer(): Promise<void> {
    const output = this.sonos;
    this.sonos = null;
    this.state.set({ output: null, playing: false });
    if (output) await output.release();
    await this.leaveDevice();
  }

  // ---- Playback on another network device, one track at a time ----

  // Moves playback to a device, from where the page was in the current track.
  async moveToDevice(device: OutputDevice): Promise<void> {
    const position = this.deviceOut ? this.state.get().time : this.audio.currentTime || 0;
    await this.leaveDevice();
    if (this.sonos) await this.moveToComputer();
    const output = new DeviceOutput(
      this.transport, device, (state) => this.deviceState(output, state), (error) => this.sonosFailed(error));
    this.deviceOut = output;
    this.audio.pause();
    this.loadNumber++;
    this.state.set({ device, playing: false, loading: false });
    if (this.state.get().track) await this.sendTrack(position);
  }

  private async leaveDevice(): Promise<void> {
    const output = this.deviceOut;
    if (!output) return;
    this.deviceOut = null;
    this.state.set({ device: null, playing: false });
    await output.release();
  }

  private async sendTrack(position: number): Promise<void> {
    const output = this.deviceOut;
    const track = this.state.get().track;
    if (!output || !track) return;
    try {
      await output.play(track.id, position);
      if (output === this.deviceOut) this.state.set({ playing: true });
    } catch (error) {
      this.sonosFailed(error);
    }
  }

  private deviceCommand(cmd: string, value: unknown = null): void {
    this.deviceOut?.command(cmd, value).catch((error) => this.sonosFailed(error));
  }

  // The device's progress; at the end of a track the queue moves on.
  private deviceState(output: DeviceOutput, state: DeviceState): void {
    if (output !== this.deviceOut) return;
    if (state.ended) {
      const track = this.queue.next(true);
      if (track) void this.load(track);
      else this.state.set({ playing: false, time: 0 });
      return;
    }
    this.state.set({
      playing: state.state === 'playing' || state.state === 'loading',
      time: state.position,
      duration: state.duration || this.state.get().track?.duration || 0,
      ...(state.volume === null ? {} : { volume: Math.min(Math.max(state.volume / 100, 0), 1) }),
    });
  }

  private async sendQueue(position: number): Promise<void> {
    const output = this.sonos;
    if (!output || this.queue.position < 0) return;
    const ids = this.queue.list.map((entry) => entry.track.id);
    try {
      const unmuted = await output.play(ids, this.queue.position, position, this.queue.repeat);
      if (unmuted.length) this.notify(t('sonos_unmuted', { rooms: unmuted.join(', ') }));
      this.state.set({ playing: true });
    } catch (error) {
      this.sonosFailed(error);
    }
  }

  private sonosCommand(cmd: string, value: unknown = null): void {
    this.sonos?.command(cmd, value).catch((error) => this.sonosFailed(error));
  }

  private sonosFailed(error: unknown): void {
    this.notify(error instanceof Error ? error.message : String(error));
  }

  // Shows the queue entry at `position` as the one playing, without loading it here.
  private follow(position: number): void {
    const track = this.queue.jump(position);
    if (!track) return;
    this.state.set({ track, time: 0, duration: track.duration || 0 });
    this.current.set({ id: track.id });
    this.updateMetadata(track);
    this.changed();
  }

  // The group's own progress: its position in the queue, its time, its volume.
  private sonosState(output: SonosOutput, state: SonosState): void {
    if (output !== this.sonos) return;
    if (state.ours && state.index >= 0 && state.index !== this.queue.position) this.follow(state.index);
    this.state.set({
      playing: state.state === 'playing',
      time: state.position,
      duration: state.duration || this.state.get().track?.duration || 0,
      volume: Math.min(Math.max(state.volume / 100, 0), 1),
    });
  }

  private updateMetadata(track: Track): void {
    document.title = `${track.title} · ${track.artist} — Corvane`;
    const session = navigator.mediaSession;
    if (!session || typeof MediaMetadata === 'undefined') return;
    const artwork = track.cover ? [{ src: new URL(track.cover, location.href).href }] : [];
    session.metadata = new MediaMetadata({
      title: track.title,
      artist: track.artist,
      album: track.album,
      artwork,
    });
  }

  private positionState(): void {
    const a = this.audio;
    if (!navigator.mediaSession?.setPositionState || !Number.isFinite(a.duration)) return;
    try {
      navigator.mediaSession.setPositionState({
        duration: a.duration, position: Math.min(a.currentTime, a.duration), playbackRate: a.playbackRate,
      });
    } catch {
      // A position the browser refuses (a stream still growing) is left out.
    }
  }

  private mediaKeys(): void {
    const session = navigator.mediaSession;
    if (!session) return;
    const handlers: [MediaSessionAction, MediaSessionActionHandler][] = [
      ['play', () => this.toggle()],
      ['pause', () => this.toggle()],
      ['previoustrack', () => this.previous()],
      ['nexttrack', () => this.next()],
      ['seekto', (details) => details.seekTime !== undefined && this.seek(details.seekTime)],
      ['seekbackward', (details) => this.seek(this.audio.currentTime - (details.seekOffset ?? 10))],
      ['seekforward', (details) => this.seek(this.audio.currentTime + (details.seekOffset ?? 10))],
    ];
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // An action this browser does not know.
      }
    }
  }
}
