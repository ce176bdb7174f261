import { describe, expect, it } from 'vitest';
import { failureReason, playUrl } from '../src/player';
import { setLang } from '../src/i18n';

describe('playing retro tracks', () => {
  it('asks for the early form of retro tracks only', () => {
    expect(playUrl({ kind: 'audio', url: '/m/t/track/1.flac' })).toBe('/m/t/track/1.flac');
    expect(playUrl({ kind: 'module', url: '/m/t/track/2.mp3' })).toBe('/m/t/track/2.mp3?early=1');
    expect(playUrl({ kind: 'sid', url: '/m/t/track/3.mp3?x=1' })).toBe('/m/t/track/3.mp3?x=1&early=1');
  });

  it('says why from the track route status', () => {
    setLang('en');
    expect(failureReason(415)).toBe('the conversion failed');
    expect(failureReason(404)).toBe('file not found');
    expect(failureReason(null)).toBe('unreadable format');
  });
});
