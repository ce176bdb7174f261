// Playing retro tunes in a phone's page against the real program: tunes whose conversion takes
// seconds, so that a click does not wait for it and a second click wins over the first; the
// program restarted under an open page (a new media token); the program away when Play is
// pressed, then back.
// CORVANE_PROGRAM names the built program (its "web" folder beside it is what the phone gets).

import assert from 'node:assert/strict';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { midi } from './music.mjs';
import { launchChromium, pairedPage, Program } from './program.mjs';

const SHOTS = process.env.CORVANE_SHOTS ?? '';

let root;
let program;
let browser;
let token;

before(async () => {
  assert.ok(process.env.CORVANE_PROGRAM, 'CORVANE_PROGRAM names the program');
  root = await mkdtemp(join(tmpdir(), 'corvane-playback-'));
  const music = join(root, 'music');
  const folder = join(music, 'Chip Tunes');
  await mkdir(folder, { recursive: true });
  // Ten-minute MIDI files: their conversion takes seconds, the short one's a moment.
  await writeFile(join(folder, '01 Short Tune.mid'), midi('Short Tune', 5));
  await writeFile(join(folder, '02 Long One.mid'), midi('Long One', 600));
  await writeFile(join(folder, '03 Long Two.mid'), midi('Long Two', 600));
  await writeFile(join(folder, '04 Third Tune.mid'), midi('Third Tune', 30));
  program = new Program(process.env.CORVANE_PROGRAM, root, music);
  await program.configure();
  await program.start(true);
  token = await program.pair();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

const row = (page, title) => page.locator('.track-row', { hasText: title });

// Waits until the audio element plays the track of that row, past `seconds`.
async function hears(page, title, seconds = 0.3) {
  const id = await row(page, title).first().getAttribute('data-track');
  await page.waitForFunction(([wanted, past]) => {
    const audio = document.getElementById('corvane-audio');
    return audio && !audio.paused && audio.currentTime > past && new RegExp(`/track/${wanted}\\.`).test(audio.src);
  }, [id, seconds], { timeout: 120000 });
  assert.equal(await page.locator('[data-testid="now-title"]').innerText(), title);
}

async function openAlbum(page) {
  await page.locator('.album-card', { hasText: 'Chip Tunes' }).first().click();
  await row(page, 'Long Two').waitFor();
}

// Nothing marked unplayable, no "Cannot play" message.
async function noVerdict(page) {
  assert.equal(await page.locator('.track-row.unplayable').count(), 0);
  assert.equal(await page.locator('.toast', { hasText: 'Cannot play' }).count(), 0);
  assert.equal(await page.locator('[data-testid="now-problem"]').count(), 0);
}

test('two quick clicks end on the second track, the first track stopping at once', async () => {
  const page = await pairedPage(browser, program, token, { width: 1280, height: 800 });
  await openAlbum(page);
  const short = await row(page, 'Short Tune').getAttribute('data-track');
  await row(page, 'Short Tune').locator('.track-main').click();
  await hears(page, 'Short Tune');
  await row(page, 'Long One').locator('.track-main').click();
  await row(page, 'Long Two').locator('.track-main').click();
  // The short tune does not play on under the new title.
  assert.equal(await page.evaluate((id) => {
    const audio = document.getElementById('corvane-audio');
    return audio.paused || !audio.src.includes(`/track/${id}.`);
  }, short), true);
  const busy = page.locator('.player .controls button.play[aria-busy="true"]');
  if (await busy.count()) {
    assert.equal(await busy.getAttribute('aria-label'), 'Loading the track…');
    if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-play-loading.png') });
  }
  // Past the point where the short tune would have ended and moved the queue on.
  await hears(page, 'Long Two', 6);
  assert.equal(await page.locator('.player .controls button.play').getAttribute('aria-label'), 'Pause');
  await noVerdict(page);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-play-second.png') });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('after the program restarts under an open page, a track plays and is not marked', async () => {
  const page = await pairedPage(browser, program, token, { width: 1280, height: 800 });
  await openAlbum(page);
  await program.stop();
  await program.start();
  await row(page, 'Third Tune').locator('.track-main').click();
  await hears(page, 'Third Tune');
  await noVerdict(page);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Play while the program is away says so once and marks nothing; the track plays once it is back', async () => {
  const page = await pairedPage(browser, program, token, { width: 390, height: 844 });
  await openAlbum(page);
  await program.stop();
  await row(page, 'Short Tune').locator('.track-main').click();
  const banner = page.getByRole('alert').filter({ hasText: 'Corvane is not answering' });
  await banner.waitFor();
  // Play pressed again, twice, while the program is away: the same track, nothing walked.
  const play = page.locator('.player .controls button.play');
  for (let i = 0; i < 2; i++) {
    await page.waitForFunction(() => document.querySelector('.player .controls button.play')?.getAttribute('aria-busy') !== 'true');
    await play.click();
  }
  await page.waitForFunction(() => document.querySelector('.player .controls button.play')?.getAttribute('aria-busy') !== 'true');
  assert.equal(await banner.count(), 1);
  assert.equal(await page.locator('[data-testid="now-title"]').innerText(), 'Short Tune');
  await noVerdict(page);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'program-play-offline-phone.png') });
  await program.start();
  await hears(page, 'Short Tune');
  await banner.waitFor({ state: 'detached' });
  await noVerdict(page);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
