// End to end against the real program: a headless start ("--nogui --scan") over a small generated
// music folder, then a phone-sized Chromium pairs with the code of "nogui.txt", browses the
// albums, opens one, plays a real MP3 from the media server, searches and makes a playlist; then,
// with the same pairing, a computer-sized and a touch page use the actions menu, reorder the queue
// by mouse and by finger, keep it across a reload and meet the offline banner; last, the phone
// forgets itself.
// CORVANE_PROGRAM names the built program (its "web" folder beside it is what the phone gets).

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { centre, finger } from '../e2e/touch.mjs';

const PROGRAM = process.env.CORVANE_PROGRAM;
const SHOTS = process.env.CORVANE_SHOTS ?? '';
const CHROMIUM = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';

let root;
let child;
let browser;
let port;
let output = '';
// The paired phone's page and token, shared by the tests that follow the pairing.
let phone;
let token;

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port: p } = server.address();
      server.close(() => done(p));
    });
  });
}

function mp3(path, title, track) {
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${330 + 110 * track}:duration=4`, '-ac', '2',
    '-metadata', `title=${title}`, '-metadata', 'artist=Test Band', '-metadata', 'album_artist=Test Band',
    '-metadata', 'album=Generated Album', '-metadata', `track=${track}`, '-metadata', 'date=2024',
    '-codec:a', 'libmp3lame', '-b:a', '128k', path,
  ]);
}

async function waitFor(check, what, seconds = 60) {
  for (let i = 0; i < seconds * 10; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}; program said:\n${output}`);
}

