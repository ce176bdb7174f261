import { describe, expect, it } from 'vitest';
import { cleanCode, isValidCode, submitPairing, suggestedDeviceName } from '../src/pairing';
import { remoteTransport, type TokenStore } from '../src/transport';

function tokens(): TokenStore & { value: string | null } {
  const s = { value: null as string | null, get: () => s.value, set: (v: string) => { s.value = v; }, clear: () => { s.value = null; } };
  return s;
}

describe('pairing', () => {
  it.each([
    ['123456', true], ['123 456', true], ['12-34-56', true], ['12345', false], ['1234567', false], ['abcdef', false],
  ])('code %s valid: %s', (input, valid) => {
    expect(isValidCode(cleanCode(input))).toBe(valid);
  });

  it('a malformed code is refused without asking the computer', async () => {
    let asked = false;
    const transport = remoteTransport(async () => { asked = true; return new Response('{}'); }, tokens());
    expect(await submitPairing(transport, '12a', 'Phone')).toEqual({ ok: false, reason: 'code' });
    expect(asked).toBe(false);
  });

  it('a good code stores the token; the name is trimmed and cut to 60 characters', async () => {
    const store = tokens();
    let body: { code: string; name: string } | null = null;
    const transport = remoteTransport(async (_url, init) => {
      body = JSON.parse(init.body as string);
      return new Response(JSON.stringify({ token: 'tok' }));
    }, store);
    const result = await submitPairing(transport, ' 012 345 ', `  ${'n'.repeat(80)}  `);
    expect(result).toEqual({ ok: true });
    expect(store.value).toBe('tok');
    expect(body!.code).toBe('012345');
    expect(body!.name).toBe('n'.repeat(60));
  });

  it('a refused code shows the message of the computer', async () => {
    const transport = remoteTransport(
      async () => new Response(JSON.stringify({ error: 'Wrong or expired code: ask for a new code on the PC' }), { status: 403 }),
      tokens(),
    );
    expect(await submitPairing(transport, '999999', 'x')).toEqual({
      ok: false, reason: 'server', message: 'Wrong or expired code: ask for a new code on the PC',
    });
  });

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A) AppleWebKit', 'Pixel 8'],
    ['Mozilla/5.0 (Linux; Android 10; K) AppleWebKit', 'Android'],
    ['Mozilla/5.0 (X11; Linux x86_64)', ''],
  ])('device name from %s is %s', (ua, name) => {
    expect(suggestedDeviceName(ua)).toBe(name);
  });
});
