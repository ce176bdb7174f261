// Measures the pages in headless Chromium against the real program run headless over a generated
// library: the first album card after navigating (cold load, a page opened again, and from another view) and the whole
// grid, search results after the last key, the tracks view's first rows and whole list, and frames
// dropped while the album grid scrolls.
// Run (from ui/, in a network namespace of its own):
//   e2e/isolated node bench/pages-bench.mjs <program> [tracks=1500]
// The library is made of tiny MP3 copies with tags written here, 10 tracks per album and 20
// albums per artist, kept under the temporary folder for later runs of the same size.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { loadavg, cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const PROGRAM = process.argv[2];
const TRACKS = Number(process.argv[3] ?? 1500);
const CHROMIUM = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';
if (!PROGRAM) throw new Error('usage: node bench/pages-bench.mjs <program> [tracks]');

const WORDS = ['love', 'night', 'blue', 'fire', 'dream', 'road', 'heart', 'rain', 'gold', 'storm', 'river', 'light', 'été', 'cœur'];

function syncsafe(n) {
  return Buffer.from([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]);
}

// An ID3v2.4 tag with UTF-8 text frames.
function id3(tags) {
  const frames = Object.entries(tags).map(([id, text]) => {
    const body = Buffer.concat([Buffer.from([3]), Buffer.from(String(text), 'utf8')]);
    return Buffer.concat([Buffer.from(id, 'latin1'), syncsafe(body.length), Buffer.from([0, 0]), body]);
  });
  const all = Buffer.concat(frames);
  return Buffer.concat([Buffer.from('ID3'), Buffer.from([4, 0, 0]), syncsafe(all.length), all]);
}

async function library(tracks) {
  const dir = join(tmpdir(), `corvane-pages-bench-${tracks}`);
  const done = join(dir, '.complete');
  if (existsSync(done)) return dir;
  await rm(dir, { recursive: true, force: true });
  await mkdir(dir, { recursive: true });
  const tone = join(dir, 'tone.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.3', '-ac', '1',
    '-map_metadata', '-1', '-id3v2_version', '0', '-write_id3v1', '0', '-codec:a', 'libmp3lame', '-b:a', '32k', tone]);
  const audio = await readFile(tone);
  await rm(tone);
  for (let i = 0; i < tracks; i++) {
    const album = Math.floor(i / 10);
    const artist = `Artist ${Math.floor(album / 20)} ${WORDS[album % WORDS.length]}`;
    const title = `Album ${album} ${WORDS[(album * 7) % WORDS.length]}`;
    const folder = join(dir, 'music', artist, title);
    if (i % 10 === 0) await mkdir(folder, { recursive: true });
    const tag = id3({
      TIT2: `Song ${i} ${WORDS[(i * 3) % WORDS.length]}`, TPE1: artist, TPE2: artist, TALB: title,
      TRCK: String((i % 10) + 1), TDRC: String(1960 + (album % 60)), TCON: 'Rock',
    });
    await writeFile(join(folder, `${String((i % 10) + 1).padStart(2, '0')}.mp3`), Buffer.concat([tag, audio]));
  }
  await writeFile(done, '');
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const lib = await library(TRACKS);
const root = await mkdtemp(join(tmpdir(), 'corvane-pages-bench-run-'));
const data = join(root, 'data', 'Corvane');
await mkdir(data, { recursive: true });
const port = await freePort();
await writeFile(join(data, 'config.json'), JSON.stringify({
  music_folders: [join(lib, 'music')], remote_port: port, port: await freePort(), language: 'en',
}));
let output = '';
const child = spawn(PROGRAM, ['--nogui', '--scan'], {
  env: { ...process.env, XDG_DATA_HOME: join(root, 'data'), ASAN_OPTIONS: 'detect_leaks=0' },
  stdio: ['ignore', 'pipe', 'pipe'],
});
child.stdout.on('data', (c) => { output += c; });
child.stderr.on('data', (c) => { output += c; });
const scanStart = Date.now();
while (!/Analyse (terminée|en erreur)|Scan (finished|failed)/.test(output)) {
  if (child.exitCode !== null) throw new Error(output);
  await new Promise((r) => setTimeout(r, 200));
}
const scanSeconds = (Date.now() - scanStart) / 1000;

