// The first steps of a library: a music folder chosen and added, a scan started, and the page
// that says what to do when there is no folder yet; shared by the views and the settings.

import { report, toast, type App } from './context';
import { t } from './i18n';


// The folder dialog, then the folder added to the settings; gives the new list, or null when the
// user cancelled.
export async function addMusicFolder(app: App): Promise<string[] | null> {
  try {
    const { folder } = await app.transport.call<{ folder: string | null }>('choose_folder');
    if (!folder) return null;
    const result = await app.transport.call<{ folders: string[] }>('add_folder', folder);
    patchSettings(app, { music_folders: result.folders });
    return result.folders;
  } catch (error) {
    report(app, error);
    return null;
  }
}

async function startScan(app: App): Promise<void> {
  try {
    const { started } = await app.transport.call<{ started: boolean }>('scan');
    if (!started) toast(app, t('scan_running'));
    window.dispatchEvent(new Event('corvane-scan'));
  } catch (error) {
    report(app, error);
  }
}

export function patchSettings(app: App, patch: Record<string, unknown>): void {
  const init = app.ui.get().init;
  if (init) app.ui.set({ init: { ...init, settings: { ...init.settings, ...patch } } });
}

// Starts a scan; the shell polls its progress.
export function ScanButton({ app }: { app: App }) {
  if (!app.transport.has('scan')) return null;
  return <button onClick={() => startScan(app)}>⟳ {t('scan')}</button>;
}

export function NoFolder({ app }: { app: App }) {
  if (app.transport.remote) {
    return (
      <div class="welcome"><h1>{t('no_folder_title')}</h1><p>{t('no_folder_phone')}</p></div>
    );
  }
  return (
    <div class="welcome">
      <h1>{t('no_folder_title')}</h1>
      <p>{t('no_folder_text')}</p>
      <p>
        <button class="primary" onClick={async () => {
          // A first folder is scanned at once: that is what the user came for.
          if (await addMusicFolder(app)) await startScan(app);
        }}>+ {t('add_folder')}</button>
      </p>
    </div>
  );
}