before(async () => {
  assert.ok(PROGRAM, 'CORVANE_PROGRAM names the program');
  root = await mkdtemp(join(tmpdir(), 'corvane-program-'));
  const music = join(root, 'music', 'Test Band - Generated Album');
  await mkdir(music, { recursive: true });
  mp3(join(music, '01 First Light.mp3'), 'First Light', 1);
  mp3(join(music, '02 Second Wind.mp3'), 'Second Wind', 2);
  const data = join(root, 'data', 'Corvane');
  await mkdir(data, { recursive: true });
  port = await freePort();
  await writeFile(join(data, 'config.json'), JSON.stringify({
    music_folders: [join(root, 'music')], remote_port: port, port: await freePort(), language: 'en',
  }));
  child = spawn(PROGRAM, ['--nogui', '--scan'], {
    env: { ...process.env, XDG_DATA_HOME: join(root, 'data'), ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  // The line is in the language of the program's environment.
  await waitFor(() => /Analyse (terminée|en erreur)|Scan (finished|failed)/.test(output), 'the scan');
  assert.match(
    output,
    /Analyse terminée : 2 fichiers trouvés, 2 traités|Scan finished: 2 files found, 2 processed/,
  );
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
});

after(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
  if (root) await rm(root, { recursive: true, force: true });
});

test('a phone pairs with the real program, browses, plays, searches, makes a playlist and chooses its language', async () => {
  const report = await readFile(join(root, 'data', 'Corvane', 'nogui.txt'), 'utf8');
  const code = /Code de jumelage \(10 minutes\) : (\d{6})/.exec(report)?.[1];
  assert.ok(code, report);

  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.fill('input[name="code"]', code);
  await page.fill('input[name="name"]', 'Test phone');
  await page.click('button[type="submit"]');

  await page.getByText('Generated Album').first().waitFor({ timeout: 20000 });
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-albums.png') });
  await page.locator('.album-card').first().click();
  await page.getByRole('heading', { name: 'Generated Album' }).waitFor();
  await page.locator('.track-row', { hasText: 'Second Wind' }).locator('.track-main').click();
  await page.waitForFunction(() => {
    const audio = document.getElementById('corvane-audio');
    return audio && !audio.paused && audio.currentTime > 0.5;
  }, null, { timeout: 20000 });
  assert.match(await page.evaluate(() => document.getElementById('corvane-audio').src),
    new RegExp(`^http://127\\.0\\.0\\.1:${port}/m/[^/]+/track/\\d+\\.mp3$`));

  await page.fill('#search', 'first');
  await page.locator('.search-results .track-title', { hasText: 'First Light' }).waitFor();

  await page.locator('.search-results .track-row').first().locator('.more button').click();
  await page.getByRole('menuitem', { name: '+ New playlist' }).click();
  await page.fill('.menu input', 'Morning');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByText('Playlist “Morning” created').waitFor();
  await page.keyboard.press('Escape');
  await page.click('[data-nav="playlists"]');
  // The list's card, not the toast that may still say the playlist was created.
  await page.locator('a[data-playlist]', { hasText: 'Morning' }).click();
  await page.locator('.track-row', { hasText: 'First Light' }).waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-playlist.png') });

  // The phone's settings: a language of its own, kept in the page, and forgetting the device.
  // On a phone the settings are under "More".
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.click('[data-nav="settings"]');
  await page.getByText('The other settings are made on the computer.').waitFor();
  await page.selectOption('select[aria-label="Language"]', 'fr');
  await page.getByText('Les autres réglages se font sur l’ordinateur.').waitFor();
  const config = JSON.parse(await readFile(join(root, 'data', 'Corvane', 'config.json'), 'utf8'));
  assert.equal(config.language, 'en');
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-phone-settings.png') });
  assert.deepEqual(errors, []);
  phone = page;
  token = await page.evaluate(() => localStorage.getItem('corvane.token'));
});

// A page of the paired device at another size, without pairing again.
async function pairedPage(options) {
  assert.ok(token, 'the first test paired');
  const context = await browser.newContext(options);
  await context.addInitScript((value) => localStorage.setItem('corvane.token', value), token);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.getByText('Generated Album').first().waitFor({ timeout: 20000 });
  return page;
}

const queueTitles = (page) => page.locator('.queue-panel .track-title').allInnerTexts();

test('the actions menu, the queue reordered by mouse and kept across a reload, the offline banner', async () => {
  const page = await pairedPage({ viewport: { width: 1280, height: 800 } });
  // The generated album has no picture: a placeholder, never a broken image.
  await page.waitForFunction(() => document.querySelector('.album-card [data-placeholder]')
    && !document.querySelector('.album-card .cover-frame.loaded'));
  await page.locator('.album-card').first().click();
  await page.getByRole('button', { name: 'Play all' }).click();
  // Paused, so that the four-second tracks do not move the queue on meanwhile.
  await page.getByRole('button', { name: 'Pause' }).first().click();
  await page.getByRole('button', { name: 'Queue', exact: true }).click();
  await page.locator('.track-row', { hasText: 'First Light' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Add to queue' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.queue-panel li').length === 3);
  const rows = page.locator('.queue-panel li');
  await rows.nth(2).dragTo(rows.nth(0), { targetPosition: { x: 60, y: 4 } });
  await page.waitForFunction(() => [...document.querySelectorAll('.queue-panel .track-title')].map((x) => x.textContent).join()
    === 'First Light,First Light,Second Wind');
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-queue.png') });
  // The track playing stayed the one playing, now second.
  assert.equal(await page.locator('.queue-panel li.playing .track-title').innerText(), 'First Light');
  assert.equal(await page.locator('.queue-panel li.playing').evaluate((li) => li.dataset.dragIndex), '1');
  await page.reload();
  await page.getByRole('button', { name: 'Queue', exact: true }).click();
  assert.deepEqual(await queueTitles(page), ['First Light', 'First Light', 'Second Wind']);
  assert.equal(await page.locator('.queue-panel li.playing').evaluate((li) => li.dataset.dragIndex), '1');
  await page.locator('.player .controls').getByRole('button', { name: 'Play' }).click();
  await page.waitForFunction(() => !document.getElementById('corvane-audio').paused
    && document.getElementById('corvane-audio').currentTime > 0.2, null, { timeout: 20000 });

  // The computer stops answering: a banner with Retry, no raw browser message.
  await page.route('**/remote/rpc/**', (route) => route.abort('connectionrefused'));
  await page.click('[data-nav="artists"]');
  const banner = page.getByRole('alert').filter({ hasText: 'Corvane is not answering' });
  await banner.waitFor();
  assert.equal(await page.getByText('Failed to fetch').count(), 0);
  await page.unroute('**/remote/rpc/**');
  await banner.getByRole('button', { name: 'Retry' }).click();
  await banner.waitFor({ state: 'detached' });
  await page.locator('[data-artist="Test Band"]').waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('on a touch screen a finger reorders the queue', async () => {
  const page = await pairedPage({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await page.locator('.album-card').first().click();
  await page.getByRole('button', { name: 'Play all' }).click();
  await page.getByRole('button', { name: 'Pause' }).first().click();
  // On a phone the queue is in the full player; the mini player keeps play and the speakers.
  await page.getByRole('button', { name: 'Now playing' }).click();
  await page.getByRole('button', { name: 'Queue', exact: true }).last().click();
  const handles = page.locator('.queue-panel .drag-handle');
  await handles.nth(1).waitFor();
  const from = await centre(handles.nth(0));
  const to = await centre(handles.nth(1));
  await finger(page, from, { x: from.x, y: to.y + 10 });
  await page.waitForFunction(() => [...document.querySelectorAll('.queue-panel .track-title')].map((x) => x.textContent).join()
    === 'Second Wind,First Light');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the phone forgets itself', async () => {
  const page = phone;
  assert.ok(page, 'the first test paired');
  page.once('dialog', (dialog) => dialog.accept());
  await page.getByRole('button', { name: 'Oublier cet appareil' }).click();
  await page.getByRole('heading', { name: 'Jumeler ce téléphone' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.token')), null);
  await page.context().close();
});
