// What every view of the page shares: the transport, the player, the start-up data, the scope
// filters, the toasts and the refresh counter bumped when a scan ends.

import { useEffect, useState } from 'preact/hooks';
import type { EarlyCalls } from './early';
import { t } from './i18n';
import type { Player } from './player';
import { Store, useSelect } from './store';
import { NotPairedError, OfflineError, type Transport } from './transport';
import type { InitResult, OpenMenu, PlaylistEntry, ScopeName } from './types';

export interface Toast {
  id: number;
  text: string;
  error: boolean;
}

export interface UiState {
  init: InitResult | null;
  refresh: number; // bumped when the library changed (scan ended, playlist edited)
  scope: ScopeName;
  codec: string | null;
  genres: string[];
  years: string[];
  query: string;
  toasts: Toast[];
  playlists: PlaylistEntry[];
  unpaired: boolean;
  // The actions menu open, if any; the track whose information sheet is open, if any.
  menu: OpenMenu | null;
  info: number | null;
  // The last call could not reach the computer: the banner offers to try again.
  offline: boolean;
  // The queue panel (a sheet on a phone) is open.
  queueOpen: boolean;
  // A scan of the music folders is running: the views fill as it goes.
  scanning: boolean;
  // The window is the small mini player: the player bar offers the way back.
  mini: boolean;
}

export interface App {
  transport: Transport;
  early: EarlyCalls;
  player: Player;
  ui: Store<UiState>;
}

let nextToast = 1;

export function toast(app: App, text: string, error = false): void {
  const id = nextToast++;
  app.ui.set({ toasts: [...app.ui.get().toasts, { id, text, error }] });
  setTimeout(() => app.ui.set({ toasts: app.ui.get().toasts.filter((x) => x.id !== id) }), error ? 6000 : 3000);
}

// Shows a failed call in a toast; a lost pairing sends the phone back to the pairing screen.
export function report(app: App, error: unknown): void {
  if (error instanceof NotPairedError) {
    app.ui.set({ unpaired: true });
    return;
  }
  if (error instanceof OfflineError) {
    if (!app.ui.get().offline) app.ui.set({ offline: true });
    return;
  }
  const message = error instanceof Error ? error.message : String(error);
  toast(app, message || t('error_network'), true);
}

// The computer answered: the offline banner, if shown, goes.
export function answered(app: App): void {
  if (app.ui.get().offline) app.ui.set({ offline: false });
}

export function bump(app: App): void {
  app.ui.set({ refresh: app.ui.get().refresh + 1 });
}

// The scope argument of the browsing functions: a tab, a format, or a record with the genre
// and year choices.
export function scopeArg(state: Pick<UiState, 'scope' | 'codec' | 'genres' | 'years'>): unknown {
  let name: string = state.scope;
  if (state.codec) {
    const prefix = state.scope === 'consoles' ? 'gcodec:' : state.scope === 'music' ? 'mcodec:' : 'codec:';
    name = prefix + state.codec;
  }
  if (state.genres.length || state.years.length) {
    return { scope: name, genres: state.genres, years: state.years };
  }
  return name;
}

// The scope argument, re-rendering only when the scope changes (not at every status poll).
export function useScope(app: App): unknown {
  const key = useSelect(app.ui, (s) => JSON.stringify(scopeArg(s)));
  return JSON.parse(key);
}

export interface Loaded<T> {
  data: T | null;
  loading: boolean;
  error: string | null;
}

// Calls a bridge function when its arguments or the refresh counter change. A refresh keeps the
// data on screen while the new one loads; new arguments never show the data of the old ones, not
// even for the one render before the effect runs.
export function useCall<T>(app: App, name: string | null, args: unknown[]): Loaded<T> {
  const refresh = useSelect(app.ui, (s) => s.refresh);
  const what = JSON.stringify([name, args]);
  const [state, setState] = useState<Loaded<T> & { what: string }>({ data: null, loading: Boolean(name), error: null, what });
  const key = JSON.stringify([what, refresh]);
  useEffect(() => {
    if (!name) return;
    let live = true;
    setState((s) => ({ data: s.what === what ? s.data : null, loading: true, error: null, what }));
    app.transport
      .call<T>(name, ...args)
      .then((data) => {
        answered(app);
        if (live) setState({ data, loading: false, error: null, what });
      })
      .catch((error: unknown) => {
        if (!live) return;
        report(app, error);
        setState({ data: null, loading: false, error: error instanceof Error ? error.message : String(error), what });
      });
    return () => {
      live = false;
    };
  }, [key]);
  if (state.what !== what) return { data: null, loading: Boolean(name), error: null };
  return state;
}

export async function reloadPlaylists(app: App): Promise<void> {
  try {
    const playlists = await app.transport.call<PlaylistEntry[]>('playlists');
    app.ui.set({ playlists });
  } catch (error) {
    report(app, error);
  }
}
