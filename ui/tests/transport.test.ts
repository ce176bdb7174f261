import { describe, expect, it } from 'vitest';
import {
  ApiError, NotPairedError, createTransport, remoteTransport, windowTransport, type TokenStore,
} from '../src/transport';

function memoryTokens(initial: string | null = null): TokenStore & { value: string | null } {
  const store = {
    value: initial,
    get: () => store.value,
    set: (token: string) => { store.value = token; },
    clear: () => { store.value = null; },
  };
  return store;
}

interface Sent { url: string; init: RequestInit }

function fakeFetch(status: number, body: unknown, sent: Sent[] = []) {
  return async (url: string, init: RequestInit) => {
    sent.push({ url, init });
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  };
}

describe('window transport', () => {
  it('calls the bridge function with the arguments and returns its result', async () => {
    const calls: unknown[][] = [];
    const transport = windowTransport({ albums: async (...args) => { calls.push(args); return [{ id: 1 }]; } });
    expect(await transport.call('albums', 'recent', null, 'retro')).toEqual([{ id: 1 }]);
    expect(calls).toEqual([['recent', null, 'retro']]);
    expect(transport.remote).toBe(false);
  });

  it('turns an error record into an ApiError but keeps records that only contain an error member', async () => {
    const transport = windowTransport({
      album: async () => ({ error: 'Album introuvable' }),
      remote_status: async () => ({ running: false, error: '' }),
    });
    await expect(transport.call('album', 7)).rejects.toThrow(new ApiError('Album introuvable'));
    expect(await transport.call('remote_status')).toEqual({ running: false, error: '' });
  });

  it('knows only the functions the window offers', () => {
    const transport = windowTransport({ init: async () => ({}) });
    expect(transport.has('init')).toBe(true);
    expect(transport.has('prepare')).toBe(false);
  });
});

describe('remote transport', () => {
  it('posts the arguments as a JSON array with the bearer token', async () => {
    const sent: Sent[] = [];
    const transport = remoteTransport(fakeFetch(200, { tracks: [] }, sent), memoryTokens('tok'));
    expect(await transport.call('search', 'abba', 'all')).toEqual({ tracks: [] });
    expect(sent[0].url).toBe('/remote/rpc/search');
    expect(sent[0].init.method).toBe('POST');
    expect((sent[0].init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(JSON.parse(sent[0].init.body as string)).toEqual(['abba', 'all']);
  });

  it('forgets the token and reports NotPaired on 401', async () => {
    const tokens = memoryTokens('old');
    const transport = remoteTransport(fakeFetch(401, { error: 'Appareil non jumelé' }), tokens);
    await expect(transport.call('init')).rejects.toBeInstanceOf(NotPairedError);
    expect(tokens.value).toBeNull();
    expect(transport.paired()).toBe(false);
  });

  it('does not call without a token', async () => {
    const sent: Sent[] = [];
    const transport = remoteTransport(fakeFetch(200, {}, sent), memoryTokens());
    await expect(transport.call('init')).rejects.toBeInstanceOf(NotPairedError);
    expect(sent).toHaveLength(0);
  });

  it.each([
    [200, { error: 'Fonction disponible seulement sur le PC' }, 'Fonction disponible seulement sur le PC'],
    [413, { error: 'too large' }, 'too large'],
    [500, 'not json', 'HTTP 500'],
  ])('answer %i %j becomes ApiError %s', async (status, body, message) => {
    const transport = remoteTransport(fakeFetch(status, body), memoryTokens('tok'));
    await expect(transport.call('scan')).rejects.toThrow(new ApiError(message));
  });

  it('pairs with the code and name and keeps the token', async () => {
    const sent: Sent[] = [];
    const tokens = memoryTokens();
    const transport = remoteTransport(fakeFetch(200, { token: 'abc' }, sent), tokens);
    await transport.pair('012345', 'Pixel');
    expect(sent[0].url).toBe('/remote/pair');
    expect(JSON.parse(sent[0].init.body as string)).toEqual({ code: '012345', name: 'Pixel' });
    expect(tokens.value).toBe('abc');
  });

  it('refused pairing keeps no token and carries the server message', async () => {
    const tokens = memoryTokens();
    const message = 'Code incorrect ou expiré : demandez un nouveau code sur le PC';
    const transport = remoteTransport(fakeFetch(403, { error: message }), tokens);
    await expect(transport.pair('000000', 'x')).rejects.toThrow(message);
    expect(tokens.value).toBeNull();
  });

  it('offers the functions the program listed in init, and only init before', () => {
    const transport = remoteTransport(fakeFetch(200, {}), memoryTokens('t'));
    expect(['init', 'prepare', 'scan'].map((name) => transport.has(name))).toEqual([true, false, false]);
    transport.allow(['albums', 'prepare']);
    expect(['init', 'prepare', 'scan'].map((name) => transport.has(name))).toEqual([true, true, false]);
    // A program that sends no list is asked anything; it refuses what a phone may not call.
    transport.allow(undefined);
    expect(transport.has('scan')).toBe(true);
  });
});

describe('createTransport', () => {
  it('uses the script bridge when the window injected it, the remote server otherwise', () => {
    const withBridge = { corvane: { api: { init: async () => ({}) } } } as unknown as Window;
    expect(createTransport(withBridge).remote).toBe(false);
    const storage = new Map<string, string>();
    const phone = {
      fetch: async () => new Response('{}'),
      localStorage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => storage.set(k, v),
        removeItem: (k: string) => storage.delete(k),
      },
    } as unknown as Window;
    expect(createTransport(phone).remote).toBe(true);
  });
});
