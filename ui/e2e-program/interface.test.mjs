// The interface against the real program over a library without pictures: the phone's gestures
// (touch emulation), the speaker picker with no speaker on the network, the keyboard paths and a
// browsing session that never asks for a picture that does not exist.
// CORVANE_PROGRAM names the built program (its "web" folder beside it is what the pages are).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { centre, finger } from '../e2e/touch.mjs';
import { launchChromium, pairedPage, Program } from './program.mjs';

const SHOTS = process.env.CORVANE_SHOTS ?? '';
const PHONE = { width: 390, height: 844 };
const COMPUTER = { width: 1280, height: 800 };
// Enough albums for the A–Z bar, whose letters show from 30 names on.
const ALBUMS = 32;

let root;
let program;
let browser;
let token;

before(async () => {
  assert.ok(process.env.CORVANE_PROGRAM, 'CORVANE_PROGRAM names the program');
  root = await mkdtemp(join(tmpdir(), 'corvane-interface-'));
  const music = join(root, 'music');
  const base = join(root, 'tone.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-codec:a', 'libmp3lame', '-b:a', '64k', base]);
  // One tone copied under other tags: albums of one track each, by artists A to Z.
  for (let i = 0; i < ALBUMS; i++) {
    const letter = String.fromCharCode(65 + (i % 26));
    const folder = join(music, `album${i}`);
    await mkdir(folder, { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-i', base, '-c', 'copy', '-metadata', `title=${letter} tune with a long title ${i}`,
      '-metadata', `artist=${letter} Artist ${i}`, '-metadata', `album=${letter} Album ${i}`, join(folder, '01.mp3')]);
  }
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

async function openPage(viewport) {
  const page = await pairedPage(browser, program, token, viewport);
  await page.locator('.album-card').first().waitFor({ timeout: 20000 });
  return page;
}

const visible = (locator) => locator.evaluateAll((nodes) => nodes.filter((n) => n.getClientRects().length > 0)
  .map((n) => n.getAttribute('aria-label') ?? n.textContent));

test('on a phone the mini player opens the player by a tap or a swipe up, a swipe down closes it', async () => {
  const page = await openPage(PHONE);
  // Letters a finger can hit.
  for (const box of await page.locator('.alpha-bar button').evaluateAll((nodes) => nodes.map((n) => n.getBoundingClientRect().toJSON()))) {
    assert.ok(box.width >= 28 && box.height >= 20, JSON.stringify(box));
  }
  // The search field leaves while the list scrolls down and comes back on a scroll up.
  const topbar = page.locator('.topbar');
  const heightBefore = (await topbar.boundingBox()).height;
  assert.ok(heightBefore > 30);
  await page.evaluate(() => { document.getElementById('main').scrollTop = 200; });
  await page.waitForFunction(() => document.querySelector('.topbar').getBoundingClientRect().height === 0);
  await page.evaluate(() => { document.getElementById('main').scrollTop = 100; });
  await page.waitForFunction((h) => document.querySelector('.topbar').getBoundingClientRect().height === h, heightBefore);

  await page.locator('.album-card').first().click();
  const row = page.locator('.track-row').first();
  await row.locator('.track-main').click();
  await page.waitForFunction(() => !document.getElementById('corvane-audio').paused);
  await page.locator('.player .play').click();
  // The row uses the whole width: its last button ends at the row's end.
  const [rowBox, lastBox] = [await row.boundingBox(), await row.locator('button').last().boundingBox()];
  assert.ok(rowBox.x + rowBox.width - (lastBox.x + lastBox.width) <= 8, `${JSON.stringify(rowBox)} ${JSON.stringify(lastBox)}`);
  // The mini player: play and the speakers only.
  assert.deepEqual(await visible(page.locator('.player > .controls button, .player > .side button')), ['Play', 'Speakers']);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'interface-phone-album.png') });

  // A tap on the artist's name opens the player, not the artist.
  const hash = await page.evaluate(() => location.hash);
  const artist = await centre(page.locator('.player .now-artist'));
  await page.touchscreen.tap(artist.x, artist.y);
  await page.locator('.full-player').waitFor();
  assert.equal(await page.evaluate(() => location.hash), hash);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'interface-phone-player.png') });
  const from = await centre(page.locator('.full-player .full-main'));
  // A short pull springs back; a long one closes.
  await finger(page, from, { x: from.x, y: from.y + 30 });
  assert.equal(await page.locator('.full-player').count(), 1);
  await finger(page, from, { x: from.x, y: from.y + 220 });
  await page.locator('.full-player').waitFor({ state: 'detached' });
  const mini = await centre(page.locator('.player .now-text'));
  await finger(page, mini, { x: mini.x, y: mini.y - 150 });
  await page.locator('.full-player').waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
