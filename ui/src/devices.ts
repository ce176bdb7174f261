// Playback on the other network devices (DLNA renderers, MusicCast, LinkPlay, ...): they receive
// one track at a time; the page polls the device and sends the next track of its queue when the
// device reports that the track has ended.

import { Store } from './store';
import type { Transport } from './transport';

export interface OutputDevice {
  uid: string;
  name: string;
  kind: string;
  model: string;
  ip: string;
  // Devices of a family that groups players (HEOS): whether it does, and the group's players.
  groups?: boolean;
  members?: string[];
}

export interface DeviceState {
  state: 'playing' | 'paused' | 'loading' | 'stopped';
  position: number;
  duration: number;
  volume: number | null;
  ended: boolean;
}

// How often the device's state is asked while it plays for the page.
export const DEVICE_POLL_MS = 1000;

export class DeviceOutput {
  readonly state = new Store<{ last: DeviceState | null }>({ last: null });
  private timer: ReturnType<typeof setInterval> | undefined;
  private polling = false;
  // Whether the track sent last may still report its end: an end is passed on once per track, and
  // not while the next one is being sent.
  private armed = false;
  private sending = 0;

  constructor(
    private readonly transport: Transport,
    readonly device: OutputDevice,
    private readonly onState: (state: DeviceState) => void,
    private readonly onError: (error: unknown) => void,
  ) {}

  // Plays one track on the device, `position` seconds in.
  async play(trackId: number, position: number): Promise<void> {
    const number = ++this.sending;
    this.armed = false;
    try {
      await this.transport.call('output_play', this.device.uid, trackId, Math.max(0, Math.floor(position)));
    } finally {
      if (number === this.sending) this.armed = true;
    }
    this.start();
  }

  async command(cmd: string, value: unknown = null): Promise<void> {
    await this.transport.call('output_command', this.device.uid, cmd, value);
    void this.poll();
  }

  // Asks the device's state once; the answer goes to onState (`ended` only once per track).
  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const sending = this.sending;
      const state = await this.transport.call<DeviceState>('output_state', this.device.uid);
      const ended = state.ended && this.armed && sending === this.sending;
      if (ended) this.armed = false;
      const shown = { ...state, ended };
      this.state.set({ last: shown });
      this.onState(shown);
    } catch (error) {
      this.onError(error);
    } finally {
      this.polling = false;
    }
  }

  start(): void {
    if (this.timer === undefined) this.timer = setInterval(() => void this.poll(), DEVICE_POLL_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  // Playback moves elsewhere: the device is stopped and no longer stopped at exit.
  async release(): Promise<void> {
    this.stop();
    this.armed = false;
    await this.transport.call('output_release', this.device.uid);
  }
}
