// Playback on a Sonos group: the group keeps the whole queue itself and moves from track to track
// on its own; the page sends the queue once, then follows the speaker's state by polling.

import { Store } from './store';
import type { Transport } from './transport';

export interface SonosZone {
  uid: string;
  name: string;
  ip: string;
  members: string[];
}

export interface SonosRoom {
  uid: string;
  name: string;
  group: string;
}

export interface SonosState {
  state: 'playing' | 'paused' | 'stopped';
  position: number;
  duration: number;
  index: number;
  ours: boolean;
  volume: number;
}

export interface SonosVolumes {
  group: number;
  members: { uid: string; name: string; volume: number }[];
}

export interface SonosEq {
  members: { uid: string; name: string; bass: number; treble: number; loudness: boolean }[];
}

// How often the state of the group is asked while it plays for the page.
export const POLL_MS = 2000;

export class SonosOutput {
  readonly state = new Store<{ last: SonosState | null }>({ last: null });
  private timer: ReturnType<typeof setInterval> | undefined;
  private polling = false;

  constructor(
    private readonly transport: Transport,
    readonly zone: SonosZone,
    private readonly onState: (state: SonosState) => void,
    private readonly onError: (error: unknown) => void,
  ) {}

  // Replaces the group's queue and starts at `index`, `position` seconds in.
  async play(trackIds: number[], index: number, position: number, repeat: string): Promise<string[]> {
    const result = await this.transport.call<{ unmuted: string[] }>(
      'sonos_play', this.zone.uid, trackIds, index, Math.max(0, Math.floor(position)), repeat);
    this.start();
    return result.unmuted;
  }

  async command(cmd: string, value: unknown = null): Promise<void> {
    await this.transport.call('sonos_command', this.zone.uid, cmd, value);
    void this.poll();
  }

  // Asks the group's state once; the answer goes to onState.
  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const state = await this.transport.call<SonosState>('sonos_state', this.zone.uid);
      this.state.set({ last: state });
      this.onState(state);
    } catch (error) {
      this.onError(error);
    } finally {
      this.polling = false;
    }
  }

  start(): void {
    if (this.timer === undefined) this.timer = setInterval(() => void this.poll(), POLL_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  // Playback goes back to the computer: the group is no longer stopped when the program closes.
  async release(): Promise<void> {
    this.stop();
    await this.transport.call('sonos_release');
  }
}
