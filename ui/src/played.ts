// Decides when one listening counts as a play: 30 seconds heard, or half of a track shorter than
// one minute. Only time really heard counts: a jump forward adds nothing.

export const PLAY_SECONDS = 30;
// Time updates of a playing audio element arrive every quarter second or so; a larger step is a
// seek, not listening.
const MAX_STEP = 2;

export function playThreshold(duration: number | null | undefined): number {
  return duration && duration > 0 && duration < 60 ? duration / 2 : PLAY_SECONDS;
}

export class PlayTracker {
  private heard = 0;
  private last: number | null = null;
  private reported = false;

  constructor(private duration: number | null = null) {}

  // The duration known from the audio element when the record had none.
  setDuration(duration: number): void {
    if (!this.duration && Number.isFinite(duration) && duration > 0) this.duration = duration;
  }

  get seconds(): number {
    return this.heard;
  }

  // Feeds the playing position; returns true exactly once, when the listening becomes a play.
  update(time: number): boolean {
    if (this.last !== null) {
      const step = time - this.last;
      if (step > 0 && step <= MAX_STEP) this.heard += step;
    }
    this.last = time;
    if (!this.reported && this.heard >= playThreshold(this.duration)) {
      this.reported = true;
      return true;
    }
    return false;
  }

  // After a seek or a pause the next position starts a new stretch.
  interrupt(): void {
    this.last = null;
  }
}
