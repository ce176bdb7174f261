// A tiny observable store: components subscribe with useStore and re-render on change.

import { useEffect, useRef, useState } from 'preact/hooks';

export class Store<T> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}

  get(): T {
    return this.value;
  }

  set(patch: Partial<T>): void {
    this.value = { ...this.value, ...patch };
    this.listeners.forEach((listener) => listener());
  }

  // For state mutated in place (the player's queue): tells the listeners without a copy.
  touch(): void {
    this.value = { ...this.value };
    this.listeners.forEach((listener) => listener());
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

// Re-renders only when the selected part changes (compared with Object.is): a status poll that
// touches the scan counters leaves the album grid alone.
export function useSelect<T, S>(store: Store<T>, select: (value: T) => S): S {
  const [, setTick] = useState(0);
  const chosen = useRef(select);
  chosen.current = select;
  const last = useRef<S>(select(store.get()));
  last.current = select(store.get());
  useEffect(
    () =>
      store.subscribe(() => {
        const next = chosen.current(store.get());
        if (!Object.is(next, last.current)) {
          last.current = next;
          setTick((n) => n + 1);
        }
      }),
    [store],
  );
  return last.current;
}

export function useStore<T>(store: Store<T>): T {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((n) => n + 1)), [store]);
  return store.get();
}
