// Calls sent at start-up beside `init`, for the view in the address: its first window is on its
// way while the page waits for `init` and draws the shell, instead of being asked only once the
// view is drawn. The view takes the answer once, by the same name and arguments; an answer that
// no view takes (the user went elsewhere first) is dropped at the next take of any call.
//
// The program's list of functions comes with `init`, so an early call goes only to a function
// that the program listed at the page's last start (kept in the storage): a program that never
// listed it is never called.

import type { Transport } from './transport';

const FUNCTIONS = 'corvane.functions';

type KeptList = Pick<Storage, 'getItem' | 'setItem'>;

export class EarlyCalls {
  private kept: { key: string; answer: Promise<unknown> } | null = null;

  constructor(
    private readonly transport: Pick<Transport, 'call'>,
    private readonly storage: KeptList | null,
  ) {}

  // The functions `init` listed (nothing when the program sends no list).
  remember(functions: readonly string[] | undefined): void {
    try {
      if (Array.isArray(functions)) this.storage?.setItem(FUNCTIONS, JSON.stringify(functions));
    } catch {
      // A full or refused storage only costs the early calls.
    }
  }

  // Sends the call when the program listed its function at the last start.
  start(name: string, args: unknown[]): void {
    if (!this.listed(name)) return;
    const answer = this.transport.call<unknown>(name, ...args);
    // A failure is the taker's to report; one that nobody takes is no one's.
    answer.catch(() => undefined);
    this.kept = { key: keyOf(name, args), answer };
  }

  // The answer of the same call started early, or null: the caller then asks itself.
  take<T>(name: string, args: unknown[]): Promise<T> | null {
    const kept = this.kept;
    this.kept = null;
    return kept && kept.key === keyOf(name, args) ? (kept.answer as Promise<T>) : null;
  }

  private listed(name: string): boolean {
    try {
      const list: unknown = JSON.parse(this.storage?.getItem(FUNCTIONS) ?? 'null');
      return Array.isArray(list) && list.includes(name);
    } catch {
      return false;
    }
  }
}

function keyOf(name: string, args: unknown[]): string {
  return JSON.stringify([name, args]);
}
