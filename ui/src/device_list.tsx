// The other network devices in the speaker picker (DLNA renderers, MusicCast, LinkPlay, ...):
// found by their own search, chosen like a Sonos group.

import { useState } from 'preact/hooks';
import { report, type App } from './context';
import type { OutputDevice } from './devices';
import { t } from './i18n';
import { useStore } from './store';

export interface DeviceSearch {
  list: OutputDevice[] | null;
  errors: Record<string, string>;
  searching: boolean;
  search: () => Promise<void>;
}

export function useDevices(app: App): DeviceSearch {
  const [list, setList] = useState<OutputDevice[] | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [searching, setSearching] = useState(false);
  const search = async () => {
    if (!app.transport.has('outputs_discover')) return;
    setSearching(true);
    try {
      const result = await app.transport.call<{ devices: OutputDevice[]; errors: Record<string, string> }>(
        'outputs_discover');
      setList(result.devices);
      setErrors(result.errors ?? {});
    } catch (error) {
      report(app, error);
    } finally {
      setSearching(false);
    }
  };
  return { list, errors, searching, search };
}

const KIND_LABELS: Record<string, string> = {
  dlna: 'DLNA', musiccast: 'MusicCast', linkplay: 'LinkPlay', chromecast: 'Chromecast', airplay: 'AirPlay',
  heos: 'HEOS', bluos: 'BluOS',
};

export function DeviceList({ app, devices }: { app: App; devices: DeviceSearch }) {
  const p = app.player;
  const { device } = useStore(p.state);
  const choose = (d: OutputDevice) => {
    p.moveToDevice(d).catch((error) => report(app, error));
  };
  const failed = Object.keys(devices.errors);
  if (devices.list === null && !devices.searching) return null;
  return (
    <section class="device-section" aria-label={t('output_devices')}>
      <h3>{t('output_devices')}</h3>
      <ul class="speaker-list">
        {(devices.list ?? []).map((d) => (
          <li key={d.uid}>
            <button class={`track-main${device?.uid === d.uid ? ' playing' : ''}`}
              aria-pressed={device?.uid === d.uid} onClick={() => choose(d)}>
              <span class="track-title">{d.name}</span>
              <span class="track-artist">{[KIND_LABELS[d.kind] ?? d.kind, d.model].filter(Boolean).join(' · ')}</span>
            </button>
          </li>
        ))}
      </ul>
      {devices.searching && <p class="empty">{t('output_devices_searching')}</p>}
      {!devices.searching && devices.list?.length === 0 && <p class="empty">{t('output_devices_none')}</p>}
      {failed.length > 0 && (
        <p class="empty">{t('output_devices_failed', { families: failed.map((f) => KIND_LABELS[f] ?? f).join(', ') })}</p>
      )}
    </section>
  );
}
