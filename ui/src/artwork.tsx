// Pictures of albums, artists and tracks: the cover when the computer knows one, otherwise a
// placeholder drawn from the name (a colour and its initials). A picture that fails to load gives
// the placeholder too, never the browser's broken-image mark: the image shows only once loaded.

import { useState } from 'preact/hooks';

// The colour and the initials of a placeholder: the same name always gives the same square.
export function placeholderOf(name: string): { hue: number; initials: string } {
  let hash = 2166136261;
  for (const ch of name) {
    hash ^= ch.codePointAt(0)!;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  const words = name.match(/[\p{L}\p{N}]+/gu) ?? [];
  const initials = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toLocaleUpperCase())
    .join('');
  return { hue: hash % 360, initials: initials || '♪' };
}

// Whether the page should ask for `src`: not when the computer says it has no picture.
export function wantsPicture(src: string | null | undefined, known: boolean | undefined): src is string {
  return Boolean(src) && known !== false;
}

export function Placeholder({ name, style }: { name: string; style?: Record<string, string> }) {
  const { hue, initials } = placeholderOf(name);
  return (
    <div class="cover cover-empty" aria-hidden="true" data-placeholder=""
      style={{ ...style, '--hue': String(hue) } as Record<string, string>}>
      <span>{initials}</span>
    </div>
  );
}

export function Cover({ src, alt = '', size, name, known }: {
  src: string | null; alt?: string; size?: number; name?: string; known?: boolean;
}) {
  // The state belongs to one address: a new address starts loading again (an effect resetting it
  // could come after the load of a cached picture, and hide it for good).
  const [seen, setSeen] = useState<{ src: string | null; phase: 'loading' | 'shown' | 'broken' }>({ src, phase: 'loading' });
  const state = seen.src === src ? seen.phase : 'loading';
  const setState = (phase: 'shown' | 'broken') => setSeen({ src, phase });
  const style = size ? { width: `${size}px`, height: `${size}px` } : undefined;
  const label = name ?? alt;
  if (!wantsPicture(src, known) || state === 'broken') return <Placeholder name={label} style={style} />;
  return (
    <div class={`cover cover-frame${state === 'shown' ? ' loaded' : ''}`} style={style}>
      {state !== 'shown' && <Placeholder name={label} />}
      <img src={src} alt={alt} loading="lazy" decoding="async"
        onLoad={() => setState('shown')} onError={() => setState('broken')} />
    </div>
  );
}
