// The one place that knows how a bridge function is reached: in the program's window through the
// script bridge (window.corvane.api), on a phone by POSTing to the remote server with the token
// received at pairing.

export type BridgeFunction = (...args: unknown[]) => Promise<unknown>;
export type BridgeApi = Record<string, BridgeFunction>;

// A result of the form {error: message}: the program's message, already translated.
export class ApiError extends Error {}

// The phone's token is missing, expired or revoked: the page goes back to pairing.
export class NotPairedError extends Error {}

export interface Transport {
  readonly remote: boolean;
  // Whether the function can be called from here (the window offers only existing functions; a
  // phone may call only the remote list).
  has(name: string): boolean;
  call<T = unknown>(name: string, ...args: unknown[]): Promise<T>;
  // The functions the program says this caller may use (`init`'s `functions`); an older program
  // says nothing and the built-in rule stays.
  allow(functions: readonly string[] | undefined): void;
}

// A call that never reached the program (it is stopped, or the network is down): the page shows
// the offline banner rather than the browser's own message.
export class OfflineError extends Error {}

function allowing(functions: readonly string[] | undefined): Set<string> | null {
  return Array.isArray(functions) ? new Set(functions.filter((f) => typeof f === 'string')) : null;
}

export interface TokenStore {
  get(): string | null;
  set(token: string): void;
  clear(): void;
}

// The functions a paired device may call; every other one is answered "only on the PC".
export const REMOTE_FUNCTIONS: ReadonlySet<string> = new Set([
  'init', 'status', 'albums', 'album', 'artists', 'artist', 'tracks', 'search', 'facets', 'codecs',
  'subsongs', 'played', 'toggle_favorite', 'favorites', 'most_played', 'history', 'browse',
  'folder_tracks', 'file_track_ids', 'playlists', 'playlist', 'create_playlist', 'rename_playlist',
  'delete_playlist', 'add_to_playlist', 'set_playlist_order', 'file_info', 'legacy_details', 'lyrics',
  'prepare', 'sonos_discover', 'sonos_players', 'sonos_set_group', 'sonos_volumes',
  'sonos_set_member_volume', 'sonos_eq', 'sonos_set_eq', 'sonos_play', 'sonos_command',
  'sonos_state', 'sonos_release', 'outputs_discover', 'output_play', 'output_command',
  'output_state', 'output_players', 'output_set_group', 'output_volumes',
  'output_set_member_volume', 'output_release', 'log_event', 'search_group', 'tracks_page',
  'albums_page',
]);

function isErrorRecord(value: unknown): value is { error: string } {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === 'error';
}

function unwrap<T>(value: unknown): T {
  if (isErrorRecord(value)) throw new ApiError(String(value.error));
  return value as T;
}

export function windowTransport(api: BridgeApi): Transport {
  let allowed: Set<string> | null = null;
  const has = (name: string) => typeof api[name] === 'function' && (allowed === null || allowed.has(name));
  return {
    remote: false,
    has,
    allow: (functions) => {
      allowed = allowing(functions);
    },
    async call<T>(name: string, ...args: unknown[]): Promise<T> {
      const fn = api[name];
      if (!has(name) || typeof fn !== 'function') throw new ApiError(`${name}: unavailable`);
      let value: unknown;
      try {
        value = await fn(...args);
      } catch (error) {
        // A bridge that could not deliver the call at all (the fetch of a test bridge).
        if (error instanceof TypeError) throw new OfflineError(error.message);
        throw error;
      }
      return unwrap<T>(value);
    },
  };
}

export interface RemoteTransport extends Transport {
  paired(): boolean;
  // Exchanges a pairing code for a token and keeps it; fails with the server's message.
  pair(code: string, name: string): Promise<void>;
  forget(): void;
}

type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

function messageOf(body: unknown, status: number): string {
  if (body && typeof body === 'object' && 'error' in body) return String((body as { error: unknown }).error);
  return `HTTP ${status}`;
}

export function remoteTransport(fetcher: FetchLike, tokens: TokenStore): RemoteTransport {
  let allowed: Set<string> | null = null;
  // `init` is always callable: it is what tells the list.
  const has = (name: string) => name === 'init' || (allowed ?? REMOTE_FUNCTIONS).has(name);
  return {
    remote: true,
    has,
    allow: (functions) => {
      allowed = allowing(functions);
    },
    paired: () => Boolean(tokens.get()),
    forget: () => tokens.clear(),
    async call<T>(name: string, ...args: unknown[]): Promise<T> {
      const token = tokens.get();
      if (!token) throw new NotPairedError('not paired');
      if (allowed && !has(name)) throw new ApiError(`${name}: unavailable`);
      let response: Response;
      try {
        response = await fetcher(`/remote/rpc/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
      } catch (error) {
        throw new OfflineError(error instanceof Error ? error.message : String(error));
      }
      const body = await readJson(response);
      if (response.status === 401) {
        tokens.clear();
        throw new NotPairedError(messageOf(body, 401));
      }
      if (!response.ok) throw new ApiError(messageOf(body, response.status));
      return unwrap<T>(body);
    },
    async pair(code: string, name: string): Promise<void> {
      const response = await fetcher('/remote/pair', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, name }),
      });
      const body = await readJson(response);
      const token = body && typeof body === 'object' ? (body as { token?: unknown }).token : null;
      if (!response.ok || typeof token !== 'string' || !token) {
        throw new ApiError(messageOf(body, response.status));
      }
      tokens.set(token);
    },
  };
}

export function localTokenStore(storage: Storage, key = 'corvane.token'): TokenStore {
  return {
    get: () => {
      try {
        return storage.getItem(key);
      } catch {
        return null;
      }
    },
    set: (token) => storage.setItem(key, token),
    clear: () => storage.removeItem(key),
  };
}

// The window injects window.corvane.api before the page's scripts run; anywhere else the page
// was served by the remote server to a phone.
export function createTransport(win: Window & { corvane?: { api?: BridgeApi } }): Transport {
  const api = win.corvane?.api;
  if (api) return windowTransport(api);
  return remoteTransport((url, init) => win.fetch(url, init), localTokenStore(win.localStorage));
}
