// The speaker picker of the player bar: this device, a Sonos group or another network device, and
// for the chosen group its rooms, their volumes and their tone.

import { useEffect, useState } from 'preact/hooks';
import { report, type App } from './context';
import { DeviceList, useDevices } from './device_list';
import { t } from './i18n';
import type { SonosEq, SonosRoom, SonosVolumes, SonosZone } from './sonos';
import { useStore } from './store';

export function SpeakerPanel({ app, onClose }: { app: App; onClose: () => void }) {
  const p = app.player;
  const { output, device } = useStore(p.state);
  const [zones, setZones] = useState<SonosZone[] | null>(null);
  const [searching, setSearching] = useState(false);
  const devices = useDevices(app);

  const search = async () => {
    setSearching(true);
    void devices.search();
    try {
      const result = await app.transport.call<{ zones: SonosZone[] }>('sonos_discover');
      setZones(result.zones);
    } catch (error) {
      report(app, error);
    } finally {
      setSearching(false);
    }
  };
  useEffect(() => {
    void search();
  }, []);

  const { init } = useStore(app.ui);
  const elite = !app.transport.remote && init?.settings?.elite === true;
  const choose = (zone: SonosZone | null) => {
    (zone ? p.moveTo(zone) : p.moveToComputer()).catch((error) => report(app, error));
    // The video window's sound follows the chosen group.
    if (elite) app.transport.call('youtube_set_output', zone?.uid ?? null).catch((error) => report(app, error));
  };
  const openVideo = () => {
    app.transport.call('youtube_open', output?.uid ?? null).catch((error) => report(app, error));
  };

  return (
    <aside class="speaker-panel queue-panel" aria-label={t('speakers')}
      onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header>
        <h2>{t('speakers')}</h2>
        <button onClick={() => void search()} disabled={searching}>{t('sonos_search')}</button>
        {elite && <button onClick={openVideo} title={t('video_open_hint')}>{t('video_open')}</button>}
        <button class="icon" aria-label={t('close')} onClick={onClose}>✕</button>
      </header>
      <ul class="speaker-list">
        <li>
          <button class={`track-main${output === null && device === null ? ' playing' : ''}`}
            aria-pressed={output === null && device === null}
            onClick={() => choose(null)}>
            <span class="track-title">{t('output_here')}</span>
          </button>
        </li>
        {(zones ?? []).map((zone) => (
          <li key={zone.uid}>
            <button class={`track-main${output?.uid === zone.uid ? ' playing' : ''}`}
              aria-pressed={output?.uid === zone.uid} onClick={() => choose(zone)}>
              <span class="track-title">{zone.name}</span>
              <span class="track-artist">{zone.members.join(', ')}</span>
            </button>
          </li>
        ))}
      </ul>
      {searching && <p class="empty">{t('sonos_searching')}</p>}
      {!searching && zones !== null && zones.length === 0 && <p class="empty">{t('sonos_none')}</p>}
      <DeviceList app={app} devices={devices} />
      {output && <GroupSettings app={app} zone={output} onRegrouped={setZones} />}
    </aside>
  );
}

// The chosen group: which rooms belong to it, each room's volume and tone.
function GroupSettings({ app, zone, onRegrouped }: {
  app: App; zone: SonosZone; onRegrouped: (zones: SonosZone[]) => void;
}) {
  const [rooms, setRooms] = useState<SonosRoom[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [volumes, setVolumes] = useState<SonosVolumes | null>(null);
  const [eq, setEq] = useState<SonosEq | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [players, vols, tone] = await Promise.all([
          app.transport.call<{ players: SonosRoom[] }>('sonos_players'),
          app.transport.call<SonosVolumes>('sonos_volumes', zone.uid),
          app.transport.call<SonosEq>('sonos_eq', zone.uid),
        ]);
        if (!live) return;
        setRooms(players.players);
        setChosen(new Set(players.players.filter((r) => r.group === zone.uid).map((r) => r.uid)));
        setVolumes(vols);
        setEq(tone);
      } catch (error) {
        if (live) report(app, error);
      }
    })();
    return () => {
      live = false;
    };
  }, [zone.uid, version]);

  const regroup = async () => {
    try {
      const result = await app.transport.call<{ zones: SonosZone[] }>('sonos_set_group', zone.uid, [...chosen]);
      onRegrouped(result.zones);
      setVersion(version + 1);
    } catch (error) {
      report(app, error);
    }
  };
  const call = (name: string, ...args: unknown[]) => {
    app.transport.call(name, ...args).catch((error) => report(app, error));
  };
  const toggle = (uid: string) => {
    const next = new Set(chosen);
    if (next.has(uid)) next.delete(uid);
    else next.add(uid);
    setChosen(next);
  };

  return (
    <div class="group-settings">
      <h3>{t('sonos_rooms')}</h3>
      <ul class="room-list">
        {rooms.map((room) => (
          <li key={room.uid}>
            <label>
              <input type="checkbox" checked={chosen.has(room.uid) || room.uid === zone.uid}
                disabled={room.uid === zone.uid} onChange={() => toggle(room.uid)} />
              {room.name}
            </label>
          </li>
        ))}
      </ul>
      <button onClick={() => void regroup()}>{t('sonos_apply_group')}</button>
      {volumes && (
        <>
          <h3>{t('sonos_volumes')}</h3>
          {volumes.members.map((m) => (
            <label class="room-volume" key={m.uid}>
              <span>{m.name}</span>
              <input type="range" min={0} max={100} step={1} value={m.volume} aria-label={`${t('volume')} ${m.name}`}
                onChange={(e) => call('sonos_set_member_volume', m.uid, Number((e.target as HTMLInputElement).value))} />
            </label>
          ))}
        </>
      )}
      {eq && (
        <>
          <h3>{t('sonos_tone')}</h3>
          {eq.members.map((m) => (
            <fieldset class="room-tone" key={m.uid}>
              <legend>{m.name}</legend>
              <label>{t('sonos_bass')}
                <input type="range" min={-10} max={10} step={1} value={m.bass}
                  onChange={(e) => call('sonos_set_eq', m.uid, 'bass', Number((e.target as HTMLInputElement).value))} />
              </label>
              <label>{t('sonos_treble')}
                <input type="range" min={-10} max={10} step={1} value={m.treble}
                  onChange={(e) => call('sonos_set_eq', m.uid, 'treble', Number((e.target as HTMLInputElement).value))} />
              </label>
              <label>
                <input type="checkbox" checked={m.loudness}
                  onChange={(e) => call('sonos_set_eq', m.uid, 'loudness', (e.target as HTMLInputElement).checked)} />
                {t('sonos_loudness')}
              </label>
            </fieldset>
          ))}
        </>
      )}
    </div>
  );
}
