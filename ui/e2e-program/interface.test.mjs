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
      '-metadata', `artist=${letter} Artist ${i}`, '-metadata', `album=${letter} Album ${i}`,
      '-metadata', `genre=${i % 2 ? 'Jazz' : 'Pop'}`, join(folder, '01.mp3')]);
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
  // A finger taps the heart.
  await page.keyboard.press('Escape');
  await page.evaluate(() => { location.hash = '#/favorites'; });
  await page.getByText('Tap ♡ on a track to find it here.').waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the speaker picker with no speaker on the network: what to check, plain words, Escape', async () => {
  for (const [lang, none, check] of [['en', 'No speakers found', 'Check that the speakers are switched on.'],
    ['fr', 'Aucune enceinte trouvée', 'Vérifiez que les enceintes sont allumées.']]) {
    const page = await openPage(COMPUTER);
    if (lang === 'fr') {
      await page.evaluate(() => localStorage.setItem('corvane.lang', 'fr'));
      await page.reload();
      await page.locator('.album-card').first().waitFor();
    }
    const button = page.locator('.player .side button[aria-expanded]').last();
    await button.click();
    const empty = page.getByTestId('speakers-empty');
    await empty.waitFor({ timeout: 30000 });
    assert.match(await empty.innerText(), new RegExp(`${none}[\\s\\S]*${check.replace('.', '\\.')}`));
    // No raw message of the program, and no error toast.
    const panel = await page.locator('.speaker-panel').innerText();
    assert.doesNotMatch(panel, /SSDP|unreachable|injoignable/i);
    assert.equal(await page.locator('.toast.error').count(), 0);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `interface-speakers-${lang}.png`) });
    await page.keyboard.press('Escape');
    await page.locator('.speaker-panel').waitFor({ state: 'detached' });
    assert.ok(await button.evaluate((node) => node === document.activeElement), 'the focus went back to the button');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

const focused = (page) => page.evaluate(() => {
  const node = document.activeElement;
  return node ? `${node.tagName.toLowerCase()}.${node.className}|${node.getAttribute('aria-label') ?? node.textContent}` : '';
});

test('the keyboard: a skip link past the letters, arrows in menus, Escape everywhere, the player keeps Tab', async () => {
  const page = await openPage(COMPUTER);
  // From the search field, Tab reaches the skip link before any of the 27 letters.
  await page.locator('#search').focus();
  let steps = 0;
  while (!(await focused(page)).startsWith('a.skip-link')) {
    assert.ok(!(await page.evaluate(() => document.activeElement.closest('.alpha-bar'))), 'a letter came before the skip link');
    assert.ok(++steps < 20, await focused(page));
    await page.keyboard.press('Tab');
  }
  await page.keyboard.press('Enter');
  assert.match(await focused(page), /^a\.album-card/);

  // The genre list closes with Escape and gives the focus back to its button.
  const genres = page.locator('.filter > button').first();
  await genres.click();
  await page.locator('.filter-panel').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.filter-panel').waitFor({ state: 'detached' });
  assert.ok(await genres.evaluate((node) => node === document.activeElement));

  // The actions menu: arrows move, wrap around, and Escape gives the focus back.
  await page.locator('.album-card').first().click();
  const more = page.locator('.track-row .more button').first();
  await more.focus();
  await page.keyboard.press('Enter');
  const items = page.locator('.context-menu [role="menuitem"]');
  await items.first().waitFor();
  const labels = await items.allInnerTexts();
  assert.equal((await focused(page)).split('|')[1], labels[0]);
  await page.keyboard.press('ArrowDown');
  assert.equal((await focused(page)).split('|')[1], labels[1]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal((await focused(page)).split('|')[1], labels[labels.length - 1]);
  await page.keyboard.press('Escape');
  await page.locator('.context-menu').waitFor({ state: 'detached' });
  assert.ok(await more.evaluate((node) => node === document.activeElement), await focused(page));

  // A mouse clicks the heart.
  await page.evaluate(() => { location.hash = '#/favorites'; });
  await page.getByText('Click ♡ beside a track to find it here.').waitFor();
  await page.goBack();
  await page.locator('.track-row').first().waitFor();
  // The full player keeps Tab inside itself, and Escape gives the focus back.
  await page.locator('.track-row .track-main').first().click();
  await page.locator('.player .play').click();
  const opener = page.locator('.player .now-cover');
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.locator('.full-player').waitFor();
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
    assert.ok(await page.evaluate(() => document.querySelector('.full-player').contains(document.activeElement)), await focused(page));
  }
  await page.keyboard.press('Escape');
  await page.locator('.full-player').waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((node) => node === document.activeElement), await focused(page));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
