// The information sheet of a track (from its menu) and the lyrics panel of the full player:
// synchronised lyrics that follow the playing position, plain lyrics, or for retro tracks their
// technical rows and a module's message.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { App } from './context';
import { lang, t } from './i18n';

export type SheetRow = [string, string];

export interface Sheet {
  title: string;
  sections: { title: string; rows: SheetRow[] }[];
}

export interface LegacyDetails {
  kind: string | null;
  rows: SheetRow[];
  lines: string[];
}

export interface LyricsResult {
  found: boolean;
  synced?: [number, string][] | null;
  plain?: string;
  source?: string;
  fetched_at?: number;
}

// The sheet's labels and fixed values arrive in French; their English forms.
const SHEET_EN: Record<string, string> = {
  'Fichier': 'File',
  'Titre': 'Title',
  'Artiste': 'Artist',
  'Album': 'Album',
  'Année': 'Year',
  'Genre': 'Genre',
  'Format': 'Format',
  'Durée': 'Duration',
  'Taille du fichier': 'File size',
  'Taille': 'Size',
  'Dossier': 'Folder',
  'Écoutes': 'Plays',
  'Dernière écoute': 'Last played',
  'Bibliothèque': 'Library',
  'hors bibliothèque': 'outside the library',
  'inconnue': 'unknown',
  'fichier introuvable': 'file not found',
  'Audio': 'Audio',
  'Débit': 'Bit rate',
  'Fréquence': 'Sample rate',
  'Résolution': 'Resolution',
  'Canaux': 'Channels',
  'mono': 'mono',
  'stéréo': 'stereo',
  'Encodeur': 'Encoder',
  'Détails techniques': 'Technical details',
  'Détails': 'Details',
  'illisibles': 'unreadable',
  'Commodore 64 (SID)': 'Commodore 64 (SID)',
  'en-tête SID illisible': 'unreadable SID header',
  'Titre (en-tête)': 'Title (header)',
  'Auteur': 'Author',
  'Publié': 'Released',
  'Morceaux': 'Songs',
  'Morceau joué': 'Song played',
  "Horloge d'origine": 'Original clock',
  'Puce SID': 'SID chip',
  'non précisé': 'not specified',
  'non précisée': 'not specified',
  '6581 et 8580': '6581 and 8580',
  'Adresses (chargement / init / lecture)': 'Addresses (load / init / play)',
  'Empreinte MD5 (HVSC)': 'MD5 fingerprint (HVSC)',
  'Module tracker': 'Tracker module',
  'informations du module indisponibles': 'module information unavailable',
  'Type': 'Type',
  'Tracker': 'Tracker',
  'Titre (module)': 'Title (module)',
  'Artiste (module)': 'Artist (module)',
  'Durée calculée': 'Computed duration',
  'Sous-morceaux': 'Sub-songs',
  'Ordres': 'Orders',
  'Patterns': 'Patterns',
  'Instruments': 'Instruments',
  'Samples': 'Samples',
  'Instruments et samples': 'Instruments and samples',
  'Format Amiga': 'Amiga format',
  'Lecteur': 'Player',
  'UADE (émulation Amiga, dans WSL)': 'UADE (Amiga emulation, in WSL)',
  'UADE (émulation Amiga, locale)': 'UADE (Amiga emulation, local)',
  'Replayer': 'Replayer',
  'Format (UADE)': 'Format (UADE)',
  'Nom du module': 'Module name',
  'Musique de console': 'Console music',
  'Flux audio de jeu': 'Game audio stream',
  'MIDI': 'MIDI',
  'WildMIDI, sons Gravis Ultrasound (FreePats)': 'WildMIDI, Gravis Ultrasound sounds (FreePats)',
  'Système': 'System',
  'Jeu': 'Game',
  'Texte': 'Text',
};

// Values built from pieces: the French pattern and its English form.
const SHEET_PATTERNS: [RegExp, string | ((whole: string, ...parts: string[]) => string)][] = [
  // "59 592 octets": grouped in the English way.
  [/^([\d\s]+) octets \((.*)\)$/, (_, count, rest) => `${count.trim().replace(/\s/g, ',')} bytes (${rest})`],
  [/^(\d+) \(par défaut : (\d+)\)$/, '$1 (default: $2)'],
  [/^(\d+) \(numéro UADE (-?\d+)\)$/, '$1 (UADE number $2)'],
  [/^(\d+) \((\d+) à (\d+)\)$/, '$1 ($2 to $3)'],
  [/^(.*) — lu en PAL par Corvane$/, '$1 — played as PAL by Corvane'],
  [/^PAL et NTSC/, 'PAL and NTSC'],
  [/^non précisée/, 'not specified'],
  [/(\d+\.\d) Ko(?=\)|$)/, '$1 KB'],
  [/(\d+\.\d) Mo(?=\)|$)/, '$1 MB'],
];

// A label or value of the sheet in the page's language; texts from the file stay as they are.
export function sheetText(text: string): string {
  // Sizes with a decimal comma in French: "58,2 Ko".
  if (lang() !== 'en') return text.replace(/(\d)\.(\d+) ([KMG]o)(?=\)|$)/g, '$1,$2 $3');
  const exact = SHEET_EN[text];
  if (exact !== undefined) return exact;
  let out = text;
  for (const [pattern, english] of SHEET_PATTERNS) out = out.replace(pattern, english as string);
  return out;
}

