// The other network devices in the speaker picker (DLNA renderers, MusicCast, LinkPlay, HEOS,
// BluOS, Chromecast, AirPlay): found by their own search, chosen like a Sonos group, each shown
// with its family.

import { useState } from 'preact/hooks';
import { report, type App } from './context';
import type { OutputDevice } from './devices';
import { t } from './i18n';
import { useStore } from './store';
import { ApiError } from './transport';

export interface DeviceSearch {
  list: OutputDevice[] | null;
  // The families whose search failed; what failed is the program's message, kept for the log.
  failed: string[];
  searching: boolean;
  search: () => Promise<void>;
  // The list as a regrouping left it.
  replace: (list: OutputDevice[]) => void;
}

export function useDevices(app: App): DeviceSearch {
  const [list, setList] = useState<OutputDevice[] | null>(null);
  const [failed, setFailed] = useState<string[]>([]);
  const [searching, setSearching] = useState(false);
  const search = async () => {
    if (!app.transport.has('outputs_discover')) return;
    setSearching(true);
    try {
      const result = await app.transport.call<{ devices: OutputDevice[]; errors: Record<string, string> }>(
        'outputs_discover');
      setList(result.devices);
      setFailed(Object.keys(result.errors ?? {}));
    } catch (error) {
      // A search the program could not make is said plainly by the panel, not as a raw message.
      if (error instanceof ApiError) {
        setList([]);
        setFailed(Object.keys(KIND_LABELS));
      } else report(app, error);
    } finally {
      setSearching(false);
    }
  };
  return { list, failed, searching, search, replace: setList };
}

// Every family of devices, by the kind the program gives them.
export const KIND_LABELS: Record<string, string> = {
  chromecast: 'Chromecast', dlna: 'DLNA', airplay: 'AirPlay', heos: 'HEOS', bluos: 'BluOS', musiccast: 'MusicCast',
  linkplay: 'LinkPlay',
};

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export function DeviceList({ app, devices }: { app: App; devices: DeviceSearch }) {
  const p = app.player;
  const { device } = useStore(p.state);
  const choose = (d: OutputDevice) => {
    p.moveToDevice(d).catch((error) => report(app, error));
  };
  if (!devices.list?.length) return null;
  return (
    <section class="device-section" aria-label={t('output_devices')}>
      <h3>{t('output_devices')}</h3>
      <ul class="speaker-list">
        {devices.list.map((d) => (
          <li key={d.uid}>
            <button class={`track-main${device?.uid === d.uid ? ' playing' : ''}`} data-kind={d.kind}
              aria-pressed={device?.uid === d.uid} onClick={() => choose(d)}>
              <span class="track-title">{d.name}</span>
              <span class="track-artist">
                <span class="kind-badge">{kindLabel(d.kind)}</span>
                {[d.model, ...(d.members && d.members.length > 1 ? [d.members.join(', ')] : [])].filter(Boolean).join(' · ')}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
