// The page's five-band equaliser, applied with Web Audio between the <audio> element and the
// speakers. Nothing is routed through Web Audio until the equaliser is first switched on.

export interface EqualizerSetting {
  enabled: boolean;
  bands: number[];
}

export const EQ_FREQUENCIES = [60, 230, 910, 3600, 14000];
export const EQ_LIMIT = 12;

// The stored setting as the page uses it: five numbers clamped to ±12, missing ones 0.
export function normalizeEqualizer(value: unknown): EqualizerSetting {
  const record = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const given = Array.isArray(record.bands) ? record.bands : [];
  const bands = EQ_FREQUENCIES.map((_, i) => {
    const n = Number(given[i]);
    return Number.isFinite(n) ? Math.max(-EQ_LIMIT, Math.min(EQ_LIMIT, n)) : 0;
  });
  return { enabled: record.enabled === true, bands };
}

interface Graph {
  context: AudioContext;
  filters: BiquadFilterNode[];
}

const graphs = new WeakMap<HTMLAudioElement, Graph>();

function build(audio: HTMLAudioElement): Graph | null {
  const Context = window.AudioContext;
  if (!Context) return null;
  const context = new Context();
  const source = context.createMediaElementSource(audio);
  const filters = EQ_FREQUENCIES.map((frequency, i) => {
    const filter = context.createBiquadFilter();
    filter.type = i === 0 ? 'lowshelf' : i === EQ_FREQUENCIES.length - 1 ? 'highshelf' : 'peaking';
    filter.frequency.value = frequency;
    filter.Q.value = 1;
    return filter;
  });
  let node: AudioNode = source;
  for (const filter of filters) {
    node.connect(filter);
    node = filter;
  }
  node.connect(context.destination);
  // A context made before any gesture starts suspended; playing is a gesture.
  audio.addEventListener('play', () => void context.resume().catch(() => undefined));
  const graph = { context, filters };
  graphs.set(audio, graph);
  return graph;
}

export function applyEqualizer(audio: HTMLAudioElement, setting: EqualizerSetting): void {
  let graph = graphs.get(audio) ?? null;
  if (!graph && !setting.enabled) return;
  try {
    graph ??= build(audio);
  } catch {
    return; // no Web Audio here: the sound goes on unchanged
  }
  if (!graph) return;
  graph.filters.forEach((filter, i) => {
    filter.gain.value = setting.enabled ? setting.bands[i] ?? 0 : 0;
  });
  void graph.context.resume().catch(() => undefined);
}
