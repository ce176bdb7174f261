import { describe, expect, it } from 'vitest';

// Every module's text, as the bundler reads it.
const SOURCES = import.meta.glob('../src/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

// The modules of the pages and what each imports of the others (type imports too: a circle of
// types is still two modules that cannot be read one without the other).
function graph(sources: Record<string, string>): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const [path, text] of Object.entries(sources)) {
    const file = path.slice(path.lastIndexOf('/') + 1);
    const deps = [...text.matchAll(/(?:import|export)[^'";]*?from\s+'\.\/([\w-]+)'/g)].map((m) => m[1]);
    out.set(file.replace(/\.tsx?$/, ''), [...new Set(deps)]);
  }
  return out;
}

function circles(modules: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const walk = (name: string, path: string[]) => {
    if (state.get(name) === 'done') return;
    if (state.get(name) === 'open') {
      found.push([...path.slice(path.indexOf(name)), name]);
      return;
    }
    state.set(name, 'open');
    for (const dep of modules.get(name) ?? []) walk(dep, [...path, name]);
    state.set(name, 'done');
  };
  for (const name of modules.keys()) walk(name, []);
  return found;
}

describe('the modules of the pages', () => {
  it('import one another without a circle', () => {
    const modules = graph(SOURCES);
    expect(modules.size).toBeGreaterThan(30);
    expect(circles(modules)).toEqual([]);
  });
  it('finds a circle where there is one', () => {
    expect(circles(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]]))).toEqual([['a', 'b', 'c', 'a']]);
  });
});
