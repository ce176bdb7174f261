// Measures the first sound of retro tunes never converted before, in headless Chromium against
// the real program: from the click on a track's row until the page's audio clock passes 0.2 s,
// for a module, a SID, a 20-minute MIDI and a console tune (NSF), at computer and phone size.
// Each size gets a fresh data folder (an empty conversion cache), each tune an album of its own
// (so that `prepare` converts nothing ahead).
// Run (from ui/, in a network namespace of its own):
//   e2e/isolated node bench/play-bench.mjs <program> [rounds=1] [--treated]
// --treated turns the retro treatments on (stereo widening, two plays of each tune): the early
// form then waits for the whole conversion.

import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { midi, mod, nsf, psid } from '../e2e-program/music.mjs';
import { launchChromium, pairedPage, Program } from '../e2e-program/program.mjs';

const PROGRAM = process.argv[2];
const ROUNDS = Number(process.argv.slice(3).find((x) => /^\d+$/.test(x)) ?? 1);
const SETTINGS = process.argv.includes('--treated') ? { legacy_3d: true, legacy_loops: 2 } : {};
if (!PROGRAM) throw new Error('usage: node bench/play-bench.mjs <program> [rounds]');

const TUNES = [
  { album: 'Bench Module', file: 'tune.mod', what: 'module (MOD, 8 min)', bytes: () => mod('Bench Module', 64) },
  { album: 'Bench Sid', file: 'tune.sid', what: 'SID (3:30)', bytes: () => psid('Bench Sid') },
  { album: 'Bench Midi', file: 'tune.mid', what: 'MIDI (20 min)', bytes: () => midi('Bench Midi', 1200) },
  { album: 'Bench Console', file: 'tune.nsf', what: 'console (NSF)', bytes: () => nsf('Bench Console') },
];

const SIZES = [
  { name: 'computer', viewport: { width: 1280, height: 800 } },
  { name: 'phone', viewport: { width: 390, height: 844 } },
];

// The click time and the first frame at which the audio clock passed 0.2 s on the wanted track.
async function firstSound(page, tune) {
  await page.locator('.album-card', { hasText: tune.album }).first().click();
  const row = page.locator('.track-row').first();
  await row.waitFor();
  const id = await row.getAttribute('data-track');
  await page.evaluate((wanted) => {
    window.benchResult = null;
    document.addEventListener('click', () => {
      const start = performance.now();
      const audio = document.getElementById('corvane-audio');
      // When the element had the first data, and when it started playing.
      window.benchEvents = {};
      for (const type of ['loadeddata', 'playing']) {
        audio.addEventListener(type, () => { window.benchEvents[type] ??= Math.round(performance.now() - start); }, { once: true });
      }
      const check = () => {
        if (!audio.paused && audio.currentTime > 0.2 && audio.src.includes(`/track/${wanted}.`)) {
          window.benchResult = performance.now() - start;
        } else {
          requestAnimationFrame(check);
        }
      };
      requestAnimationFrame(check);
    }, { capture: true, once: true });
  }, id);
  await row.locator('.track-main').click();
  const result = await page.waitForFunction(() => window.benchResult, null, { timeout: 120000, polling: 50 });
  const ms = await result.jsonValue();
  const events = await page.evaluate(() => window.benchEvents);
  // Stopped, so that the next tune's conversion has the machine to itself.
  await page.locator('.player .controls button.play').click();
  await page.goBack();
  return { ms, events };
}

const browser = await launchChromium();
const results = [];
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const size of SIZES) {
      const root = await mkdtemp(join(tmpdir(), 'corvane-play-bench-'));
      const program = new Program(PROGRAM, root, join(root, 'music'));
      try {
        for (const tune of TUNES) {
          await mkdir(join(root, 'music', tune.album), { recursive: true });
          await writeFile(join(root, 'music', tune.album, tune.file), tune.bytes());
        }
        await program.configure(SETTINGS);
        await program.start(true);
        const token = await program.pair();
        const page = await pairedPage(browser, program, token, size.viewport);
        await page.locator('.album-card').first().waitFor({ timeout: 60000 });
        for (const tune of TUNES) {
          const load = loadavg()[0];
          const { ms, events } = await firstSound(page, tune);
          results.push({ round, size: size.name, tune: tune.what, ms, load });
          console.log(`${size.name.padEnd(8)} ${tune.what.padEnd(20)} ${(ms / 1000).toFixed(2)} s  `
            + `(first data ${events.loadeddata ?? '-'} ms, playing ${events.playing ?? '-'} ms; load ${load.toFixed(2)})`);
        }
        await page.context().close();
      } finally {
        await program.stop();
        await rm(root, { recursive: true, force: true });
      }
    }
  }
} finally {
  await browser.close();
}
if (ROUNDS > 1) {
  console.log('\nmedians:');
  for (const size of SIZES) {
    for (const tune of TUNES) {
      const values = results.filter((r) => r.size === size.name && r.tune === tune.what).map((r) => r.ms).sort((x, y) => x - y);
      console.log(`${size.name.padEnd(8)} ${tune.what.padEnd(20)} ${(values[Math.floor(values.length / 2)] / 1000).toFixed(2)} s`);
    }
  }
}
console.log(`\n${cpus().length} cores; load average at the end ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