// The line being sung at `time`: the last whose time has come (the first before any), or -1
// for no lines. Lines from tags may be out of order: the nearest earlier line wins.
export function activeLine(lines: [number, string][], time: number): number {
  let best = -1;
  for (let i = 0; i < lines.length; i++) {
    if (lines[i][0] <= time && (best < 0 || lines[i][0] >= lines[best][0])) best = i;
  }
  return best;
}

function Rows({ rows, translate }: { rows: SheetRow[]; translate: boolean }) {
  return (
    <dl class="sheet-rows">
      {rows.map(([label, value], i) => (
        <div key={i} class="sheet-row">
          <dt>{translate ? sheetText(label) : label}</dt>
          <dd>{translate ? sheetText(value) : value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The information sheet of one track, over the page.
export function InfoSheet({ app, trackId, onClose }: { app: App; trackId: number; onClose: () => void }) {
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    setSheet(null);
    setError(null);
    app.transport.call<Sheet>('file_info', trackId)
      .then((result) => live && setSheet(result))
      .catch((e: unknown) => live && setError(e instanceof Error ? e.message : String(e)));
    const escape = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', escape);
    box.current?.focus();
    return () => {
      live = false;
      document.removeEventListener('keydown', escape);
    };
  }, [trackId]);
  return (
    <div class="sheet-backdrop" onClick={onClose}>
      <div class="info-sheet" role="dialog" aria-modal="true" aria-label={t('track_info')} tabIndex={-1} ref={box}
        onClick={(e) => e.stopPropagation()}>
        <header>
          <h2>{sheet ? sheet.title : t('track_info')}</h2>
          <button class="icon" aria-label={t('close')} title={t('close')} onClick={onClose}>✕</button>
        </header>
        {error && <p class="empty">{error}</p>}
        {!sheet && !error && <p class="loading">{t('loading')}</p>}
        {sheet?.sections.map((section, i) => (
          <section key={i}>
            <h3>{sheetText(section.title)}</h3>
            {/* Message lines are the musician's own text: shown as written. */}
            <Rows rows={section.rows} translate={section.title !== 'Instruments et samples'} />
          </section>
        ))}
      </div>
    </div>
  );
}

// The lyrics of the track playing, or its retro details. `time` is the playing position.
export function LyricsPanel({ app, trackId, kind, time, onSeek }: {
  app: App; trackId: number; kind: string; time: number; onSeek?: (seconds: number) => void;
}) {
  const [lyrics, setLyrics] = useState<LyricsResult | null>(null);
  const [details, setDetails] = useState<LegacyDetails | null>(null);
  const [failed, setFailed] = useState(false);
  const list = useRef<HTMLOListElement>(null);
  const retro = kind !== 'audio';
  useEffect(() => {
    let live = true;
    setLyrics(null);
    setDetails(null);
    setFailed(false);
    const fail = () => live && setFailed(true);
    if (retro) {
      app.transport.call<LegacyDetails>('legacy_details', trackId).then((d) => live && setDetails(d)).catch(fail);
    } else {
      app.transport.call<LyricsResult>('lyrics', trackId).then((l) => live && setLyrics(l)).catch(fail);
    }
    return () => { live = false; };
  }, [trackId, retro]);

  const synced = lyrics?.synced ?? null;
  const active = synced ? activeLine(synced, time) : -1;
  useEffect(() => {
    const el = list.current?.querySelector<HTMLElement>('.lyric-line.active');
    el?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
  }, [active]);

  let body;
  if (failed) {
    body = <p class="empty">{t('lyrics_error')}</p>;
  } else if (retro) {
    if (!details) {
      body = <p class="loading">{t('loading')}</p>;
    } else if (details.rows.length === 0) {
      body = <p class="empty">{t('lyrics_none')}</p>;
    } else {
      body = (
        <>
          <Rows rows={details.rows} translate />
          {details.lines.length > 0 && (
            <pre class="module-message" aria-label={sheetText('Instruments et samples')}>{details.lines.join('\n')}</pre>
          )}
        </>
      );
    }
  } else if (!lyrics) {
    body = <p class="loading">{t('loading')}</p>;
  } else if (synced && synced.length > 0) {
    body = (
      <ol class="lyrics-synced" ref={list}>
        {synced.map(([at, words], i) => (
          <li key={i} class={`lyric-line${i === active ? ' active' : ''}`} aria-current={i === active ? 'true' : undefined}>
            {onSeek ? <button onClick={() => onSeek(at)}>{words || '♪'}</button> : (words || '♪')}
          </li>
        ))}
      </ol>
    );
  } else if (lyrics.found && lyrics.plain) {
    body = <pre class="lyrics-plain">{lyrics.plain}</pre>;
  } else {
    body = <p class="empty">{lyrics.source === 'error' ? t('lyrics_error') : lyrics.source === 'off' ? t('lyrics_off') : t('lyrics_none')}</p>;
  }
  return (
    <section class="lyrics-panel" aria-label={retro ? t('track_details') : t('lyrics')} aria-live="off">
      <h3>{retro ? t('track_details') : t('lyrics')}</h3>
      {body}
    </section>
  );
}