const report = await readFile(join(data, 'nogui.txt'), 'utf8');
const code = /Code de jumelage \(10 minutes\) : (\d{6})/.exec(report)?.[1];
const paired = await fetch(`http://127.0.0.1:${port}/remote/pair`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code, name: 'bench' }),
}).then((r) => r.json());

// The program's own share: the same calls made directly, without a page.
async function rpc(name, args) {
  const since = performance.now();
  const response = await fetch(`http://127.0.0.1:${port}/remote/rpc/${name}`, {
    method: 'POST', headers: { Authorization: `Bearer ${paired.token}`, 'Content-Type': 'application/json' }, body: JSON.stringify(args),
  });
  await response.text();
  return performance.now() - since;
}
const rpcMs = {};
const middle = Math.floor(TRACKS / 2);
for (const [label, name, args] of [
  ['albums', 'albums', ['title', null, 'all']],
  ['albums_page first', 'albums_page', ['title', 0, 48, 'all']],
  ['albums_page window', 'albums_page', ['title', 48, 1500, 'all']],
  ['tracks', 'tracks', ['all']],
  ['tracks_page first', 'tracks_page', ['all', 0, 120]],
  [`tracks_page window at ${middle}`, 'tracks_page', ['all', middle, 1000]],
  ['search', 'search', ['night', 'all']],
]) {
  const times = [];
  for (let i = 0; i < 3; i++) times.push(await rpc(name, args));
  rpcMs[label] = Math.round(median(times));
}

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
const figures = { tracks: TRACKS, scan_s: scanSeconds, cold_first_card_ms: [], again_first_card_ms: [], nav_first_card_ms: [], albums_complete_ms: [], search_ms: [], tracks_view_ms: [], tracks_complete_ms: [], scroll: null };
try {
  for (let run = 0; run < 3; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript((token) => {
      localStorage.setItem('corvane.token', token);
      // The moment the first element of a selector appears, measured inside the page.
      window.firstOf = (selector, since) => new Promise((resolve) => {
        const seen = () => document.querySelector(selector);
        if (seen()) return resolve(performance.now() - since);
        const observer = new MutationObserver(() => {
          if (seen()) {
            observer.disconnect();
            resolve(performance.now() - since);
          }
        });
        observer.observe(document.documentElement, { childList: true, subtree: true });
      });
      // The start of the first request to a bridge function since a moment, once it has ended.
      window.asked = (name, since) => new Promise((resolve) => {
        const find = () => performance.getEntriesByType('resource')
          .find((e) => e.name.endsWith(`/rpc/${name}`) && e.startTime >= since);
        const found = find();
        if (found) return resolve(found.startTime - since);
        const observer = new PerformanceObserver(() => {
          const entry = find();
          if (entry) {
            observer.disconnect();
            resolve(entry.startTime - since);
          }
        });
        observer.observe({ type: 'resource' });
      });
      // Tasks that held the page's main thread over 50 ms: [start, duration].
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push([Math.round(e.startTime), Math.round(e.duration)]);
      }).observe({ type: 'longtask', buffered: true });
      window.coldCard = new Promise((resolve) => {
        addEventListener('DOMContentLoaded', () => window.firstOf('.album-card', 0).then(resolve));
      });
    }, paired.token);
    // A first visit, then a page opened again in the same browser (its cache and its storage,
    // where the page keeps the program's list of functions and so asks the first window early).
    const first = await context.newPage();
    await first.goto(`http://127.0.0.1:${port}/#/albums`);
    figures.cold_first_card_ms.push(await first.evaluate(() => window.coldCard));
    await first.close();
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/#/albums`);
    figures.again_first_card_ms.push(await page.evaluate(() => window.coldCard));
    // Where the time of the page opened again goes: the document, then each request, start and end.
    figures.cold_steps ??= await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const steps = { document: Math.round(nav.responseEnd), dom_ready: Math.round(nav.domContentLoadedEventEnd), long_tasks: window.longTasks };
      for (const e of performance.getEntriesByType('resource')) {
        steps[e.name.replace(/^https?:\/\/[^/]+/, '')] = [Math.round(e.startTime), Math.round(e.responseEnd)];
      }
      return steps;
    });
    // From another view to the albums.
    await page.click('[data-nav="playlists"]');
    await page.locator('main h1').waitFor();
    const nav = await page.evaluate(async () => {
      performance.clearResourceTimings();
      const since = performance.now();
      document.querySelector('[data-nav="albums"]').click();
      const total = await window.firstOf('.album-card', since);
      const call = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/rpc/albums_page'));
      // The scope bar asks for the facets once the whole list has come.
      const whole = await window.asked('facets', since);
      return { total, whole, request: call ? [call.startTime - since, call.responseEnd - since] : null };
    });
    figures.nav_first_card_ms.push(nav.total);
    figures.albums_complete_ms.push(nav.whole);
    (figures.nav_albums_request ??= []).push(nav.request?.map(Math.round));
    const tracks = await page.evaluate(async () => {
      const since = performance.now();
      document.querySelector('[data-nav="tracks"]').click();
      const first = await window.firstOf('.track-row', since);
      return { first, whole: await window.asked('facets', since) };
    });
    figures.tracks_view_ms.push(tracks.first);
    figures.tracks_complete_ms.push(tracks.whole);
    // Search: from the last key to the results of the text typed.
    await page.focus('#search');
    const word = ['night', 'blue', 'coeur'][run];
    await page.keyboard.type(word.slice(0, -1));
    figures.search_ms.push(await page.evaluate((text) => {
      const field = document.getElementById('search');
      const since = performance.now();
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return window.firstOf(`.search-results[data-query="${text}"] .track-row, .search-results[data-query="${text}"] .empty-state`, since);
    }, word));
    if (run === 0) {
      // Scrolling the album grid for two seconds: frames later than 1.5 frame times are dropped.
      await page.keyboard.press('Escape');
      await page.click('[data-nav="albums"]');
      await page.locator('.album-card').first().waitFor();
      const scroll = () => page.evaluate(() => new Promise((resolve) => {
        const main = document.querySelector('main');
        const gaps = [];
        let last = performance.now();
        const start = last;
        const step = (now) => {
          gaps.push(now - last);
          last = now;
          main.scrollTop += 40;
          if (now - start < 2000) requestAnimationFrame(step);
          else resolve({ frames: gaps.length, dropped: gaps.filter((g) => g > 25).length, worst_ms: Math.round(Math.max(...gaps)) });
        };
        requestAnimationFrame(step);
      }));
      // While the grid fills, then once it is whole (the A–Z bar waits for that), from the top.
      figures.scroll = await scroll();
      await page.locator('.alpha-bar').waitFor();
      await page.locator('main').evaluate((el) => { el.scrollTop = 0; });
      figures.scroll_whole = await scroll();
    }
    await context.close();
  }
} finally {
  await browser.close();
  child.kill('SIGTERM');
  await new Promise((r) => child.once('exit', r));
  await rm(root, { recursive: true, force: true });
}
const summary = {
  tracks: figures.tracks,
  scan_s: Math.round(figures.scan_s * 10) / 10,
  cold_first_card_ms: Math.round(median(figures.cold_first_card_ms)),
  again_first_card_ms: Math.round(median(figures.again_first_card_ms)),
  cold_steps_ms: figures.cold_steps,
  nav_first_card_ms: Math.round(median(figures.nav_first_card_ms)),
  search_after_last_key_ms: Math.round(median(figures.search_ms)),
  albums_complete_ms: Math.round(median(figures.albums_complete_ms)),
  tracks_view_ms: Math.round(median(figures.tracks_view_ms)),
  tracks_complete_ms: Math.round(median(figures.tracks_complete_ms)),
  scroll: figures.scroll,
  scroll_whole: figures.scroll_whole,
  nav_albums_request_window_ms: figures.nav_albums_request,
  program_call_ms: rpcMs,
  load_average: loadavg().map((x) => Math.round(x * 100) / 100),
  cpus: cpus().length,
};
console.log(JSON.stringify(summary, null, 2));
