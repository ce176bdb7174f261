// The pairing screen's logic: checks what the user typed, exchanges the code for a token, and
// says what to show next.

import { ApiError, type RemoteTransport } from './transport';

export type PairingResult =
  | { ok: true }
  | { ok: false; reason: 'code' | 'server'; message?: string };

// Keeps the digits only, so "123 456" and "123-456" are accepted.
export function cleanCode(input: string): string {
  return input.replace(/\D+/g, '');
}

export function isValidCode(code: string): boolean {
  return /^\d{6}$/.test(code);
}

// A name the user may keep: the kind of device, read from the browser.
export function suggestedDeviceName(userAgent: string): string {
  if (/iPad/.test(userAgent)) return 'iPad';
  if (/iPhone/.test(userAgent)) return 'iPhone';
  const android = /Android[^;)]*;\s*([^;)]+?)(?:\s+Build|\))/.exec(userAgent);
  if (android && android[1] && !/^(K|wv|Linux)$/.test(android[1].trim())) return android[1].trim();
  if (/Android/.test(userAgent)) return 'Android';
  return '';
}

export async function submitPairing(
  transport: RemoteTransport,
  codeInput: string,
  name: string,
): Promise<PairingResult> {
  const code = cleanCode(codeInput);
  if (!isValidCode(code)) return { ok: false, reason: 'code' };
  try {
    await transport.pair(code, name.trim().slice(0, 60));
    return { ok: true };
  } catch (error) {
    const message = error instanceof ApiError ? error.message : String((error as Error)?.message ?? error);
    return { ok: false, reason: 'server', message };
  }
}
