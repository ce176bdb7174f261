// The settings page: music folders, language, library display, retro conversions and their
// cache, covers and lyrics, the equaliser, the mini player, instances, backup and restore, plays
// and playlist files, the debug log and remote access. A phone sees what it may change.

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { report, toast, type App } from './context';
import { applyEqualizer, EQ_FREQUENCIES, EQ_LIMIT, normalizeEqualizer, type EqualizerSetting } from './equalizer';
import { formatDuration, lang, t, tn } from './i18n';
import { QrCode } from './qr';
import { addMusicFolder, patchSettings, ScanButton } from './folder_setup';
import { useStore } from './store';
import type { RemoteTransport } from './transport';
import type { Settings } from './types';

// The language a phone chose for its own pages, kept in the page.
export const PHONE_LANG = 'corvane.lang';

interface CacheInfo { legacy_mb: number; hd_mb: number; limit_mb: number; sizes: number[]; removed?: number }
interface DebugState { enabled: boolean; lines: string[] }
interface RemoteDevice { id: string; name: string; created?: number; last_seen?: number }
interface RemoteStatus { enabled: boolean; running: boolean; port: number; addresses: string[]; devices: RemoteDevice[]; error: string }
interface Staged { folders: string[]; covers: number; created: number | null; path: string | null }

// Calls a function; a failure is shown and gives null.
async function attempt<T>(app: App, name: string, ...args: unknown[]): Promise<T | null> {
  try {
    return await app.transport.call<T>(name, ...args);
  } catch (error) {
    report(app, error);
    return null;
  }
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return <section class="settings-group"><h2>{title}</h2>{children}</section>;
}

function Switch({ label, checked, onChange, hint }: { label: string; checked: boolean; onChange: (on: boolean) => void; hint?: string }) {
  return (
    <div class="setting">
      <label><input type="checkbox" checked={checked} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} /> {label}</label>
      {hint && <p class="sub">{hint}</p>}
    </div>
  );
}

