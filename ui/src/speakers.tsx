// The speaker picker of the player bar: this device, a Sonos group or another network device, and
// for the chosen group its rooms, their volumes and (on Sonos) their tone. With nothing found, it
// says so and what to check; a search that failed is said plainly, in the page's language.

import { useEffect, useRef, useState } from 'preact/hooks';
import { report, type App } from './context';
import { DeviceList, KIND_LABELS, useDevices } from './device_list';
import type { OutputDevice } from './devices';
import { t } from './i18n';
import type { SonosEq, SonosRoom, SonosVolumes, SonosZone } from './sonos';
import { useStore } from './store';
import { ApiError } from './transport';
import { useDialogKeys } from './focus';

export function SpeakerPanel({ app, onClose }: { app: App; onClose: () => void }) {
  const p = app.player;
  const { output, device } = useStore(p.state);
  const [zones, setZones] = useState<SonosZone[] | null>(null);
  const [sonosFailed, setSonosFailed] = useState(false);
  const [searching, setSearching] = useState(false);
  const devices = useDevices(app);
  const box = useRef<HTMLElement>(null);
  useDialogKeys(box, onClose, false);

  const search = async () => {
    setSearching(true);
    void devices.search();
    try {
      const result = await app.transport.call<{ zones: SonosZone[] }>('sonos_discover');
      setZones(result.zones);
      setSonosFailed(false);
    } catch (error) {
      if (error instanceof ApiError) {
        setZones([]);
        setSonosFailed(true);
      } else report(app, error);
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
  const busy = searching || devices.searching;
  const none = !busy && zones !== null && zones.length === 0 && !devices.list?.length;
  const failed = [...(sonosFailed ? ['Sonos'] : []), ...devices.failed.map((f) => KIND_LABELS[f] ?? f)];
  // The device as the last search or regrouping listed it, or as it was chosen.
  const chosenDevice = device && (devices.list?.find((d) => d.uid === device.uid) ?? device);

  return (
    <aside class="speaker-panel queue-panel" aria-label={t('speakers')} ref={box} tabIndex={-1}>
      <header>
        <h2>{t('speakers')}</h2>
        <button onClick={() => void search()} disabled={busy}>{t('speakers_refresh')}</button>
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
            <button class={`track-main${output?.uid === zone.uid ? ' playing' : ''}`} data-kind="sonos"
              aria-pressed={output?.uid === zone.uid} onClick={() => choose(zone)}>
              <span class="track-title">{zone.name}</span>
              <span class="track-artist"><span class="kind-badge">Sonos</span>{zone.members.join(', ')}</span>
            </button>
          </li>
        ))}
      </ul>
      <DeviceList app={app} devices={devices} />
      <div aria-live="polite">
        {busy && <p class="empty">{t('sonos_searching')}</p>}
        {none && (
          <div class="speakers-empty" data-testid="speakers-empty">
            <p class="speakers-empty-title">{t('speakers_none')}</p>
            <ul>
              <li>{t('speakers_check_on')}</li>
              <li>{t('speakers_check_network')}</li>
              <li>{t('speakers_check_firewall')}</li>
            </ul>
            <p class="sub">{t('speakers_families', { families: ['Sonos', ...Object.values(KIND_LABELS)].join(', ') })}</p>
          </div>
        )}
        {!busy && failed.length > 0 && (
          <p class="speakers-failed" role="status">{t('speakers_search_failed', { families: failed.join(', ') })}</p>
        )}
      </div>
      {output && <GroupSettings app={app} key={output.uid} group={sonosGroup(app, output, setZones)} />}
      {chosenDevice?.groups && (
        <GroupSettings app={app} key={chosenDevice.uid} group={deviceGroup(app, chosenDevice, devices.replace)} />
      )}
    </aside>
  );
}

// What the group settings ask of a family that groups its players.
interface GroupAccess {
  // The group's own player (its coordinator or leader), which cannot leave it.
  leader: string;
  players: () => Promise<SonosRoom[]>;
  volumes: () => Promise<SonosVolumes>;
  setGroup: (members: string[]) => Promise<void>;
  setMemberVolume: (member: string, volume: number) => Promise<unknown>;
  eq: (() => Promise<SonosEq>) | null;
}

function sonosGroup(app: App, zone: SonosZone, onRegrouped: (zones: SonosZone[]) => void): GroupAccess {
  const call = app.transport.call.bind(app.transport);
  return {
    leader: zone.uid,
    players: async () => (await call<{ players: SonosRoom[] }>('sonos_players')).players,
    volumes: () => call<SonosVolumes>('sonos_volumes', zone.uid),
    setGroup: async (members) => onRegrouped((await call<{ zones: SonosZone[] }>('sonos_set_group', zone.uid, members)).zones),
    setMemberVolume: (member, volume) => call('sonos_set_member_volume', member, volume),
    eq: () => call<SonosEq>('sonos_eq', zone.uid),
  };
}

function deviceGroup(app: App, device: OutputDevice, onRegrouped: (devices: OutputDevice[]) => void): GroupAccess {
  const call = app.transport.call.bind(app.transport);
  return {
    leader: device.uid,
    players: async () => (await call<{ players: SonosRoom[] }>('output_players', device.uid)).players,
    volumes: () => call<SonosVolumes>('output_volumes', device.uid),
    setGroup: async (members) => onRegrouped((await call<{ devices: OutputDevice[] }>('output_set_group', device.uid, members)).devices),
    setMemberVolume: (member, volume) => call('output_set_member_volume', device.uid, member, volume),
    eq: null,
  };
}

// The chosen group: which rooms belong to it, each room's volume and, where the family has it,
// each room's tone.
function GroupSettings({ app, group }: { app: App; group: GroupAccess }) {
  const [rooms, setRooms] = useState<SonosRoom[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [volumes, setVolumes] = useState<SonosVolumes | null>(null);
  const [eq, setEq] = useState<SonosEq | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [players, vols, tone] = await Promise.all([group.players(), group.volumes(), group.eq?.() ?? null]);
        if (!live) return;
        setRooms(players);
        setChosen(new Set(players.filter((r) => r.group === group.leader).map((r) => r.uid)));
        setVolumes(vols);
        setEq(tone);
      } catch (error) {
        if (live) report(app, error);
      }
    })();
    return () => {
      live = false;
    };
  }, [group.leader, version]);

  const regroup = async () => {
    try {
      await group.setGroup([...chosen]);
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
              <input type="checkbox" checked={chosen.has(room.uid) || room.uid === group.leader}
                disabled={room.uid === group.leader} onChange={() => toggle(room.uid)} />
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
              <input type="range" min={0} max={100} step={1} value={m.volume} aria-label={t('volume_of', { name: m.name })}
                onChange={(e) => {
                  group.setMemberVolume(m.uid, Number((e.target as HTMLInputElement).value)).catch((error) => report(app, error));
                }} />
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
