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
  // The functions a paired device may call come from the program, in `init`'s answer: until it
  // comes, `init` alone, which tells them. A program that sends no list is asked anything, and
  // refuses what a phone may not call.
  let allowed: Set<string> | 'any' | null = null;
  const has = (name: string) => name === 'init' || allowed === 'any' || (allowed !== null && allowed.has(name));
  return {
    remote: true,
    has,
    allow: (functions) => {
      allowed = allowing(functions) ?? 'any';
    },
    paired: () => Boolean(tokens.get()),
    forget: () => tokens.clear(),
    async call<T>(name: string, ...args: unknown[]): Promise<T> {
      const token = tokens.get();
      if (!token) throw new NotPairedError('not paired');
      if (allowed instanceof Set && !has(name)) throw new ApiError(`${name}: unavailable`);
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