function Choice({ label, value, options, onChange }: { label: string; value: string; options: [string, string][]; onChange: (value: string) => void }) {
  return (
    <div class="setting">
      <label>{label}{' '}
        <select aria-label={label} value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
          {options.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
        </select>
      </label>
    </div>
  );
}

function formatDate(seconds: number | null | undefined): string {
  if (!seconds) return '–';
  return new Date(seconds * 1000).toLocaleString(lang() === 'fr' ? 'fr-FR' : 'en-US');
}

export function SettingsView({ app }: { app: App }) {
  const { init } = useStore(app.ui);
  const settings: Settings = init?.settings ?? {};
  const computer = !app.transport.remote;
  const save = async (name: string, key: string, value: unknown, ...args: unknown[]) => {
    const result = await attempt<Record<string, unknown>>(app, name, ...(args.length ? args : [value]));
    if (result !== null) patchSettings(app, { [key]: value });
    return result;
  };
  return (
    <section class="settings">
      <header class="view-head"><h1>{t('settings')}</h1></header>
      <FoldersSection app={app} settings={settings} />
      <LanguageSection app={app} settings={settings} />
      {computer && <DisplaySection app={app} settings={settings} save={save} />}
      {computer && <RetroSection app={app} settings={settings} save={save} />}
      {computer && <CoversSection app={app} settings={settings} save={save} />}
      {computer && <EqualizerSection app={app} settings={settings} />}
      {computer && <WindowSection app={app} settings={settings} save={save} />}
      {computer && <RemoteSection app={app} />}
      {computer && <BackupSection app={app} />}
      {computer && <FilesSection app={app} />}
      {computer && <DebugSection app={app} settings={settings} save={save} />}
      {!computer && <PhoneSection app={app} />}
      <p class="sub version">{t('version', { version: init?.version ?? '' })}</p>
    </section>
  );
}

type Save = (name: string, key: string, value: unknown, ...args: unknown[]) => Promise<Record<string, unknown> | null>;
interface Props { app: App; settings: Settings; save: Save }

function FoldersSection({ app, settings }: { app: App; settings: Settings }) {
  const [folders, setFolders] = useState<string[]>(Array.isArray(settings.music_folders) ? settings.music_folders : []);
  if (app.transport.remote) return <Section title={t('music_folders')}><p class="sub">{t('folders_phone')}</p></Section>;
  const remove = async (folder: string) => {
    if (!window.confirm(t('remove_folder_confirm', { folder }))) return;
    const result = await attempt<{ folders: string[] }>(app, 'remove_folder', folder);
    if (result) {
      setFolders(result.folders);
      patchSettings(app, { music_folders: result.folders });
    }
  };
  return (
    <Section title={t('music_folders')}>
      <ul class="folder-settings">
        {folders.map((f) => (
          <li key={f}><span>{f}</span>
            <button onClick={() => remove(f)} aria-label={`${t('remove')} ${f}`}>{t('remove')}</button></li>
        ))}
      </ul>
      <div class="play-buttons">
        {app.transport.has('choose_folder') && (
          <button class="primary" onClick={async () => { const added = await addMusicFolder(app); if (added) setFolders(added); }}>
            + {t('add_folder')}</button>
        )}
        <ScanButton app={app} />
      </div>
    </Section>
  );
}

function LanguageSection({ app, settings }: { app: App; settings: Settings }) {
  const computer = !app.transport.remote;
  const value = computer ? String(settings.language ?? 'auto') : localStorage.getItem(PHONE_LANG) ?? 'auto';
  const change = async (setting: string) => {
    if (computer) {
      if (await attempt(app, 'set_language', setting) === null) return;
    } else if (setting === 'auto') {
      localStorage.removeItem(PHONE_LANG);
    } else {
      localStorage.setItem(PHONE_LANG, setting);
    }
    location.reload();
  };
  return (
    <Section title={t('language')}>
      <Choice label={t('language')} value={value} onChange={change}
        options={[['auto', computer ? t('language_auto') : t('language_phone_auto')], ['fr', 'Français'], ['en', 'English']]} />
    </Section>
  );
}

// The language of a phone's pages: its own choice, else the computer's.
export function phoneLanguage(computerLang: string): string {
  const own = localStorage.getItem(PHONE_LANG);
  return own === 'fr' || own === 'en' ? own : computerLang;
}

function DisplaySection({ app, settings, save }: Props) {
  const { init } = useStore(app.ui);
  const [junk, setJunk] = useState<number | undefined>(init?.junk);
  const [dups, setDups] = useState<number | undefined>(init?.dups);
  return (
    <Section title={t('display')}>
      <Switch label={t('hide_strays')} checked={settings.hide_legacy_in_music_folders !== false}
        hint={`${t('strays_explained')}${junk !== undefined ? ' ' + tn('strays_count', junk) : ''}`}
        onChange={async (on) => {
          const result = await save('set_hide_junk', 'hide_legacy_in_music_folders', on);
          if (result) setJunk(Number(result.hidden));
        }} />
      <Switch label={t('hide_duplicates')} checked={settings.hide_duplicates !== false}
        hint={`${t('duplicates_explained')}${dups !== undefined ? ' ' + tn('duplicates_count', dups) : ''}`}
        onChange={async (on) => {
          const result = await save('set_hide_duplicates', 'hide_duplicates', on);
          if (result) setDups(Number(result.hidden));
        }} />
    </Section>
  );
}

function RetroSection({ app, settings, save }: Props) {
  const [cache, setCache] = useState<CacheInfo | null>(null);
  useEffect(() => { void attempt<CacheInfo>(app, 'cache_info').then(setCache); }, []);
  const option = (key: string, value: unknown) => save('set_legacy_option', key, value, key, value);
  const loops = Array.from({ length: 10 }, (_, i) => [String(i + 1), String(i + 1)] as [string, string]);
  return (
    <Section title={t('retro')}>
      <Choice label={t('retro_clock')} value={String(settings.legacy_clock ?? 'pal')} onChange={(v) => option('legacy_clock', v)}
        options={[['auto', t('auto')], ['pal', 'PAL'], ['ntsc', 'NTSC']]} />
      <Choice label={t('amiga_led')} value={String(settings.amiga_led ?? 'auto')} onChange={(v) => option('amiga_led', v)}
        options={[['auto', t('auto')], ['on', t('on')], ['off', t('off')]]} />
      <Switch label={t('amiga_reverse')} checked={settings.amiga_reverse === true} onChange={(on) => option('amiga_reverse', on)} />
      <Switch label={t('retro_3d')} checked={settings.legacy_3d === true} onChange={(on) => option('legacy_3d', on)} />
      <Choice label={t('retro_loops')} value={String(settings.legacy_loops ?? 1)} onChange={(v) => option('legacy_loops', Number(v))} options={loops} />
      {cache && (
        <>
          <Choice label={t('cache_limit')} value={String(cache.limit_mb)} options={cache.sizes.map((s) => [String(s), t('size_mb', { n: s })])}
            onChange={async (v) => { const info = await attempt<CacheInfo>(app, 'set_legacy_cache', Number(v)); if (info) setCache(info); }} />
          <p class="sub" data-testid="cache-usage">{t('cache_usage', { legacy: cache.legacy_mb, hd: cache.hd_mb })}</p>
          <button onClick={async () => {
            const info = await attempt<CacheInfo>(app, 'clear_legacy_cache');
            if (info) { setCache(info); toast(app, tn('cache_cleared', info.removed ?? 0)); }
          }}>{t('cache_clear')}</button>
        </>
      )}
    </Section>
  );
}

function CoversSection({ app, settings, save }: Props) {
  return (
    <Section title={t('covers_lyrics')}>
      <Switch label={t('online_covers')} checked={settings.online_covers !== false} onChange={(on) => save('set_online_covers', 'online_covers', on)} />
      <Switch label={t('demo_covers')} checked={settings.demo_covers === true} hint={t('demo_covers_hint')}
        onChange={(on) => save('set_demo_covers', 'demo_covers', on)} />
      <Switch label={t('online_lyrics')} checked={settings.online_lyrics !== false} onChange={(on) => save('set_online_lyrics', 'online_lyrics', on)} />
      <button onClick={async () => { if (await attempt(app, 'rescan_covers') !== null) toast(app, t('covers_searching')); }}>
        {t('covers_search_again')}</button>
    </Section>
  );
}

function EqualizerSection({ app, settings }: { app: App; settings: Settings }) {
  const [eq, setEq] = useState<EqualizerSetting>(() => normalizeEqualizer(settings.equalizer));
  const change = (next: EqualizerSetting) => {
    setEq(next);
    applyEqualizer(app.player.audio, next);
    void attempt(app, 'set_equalizer', next.enabled, next.bands).then((r) => { if (r !== null) patchSettings(app, { equalizer: next }); });
  };
  return (
    <Section title={t('equalizer')}>
      <Switch label={t('equalizer_on')} checked={eq.enabled} onChange={(on) => change({ ...eq, enabled: on })} />
      <div class="equalizer">
        {EQ_FREQUENCIES.map((frequency, i) => (
          <label key={frequency}>
            <input type="range" min={-EQ_LIMIT} max={EQ_LIMIT} step={0.5} value={eq.bands[i]} disabled={!eq.enabled}
              aria-label={`${frequency} Hz`}
              onChange={(e) => change({ ...eq, bands: eq.bands.map((b, j) => (j === i ? Number((e.target as HTMLInputElement).value) : b)) })} />
            <span>{frequency >= 1000 ? `${frequency / 1000} kHz` : `${frequency} Hz`}</span>
          </label>
        ))}
      </div>
    </Section>
  );
}

function WindowSection({ app, settings, save }: Props) {
  const instances = Array.from({ length: 5 }, (_, i) => [String(i + 1), String(i + 1)] as [string, string]);
  return (
    <Section title={t('window_section')}>
      {app.transport.has('set_mini') && (
        <button onClick={async () => { if (await attempt(app, 'set_mini', true)) app.ui.set({ mini: true }); }}>{t('mini_player')}</button>
      )}
      <Switch label={t('mini_visualizer')} checked={settings.mini_visualizer !== false}
        onChange={(on) => save('set_mini_visualizer', 'mini_visualizer', on)} />
      <Choice label={t('max_instances')} value={String(settings.max_instances ?? 1)} options={instances}
        onChange={(v) => save('set_max_instances', 'max_instances', Number(v))} />
      <p class="sub">{t('max_instances_hint')}</p>
    </Section>
  );
}

// How often the paired devices are read again while a code waits for a phone.
const PAIRING_POLL_MS = 2000;

// The phone's server: the switch (saved as it really is), its port, a pairing code with its QR
// code and the time it has left, and the paired devices, read again while a code is shown so that
// a phone that pairs shows at once and its used code goes.
function RemoteSection({ app }: { app: App }) {
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [code, setCode] = useState<{ code: string; until: number } | null>(null);
  const [now, setNow] = useState(Date.now());
  const [port, setPort] = useState('');
  const [expired, setExpired] = useState(false);
  const load = async () => {
    const next = await attempt<RemoteStatus>(app, 'remote_status');
    if (next) {
      setStatus(next);
      patchSettings(app, { remote_enabled: next.enabled });
    }
    return next;
  };
  useEffect(() => {
    void load().then((s) => s && setPort(String(s.port)));
  }, []);
  // While a code is shown: its countdown, and the devices read again until a new one pairs.
  useEffect(() => {
    if (!code || !status) return;
    const known = status.devices.length;
    let stopped = false;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    const poll = setInterval(async () => {
      const next = await app.transport.call<RemoteStatus>('remote_status').catch(() => null);
      if (stopped || !next) return;
      setStatus(next);
      if (next.devices.length > known) {
        setCode(null);
        toast(app, t('remote_paired', { name: next.devices[next.devices.length - 1].name }));
      }
    }, PAIRING_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(tick);
      clearInterval(poll);
    };
  }, [code]);
  useEffect(() => {
    if (code && now >= code.until) {
      setCode(null);
      setExpired(true);
    }
  }, [now, code]);
  if (!status) return null;
  const toggle = async (on: boolean) => {
    const next = await attempt<RemoteStatus>(app, 'set_remote', on);
    // A start that failed leaves the setting on (the next launch tries again) with its reason
    // shown below the switch: what is shown is read back.
    if (next) {
      setStatus(next);
      patchSettings(app, { remote_enabled: next.enabled });
    } else await load();
    if (!on || !next) setCode(null);
  };
  const savePort = async (event: Event) => {
    event.preventDefault();
    const next = await attempt<RemoteStatus>(app, 'set_remote_port', Number(port));
    if (next) {
      setStatus(next);
      setPort(String(next.port));
      toast(app, t('remote_port_saved', { port: next.port }));
    }
  };
  const newCode = async () => {
    const result = await attempt<{ code: string; expires_in: number }>(app, 'remote_new_code');
    if (result) {
      setExpired(false);
      setNow(Date.now());
      setCode({ code: result.code, until: Date.now() + (result.expires_in ?? 600) * 1000 });
    }
  };
  const revoke = async (device: RemoteDevice) => {
    if (!window.confirm(t('remote_revoke_confirm', { name: device.name }))) return;
    const next = await attempt<RemoteStatus>(app, 'remote_revoke', device.id);
    if (next) setStatus(next);
  };
  const address = status.addresses[0] ? `http://${status.addresses[0]}:${status.port}/` : null;
  const left = code ? Math.max(0, Math.ceil((code.until - now) / 1000)) : 0;
  return (
    <Section title={t('remote')}>
      <Switch label={t('remote_on')} checked={status.enabled} onChange={toggle} />
      {status.error && <p class="error" role="alert">{status.error}</p>}
      {app.transport.has('set_remote_port') && (
        <form class="remote-port" onSubmit={savePort}>
          <label>{t('remote_port')}
            <input type="number" inputMode="numeric" min={1} max={65535} value={port}
              onInput={(e) => setPort((e.target as HTMLInputElement).value)} />
          </label>
          <button type="submit" disabled={port === String(status.port)}>{t('apply')}</button>
        </form>
      )}
      {status.running && (
        <>
          <p>{t('remote_addresses')}</p>
          <ul class="remote-addresses">{status.addresses.map((a) => <li key={a}><code>{`http://${a}:${status.port}`}</code></li>)}</ul>
          <button class="primary" onClick={newCode}>{t('remote_new_code')}</button>
          {code && (
            <div class="pairing-box" data-testid="pairing-box">
              {address && <QrCode text={`${address}#code=${code.code}`} label={t('remote_qr')} />}
              <div>
                <p class="pairing-code" aria-label={t('pair_code')}>{code.code}</p>
                <p class="sub" role="timer" aria-live="off">{t('remote_code_left', { time: formatDuration(left) })}</p>
                <p class="sub">{t('remote_qr_hint')}</p>
              </div>
            </div>
          )}
          {expired && <p class="sub" role="status">{t('remote_code_expired')}</p>}
        </>
      )}
      <h3>{t('remote_devices')}</h3>
      {status.devices.length === 0 ? <p class="sub">{t('remote_no_device')}</p> : (
        <ul class="folder-settings" data-testid="remote-devices">
          {status.devices.map((d) => (
            <li key={d.id}><span>{d.name} <span class="sub">{t('remote_last_seen', { when: formatDate(d.last_seen) })}</span></span>
              <button onClick={() => revoke(d)}>{t('remote_revoke')}</button></li>
          ))}
        </ul>
      )}
    </Section>
  );
}

function BackupSection({ app }: { app: App }) {
  const [staged, setStaged] = useState<Staged | null>(null);
  const exportBackup = async () => {
    const result = await attempt<{ path: string | null; covers: number; size: number }>(app, 'export_backup');
    if (result?.path) toast(app, t('backup_written', { path: result.path, covers: result.covers }));
  };
  const importBackup = async () => {
    const result = await attempt<Staged>(app, 'import_backup');
    if (result?.path) setStaged(result);
  };
  return (
    <Section title={t('backup')}>
      <p class="sub">{t('backup_hint')}</p>
      <div class="play-buttons">
        <button onClick={exportBackup}>{t('backup_export')}</button>
        <button onClick={importBackup}>{t('backup_import')}</button>
      </div>
      {staged && (
        <div class="staged" role="status">
          <p>{t('backup_staged', { created: formatDate(staged.created), covers: staged.covers })}</p>
          {staged.folders.length > 0 && <ul>{staged.folders.map((f) => <li key={f}>{f}</li>)}</ul>}
          <div class="play-buttons">
            <button class="primary" onClick={() => attempt(app, 'restart')}>{t('restart_now')}</button>
            <button onClick={async () => { if (await attempt(app, 'cancel_import') !== null) setStaged(null); }}>{t('backup_cancel')}</button>
          </div>
        </div>
      )}
    </Section>
  );
}

function FilesSection({ app }: { app: App }) {
  const { playlists } = useStore(app.ui);
  const [chosen, setChosen] = useState<string>('');
  const exportPlays = async () => {
    const result = await attempt<{ path: string | null; count: number }>(app, 'export_plays');
    if (result?.path) toast(app, tn('plays_written', result.count));
  };
  const importPlays = async () => {
    const result = await attempt<{ path: string | null; read: number; updated: number }>(app, 'import_plays');
    if (result?.path) toast(app, t('plays_merged', { read: result.read, updated: result.updated }));
  };
  const importPlaylist = async () => {
    const result = await attempt<{ id: number | null; found: number; missing: number }>(app, 'import_playlist');
    if (result?.id) toast(app, t('playlist_imported', { found: result.found, missing: result.missing }));
  };
  const exportPlaylist = async () => {
    if (!chosen) return;
    const result = await attempt<{ path: string | null }>(app, 'export_playlist', Number(chosen));
    if (result?.path) toast(app, t('file_written', { path: result.path }));
  };
  return (
    <Section title={t('exchange')}>
      <div class="play-buttons">
        <button onClick={exportPlays}>{t('plays_export')}</button>
        <button onClick={importPlays}>{t('plays_import')}</button>
      </div>
      <p class="sub">{t('plays_hint')}</p>
      <div class="play-buttons">
        <button onClick={importPlaylist}>{t('playlist_import')}</button>
        <select aria-label={t('playlists')} value={chosen} onChange={(e) => setChosen((e.target as HTMLSelectElement).value)}>
          <option value="">{t('playlist_choose')}</option>
          {playlists.map((p) => <option key={p.id} value={String(p.id)}>{p.name}</option>)}
        </select>
        <button disabled={!chosen} onClick={exportPlaylist}>{t('playlist_export')}</button>
      </div>
    </Section>
  );
}

function DebugSection({ app, settings, save }: Props) {
  const [state, setState] = useState<DebugState | null>(null);
  useEffect(() => { void attempt<DebugState>(app, 'debug_tail', 20).then(setState); }, []);
  const elite = settings.elite === true;
  return (
    <Section title={t('debug')}>
      <Switch label={t('elite')} checked={elite} hint={t('elite_hint')} onChange={async (on) => {
        if (await save('set_elite', 'elite', on) !== null && !on) {
          patchSettings(app, { debug_log: false });
          setState(await attempt<DebugState>(app, 'debug_tail', 20));
        }
      }} />
      <Switch label={t('debug_log')} checked={state?.enabled ?? false} hint={t('debug_hint')} onChange={async (on) => {
        const next = await attempt<DebugState>(app, 'set_debug_log', on);
        if (next) { setState(next); patchSettings(app, { debug_log: on }); }
      }} />
      <div class="play-buttons">
        <button onClick={async () => setState(await attempt<DebugState>(app, 'debug_tail', 20))}>{t('debug_refresh')}</button>
        <button onClick={async () => {
          const result = await attempt<{ path: string | null }>(app, 'export_debug_log');
          if (result?.path) toast(app, t('file_written', { path: result.path }));
        }}>{t('debug_export')}</button>
      </div>
      {state && state.lines.length > 0 && <pre class="debug-lines">{state.lines.join('\n')}</pre>}
    </Section>
  );
}

function PhoneSection({ app }: { app: App }) {
  const remote = app.transport as RemoteTransport;
  return (
    <Section title={t('remote')}>
      <p class="sub">{t('phone_settings')}</p>
      <button onClick={() => {
        if (!window.confirm(t('forget_device_confirm'))) return;
        remote.forget();
        location.reload();
      }}>{t('forget_device')}</button>
    </Section>
  );
}

