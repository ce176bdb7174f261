// End-to-end tests of the built pages in headless Chromium, on the phone's path: pairing, then
// browsing, playing, searching and editing playlists against the fake remote server.
// CORVANE_WEB_DIR names the built pages (default: dist); screenshots go to CORVANE_SHOTS when set
// (with CORVANE_TOUR=1, every view at both sizes in both languages).

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { PAIRING_CODE, startFakeServer } from './fake-server.mjs';
import { centre, finger } from './touch.mjs';

const WEB = process.env.CORVANE_WEB_DIR ?? 'dist';
const SHOTS = process.env.CORVANE_SHOTS ?? '';
const CHROMIUM = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';

let server;
let browser;

before(async () => {
  server = await startFakeServer(WEB);
  if (SHOTS) await mkdir(SHOTS, { recursive: true });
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
  await server?.close();
});

beforeEach(() => server.reset());

async function openPage(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(`${server.url}/`);
  return page;
}

async function pair(page) {
  await page.fill('input[name="code"]', PAIRING_CODE);
  await page.fill('input[name="name"]', 'Test phone');
  await page.click('button[type="submit"]');
  await page.waitForSelector('.album-grid');
}

async function waitForCalls(name, count) {
  // The calls travel on their own; the test's own time limit bounds the wait.
  while (server.calls(name).length < count) await new Promise((r) => setTimeout(r, 50));
  return server.calls(name);
}

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

describe('pages on a phone', () => {
  for (const [label, viewport] of [['computer-sized', { width: 1280, height: 800 }], ['phone-sized', { width: 390, height: 844 }]]) {
    test(`pairing refuses a wrong code, then pairs and shows the albums (${label})`, async () => {
      const page = await openPage(viewport);
      await page.waitForSelector('input[name="code"]');
      await shot(page, `pairing-${label}`);
      await page.fill('input[name="code"]', '999999');
      await page.click('button[type="submit"]');
      await page.getByRole('alert').getByText('Wrong or expired code').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('corvane.token')), null);

      await pair(page);
      assert.equal(await page.locator('.album-card').count(), 3);
      assert.deepEqual(server.calls('pair').map((c) => c.args[0]), ['Test phone']);
      assert.match(await page.locator('[data-testid="counts"]').innerText(), /6 tracks · 3 albums · 3 artists/);
      // The page speaks the language that init gave.
      assert.equal(await page.locator('html').getAttribute('lang'), 'en');
      await shot(page, `albums-${label}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('an album opens, and a click plays its track in the audio element', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="2"]');
    await page.getByRole('heading', { name: 'Night Drive' }).waitFor();
    assert.equal(await page.locator('.track-row').count(), 2);
    await page.locator('.track-row[data-track="5"] .track-main').click();
    await page.waitForFunction(() => {
      const audio = document.getElementById('corvane-audio');
      return audio && !audio.paused && audio.currentTime > 0;
    });
    assert.match(await page.evaluate(() => document.getElementById('corvane-audio').src), /\/m\/media-token\/track\/5\.wav$/);
    assert.equal(await page.locator('[data-testid="now-title"]').innerText(), 'Tunnel Song');
    // prepare hears about the track about to play, before it plays.
    assert.deepEqual((await waitForCalls('prepare', 1))[0].args, [[5]]);
    // Half of this three-second track heard makes one play.
    await page.waitForFunction(() => document.getElementById('corvane-audio').currentTime > 2.2);
    assert.deepEqual((await waitForCalls('played', 1)).map((c) => c.args), [[5]]);
    // Next moves the queue on to the following track of the album... which is none here: the
    // album's first track, played next, comes right after.
    await page.locator('.track-row[data-track="4"] .more button').click();
    await page.getByRole('menuitem', { name: 'Play next' }).click();
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.waitForFunction(() => /track\/4\.wav$/.test(document.getElementById('corvane-audio').src));
    await shot(page, 'playing');
    await page.context().close();
  });

  test('retro tracks play early; one that cannot play says why, is marked and the queue moves on', async () => {
    const page = await openPage();
    await pair(page);
    const lib = server.state.lib;
    const base = lib.tracks.find((x) => x.id === 6);
    lib.tracks.push(
      { ...base, id: 7, title: 'Broken Module', kind: 'module', codec: 'MOD', url: '/m/media-token/track/7.wav' },
      { ...base, id: 8, title: 'Unreadable Amiga', kind: 'amiga', codec: 'TFMX', url: '/m/media-token/track/8.wav' },
      { ...base, id: 9, title: 'Last Chip', kind: 'sid', url: '/m/media-token/track/9.wav' },
    );
    lib.failing.prepare.add(7);
    lib.failing.route.add(8);
    await page.click('[data-album="3"]');
    await page.locator('.track-row[data-track="7"] .track-main').click();
    // The module's conversion fails in prepare, the Amiga song's track route answers 415.
    await page.waitForFunction(() => {
      const audio = document.getElementById('corvane-audio');
      return /track\/9\.wav\?early=1$/.test(audio.src) && !audio.paused && audio.currentTime > 0;
    });
    assert.equal(await page.locator('.track-row.unplayable').count(), 2);
    assert.match(await page.locator('.track-row[data-track="7"] .track-main').getAttribute('title'), /conversion impossible/);
    assert.match(await page.locator('.track-row[data-track="8"] .track-main').getAttribute('title'), /the conversion failed/);
    assert.deepEqual(server.calls('prepare').map((c) => c.args[0][0]), [7, 8, 9]);
    await shot(page, 'retro-skipped');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the queue moves to a Sonos group and back', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.getByRole('button', { name: 'Speakers' }).click();
    await page.getByRole('button', { name: /Kitchen \+ 1/ }).click();
    const played = (await waitForCalls('sonos_play', 1))[0].args;
    assert.equal(played[0], 'RINCON_K');
    assert.ok(played[1].length >= 2);
    await page.getByText('Playing on Kitchen + 1').first().waitFor();
    // The group's rooms, volumes and tone show for the chosen group.
    await page.getByRole('slider', { name: 'Volume of Bedroom' }).waitFor();
    await page.getByRole('checkbox', { name: 'Office' }).check();
    await page.getByRole('button', { name: 'Group', exact: true }).click();
    assert.deepEqual((await waitForCalls('sonos_set_group', 1))[0].args, ['RINCON_K', ['RINCON_B', 'RINCON_K', 'RINCON_O']]);
    // The state poll moves the shown track to the speaker's.
    await waitForCalls('sonos_state', 1);
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    assert.deepEqual((await waitForCalls('sonos_command', 1))[0].args, ['RINCON_K', 'next', null]);
    await shot(page, 'sonos');
    await page.getByRole('button', { name: 'This device' }).click();
    await waitForCalls('sonos_release', 1);
    await page.context().close();
  });

  test('the queue plays on another device one track at a time', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.getByRole('button', { name: 'Speakers' }).click();
    await page.getByRole('button', { name: /Living Room TV/ }).click();
    await page.getByText('Playing on Living Room TV').first().waitFor();
    // The device reports the end of the first track: the page sends the next one.
    const plays = await waitForCalls('output_play', 2);
    assert.equal(plays.length, 2);
    assert.equal(plays[0].args[0], 'dlna:uuid:tv');
    assert.notEqual(plays[1].args[1], plays[0].args[1]);
    await page.getByRole('button', { name: 'This device' }).click();
    assert.deepEqual((await waitForCalls('output_release', 1))[0].args, ['dlna:uuid:tv']);
    await page.context().close();
  });

  test('every device shows its family; a HEOS group is regrouped and the volumes of its players set', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.getByRole('button', { name: 'Speakers' }).click();
    const heos = page.getByRole('button', { name: /Den \+ 1/ });
    assert.match(await heos.innerText(), /HEOS/);
    assert.match(await page.getByRole('button', { name: /Living Room TV/ }).innerText(), /DLNA/);
    await heos.click();
    await page.getByText('Playing on Den + 1').first().waitFor();
    await page.getByRole('checkbox', { name: 'Attic' }).check();
    await page.getByRole('button', { name: 'Group', exact: true }).click();
    assert.deepEqual((await waitForCalls('output_set_group', 1))[0].args, ['heos:11', ['heos:11', 'heos:12', 'heos:13']]);
    const porch = page.getByRole('slider', { name: 'Volume of Porch' });
    await porch.focus();
    await page.keyboard.press('ArrowRight');
    assert.deepEqual((await waitForCalls('output_set_member_volume', 1))[0].args, ['heos:11', 'heos:12', 11]);
    await shot(page, 'heos');
    await page.context().close();
  });

  test('a track menu opens its information sheet; the full player follows the lyrics', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.locator('.track-row[data-track="2"] .more button').click();
    await page.getByRole('menuitem', { name: 'Information' }).click();
    const sheet = page.getByRole('dialog', { name: 'Information' });
    await sheet.getByText('File size').waitFor();
    assert.equal(await sheet.getByText('128 kb/s (CBR)').count(), 1);
    assert.equal(await sheet.getByText('outside the library').count(), 1);
    assert.deepEqual((await waitForCalls('file_info', 1))[0].args, [2]);
    await shot(page, 'info-sheet');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });

    await page.locator('.track-row[data-track="1"] .track-main').click();
    await page.getByRole('button', { name: 'Now playing' }).click();
    const player = page.getByRole('dialog', { name: 'Now playing' });
    await player.getByRole('button', { name: 'Pause' }).click();
    await player.getByRole('button', { name: 'Lyrics' }).click();
    const active = (text) => page.waitForFunction((t) => document.querySelector('.lyric-line.active')?.textContent === t, text);
    // A click on a line seeks there; playing on, the active line follows the position.
    await player.getByRole('button', { name: 'Line two' }).click();
    await active('Line two');
    await shot(page, 'lyrics');
    await player.getByRole('button', { name: 'Play' }).click();
    await active('Line three');
    await page.context().close();
  });

  test('a retro track shows its technical rows and message in the lyrics panel', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="3"]');
    await page.locator('.track-row[data-track="6"] .track-main').click();
    await page.getByRole('button', { name: 'Now playing' }).click();
    const player = page.getByRole('dialog', { name: 'Now playing' });
    await player.getByRole('button', { name: 'Technical details' }).click();
    await player.getByText('2,048 bytes (2.0 KB)').waitFor();
    assert.equal(await player.locator('.module-message').innerText(), 'Greetings\n\nto all');
    assert.deepEqual(server.calls('lyrics'), []);
    await page.context().close();
  });

  test('on a phone, the mini player opens the full player', async () => {
    const page = await openPage({ width: 390, height: 844 });
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.getByRole('button', { name: 'Now playing' }).click();
    const dialog = page.getByRole('dialog', { name: 'Now playing' });
    await dialog.getByText('Morning Blue').waitFor();
    await shot(page, 'full-player-phone');
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByText('Harbour Lights').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await shot(page, 'album-phone');
    await page.context().close();
  });

  test('the folder explorer plays a folder from a file and queues a file', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-nav="folders"]');
    await page.getByRole('link', { name: '/music' }).click();
    await page.getByText('b.mp3').click();
    await page.waitForFunction(() => /track\/2\.wav$/.test(document.getElementById('corvane-audio').src));
    assert.deepEqual(server.calls('folder_tracks').at(-1).args, ['/music', '/music/b.mp3']);
    await page.locator('.file-row').filter({ hasText: 'a.mp3' }).getByRole('button', { name: 'Add to queue' }).click();
    await page.getByRole('button', { name: 'Queue', exact: true }).click();
    await page.locator('.queue-panel li').nth(2).getByText('Morning Blue').waitFor();
    assert.deepEqual(server.calls('file_track_ids').map((c) => c.args), [['/music/a.mp3']]);
    await page.context().close();
  });

  test('a heart makes a favorite, listed under favorites', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="3"]');
    await page.locator('.track-row[data-track="6"]').getByRole('button', { name: 'Add to favorites' }).click();
    await page.locator('.track-row[data-track="6"]').getByRole('button', { name: 'Remove from favorites' }).waitFor();
    await page.click('[data-nav="favorites"]');
    await page.locator('.track-row[data-track="6"]').waitFor();
    assert.equal(await page.locator('.track-row').count(), 1);
    await page.context().close();
  });

  test('search as you type shows matching tracks and albums', async () => {
    const page = await openPage();
    await pair(page);
    await page.keyboard.press('/');
    await page.keyboard.type('drive');
    await page.getByRole('heading', { name: /drive/ }).waitFor();
    await page.locator('.search-results .track-row').first().waitFor();
    const titles = await page.locator('.search-results .track-title').allInnerTexts();
    assert.deepEqual(titles, ['Neon Road', 'Tunnel Song']);
    assert.equal(await page.locator('.search-results .album-card').count(), 1);
    // Typing is debounced: the page did not search for every letter.
    assert.ok(server.calls('search').length < 4, `searched ${server.calls('search').length} times`);
    await page.keyboard.press('Escape');
    await page.locator('.search-results').waitFor({ state: 'detached' });
    // An album of the results opens, and the field empties.
    await page.keyboard.press('/');
    await page.keyboard.type('night');
    await page.locator('.search-results [data-album="2"]').click();
    await page.getByRole('heading', { name: 'Night Drive' }).waitFor();
    assert.equal(await page.inputValue('#search'), '');
    await page.context().close();
  });

  test('playlists: create, add tracks, reorder, rename, delete', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-nav="playlists"]');
    await page.fill('input[aria-label="Playlist name"]', 'Road trip');
    await page.getByRole('button', { name: '+ New playlist' }).click();
    await page.getByRole('heading', { name: 'Road trip' }).waitFor();

    // Add the whole album Blue Horizons through its menu.
    await page.click('[data-nav="albums"]');
    await page.click('[data-album="1"]');
    await page.locator('.album-head .more button').click();
    await page.getByRole('menuitem', { name: 'Road trip' }).click();
    await page.getByText('3 tracks added to “Road trip”').waitFor();
    assert.deepEqual(server.calls('add_to_playlist')[0].args, [1, [1, 2, 3]]);

    await page.click('[data-nav="playlists"]');
    await page.click('[data-playlist="1"]');
    await page.locator('.track-row').nth(2).waitFor();
    // The first move is answered only after the second has been made on the page: the second
    // must still say which rows it moves in the order the computer then holds.
    const release = server.hold('set_playlist_order');
    await page.locator('.track-row').nth(0).getByRole('button', { name: 'Move down' }).click();
    await page.waitForFunction(() => document.querySelector('.track-row .track-title').textContent === 'Harbour Lights');
    // The rows move before the request leaves, so wait for it to arrive.
    assert.deepEqual((await waitForCalls('set_playlist_order', 1)).at(-1).args, [1, [1, 0, 2]]);
    assert.deepEqual(server.state.lib.playlists[0].items, [2, 1, 3]);

    // Drag the last row onto the first.
    await page.locator('.track-row').nth(2).dragTo(page.locator('.track-row').nth(0));
    await page.waitForFunction(() => document.querySelector('.track-row .track-title').textContent === 'Low Tide');
    release();
    await waitForCalls('set_playlist_order', 2);
    assert.deepEqual(server.state.lib.playlists[0].items, [3, 2, 1]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.track-row .track-title')].map((x) => x.textContent)),
      ['Low Tide', 'Harbour Lights', 'Morning Blue']);

    await page.getByRole('button', { name: 'Rename' }).click();
    await page.fill('.album-head input[aria-label="Playlist name"]', 'Long road');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('heading', { name: 'Long road' }).waitFor();

    await page.getByRole('button', { name: 'Play all' }).click();
    await page.waitForFunction(() => /track\/3\.wav$/.test(document.getElementById('corvane-audio').src));

    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('button', { name: 'Confirm deletion' }).click();
    await page.waitForURL(/#\/playlists$/);
    assert.equal(server.state.lib.playlists.length, 0);
    await shot(page, 'playlists');
    await page.context().close();
  });

  test('a list of 100,000 tracks shows its first rows before the rest arrives and renders only the rows in view', async () => {
    server.state.lib.bigTracks = 100000;
    // Every answer past the first window waits until the test has seen the first rows.
    const release = server.holdBack((name, args) => name === 'tracks' || (name === 'tracks_page' && args[1] > 0));
    const page = await openPage();
    await pair(page);
    await page.click('[data-nav="tracks"]');
    await page.getByText('Track 1', { exact: true }).waitFor();
    // Two windows are on their way at once.
    const asked = await waitForCalls('tracks_page', 3);
    assert.deepEqual(asked.map((c) => c.args.slice(1)), [[0, 120], [120, 1000], [1120, 1000]]);
    assert.equal(server.calls('tracks').length, 0);
    // The scrollbar stands for the whole list from the start; the rows not loaded are grey.
    assert.equal(await page.locator('.virtual > div').evaluate((el) => el.offsetHeight), 100000 * 48);
    await page.getByText('100,000 tracks').waitFor();
    assert.ok(await page.locator('.track-row').count() < 100);
    await page.locator('.virtual').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.locator('.sk-track').first().waitFor();
    await shot(page, 'tracks-filling');
    release();
    await page.getByText('Track 100000', { exact: true }).waitFor();
    assert.ok(await page.locator('.track-row').count() < 100);
    // After the windows held back, the one in view at the end came before those in between.
    assert.ok(server.calls('tracks_page')[3].args[1] > 90000, JSON.stringify(server.calls('tracks_page')[3].args));
    await page.getByText('Track 100000', { exact: true }).click();
    await page.waitForFunction(() => /track\/100999\.wav$/.test(document.getElementById('corvane-audio').src));
    assert.equal(server.calls('tracks').length, 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();

    // A program without windows answers the whole list at once.
    server.reset();
    server.state.lib.bigTracks = 1000;
    server.state.lib.oldProgram = true;
    const old = await openPage();
    await pair(old);
    await old.click('[data-nav="tracks"]');
    await old.getByText('Track 1', { exact: true }).waitFor();
    await old.locator('.virtual').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await old.getByText('Track 1000', { exact: true }).waitFor();
    assert.equal(server.calls('tracks').length, 1);
    assert.deepEqual(old.errors, []);
    await old.context().close();
  });

  test('a new interface on the computer reloads the page', async () => {
    const page = await openPage();
    await pair(page);
    await page.evaluate(() => { window.beforeUpdate = true; });
    server.state.lib.uiStamp = '0.13.0-2';
    await page.waitForFunction(() => window.beforeUpdate === undefined, null, { timeout: 15000 });
    await page.locator('.album-card').first().waitFor();
    await page.context().close();
  });

  test('a phone keeps its own volume', async () => {
    const page = await openPage();
    await pair(page);
    for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => localStorage.getItem('corvane.volume') === '0.7');
    await page.reload();
    await page.locator('.album-card').first().waitFor();
    assert.equal(await page.evaluate(() => document.getElementById('corvane-audio').volume), 0.7);
    assert.equal(server.calls('set_volume').length, 0);
    await page.context().close();
  });

  test('a large album grid fills in windows, draws only the rows in view, and going back keeps the scroll', async () => {
    server.state.lib.bigAlbums = 5000;
    // Every window past the first waits until the first screen has shown.
    const release = server.holdBack((name, args) => name === 'albums_page' && args[1] > 0);
    const page = await openPage();
    await pair(page);
    const count = () => page.locator('.album-card').count();
    await page.getByText('Album 1', { exact: true }).waitFor();
    const first = await count();
    assert.ok(first > 0 && first <= 48, `${first} cards on the first screen`);
    // Two windows are on their way at once.
    const asked = await waitForCalls('albums_page', 3);
    assert.deepEqual(asked.map((c) => c.args.slice(0, 3)), [['title', 0, 48], ['title', 48, 1500], ['title', 1548, 1500]]);
    // The grid stands for the whole list at once (cards not loaded are grey places): it is as
    // tall as 5,000 cards before their windows have come.
    assert.ok(await page.locator('main').evaluate((el) => el.scrollHeight > 50 * el.clientHeight));
    assert.equal(await page.locator('.alpha-bar').count(), 0);
    await page.locator('main').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.waitForFunction(() => document.querySelectorAll('.hole').length > 0 && !document.querySelector('.album-card'));
    await shot(page, 'albums-filling');
    release();
    await page.getByText('Album 5000', { exact: true }).waitFor();
    assert.ok(await count() < 300, `${await count()} cards at the end`);
    // After the windows held back, the one in view at the end came before the one in between.
    assert.ok(server.calls('albums_page')[3].args[1] > 3048, JSON.stringify(server.calls('albums_page')[3].args));
    await page.locator('.alpha-bar').waitFor();
    assert.equal(server.calls('albums').length, 0);
    // Halfway down, into an album and back: the grid is where it was.
    await page.locator('main').evaluate((el) => { el.scrollTop = Math.round(el.scrollHeight / 2); });
    await page.getByText('Album 2500', { exact: true }).waitFor();
    // A card wholly in view, clicked where it is (a click that scrolls first would move the list).
    const [middle, title] = await page.locator('main').evaluate((main) => {
      const box = main.getBoundingClientRect();
      const card = [...main.querySelectorAll('.album-card')].find((c) => {
        const r = c.getBoundingClientRect();
        return r.top > box.top && r.bottom < box.bottom;
      });
      card.click();
      return [main.scrollTop, card.querySelector('.album-title').textContent];
    });
    await page.waitForURL(/#\/album\/\d+$/);
    await page.goBack();
    await page.waitForFunction((top) => Math.abs(document.querySelector('main').scrollTop - top) < 2, middle);
    await page.getByText(title, { exact: true }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();

    // A program without windows answers the whole list at once.
    server.reset();
    server.state.lib.bigAlbums = 300;
    server.state.lib.oldProgram = true;
    const old = await openPage();
    await pair(old);
    await old.locator('main').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await old.getByText('Album 300', { exact: true }).waitFor();
    assert.deepEqual(server.calls('albums').map((c) => c.args[1]), [null]);
    assert.deepEqual(old.errors, []);
    await old.context().close();
  });

  test('the pages speak the language that init gives', async () => {
    server.state.lib.lang = 'fr';
    const page = await openPage();
    await pair(page);
    assert.equal(await page.locator('html').getAttribute('lang'), 'fr');
    await page.click('[data-nav="artists"]');
    await page.getByRole('heading', { name: 'Artistes' }).waitFor();
    await page.getByRole('tab', { name: 'Rétro' }).waitFor();
    await shot(page, 'artists-fr');
    await page.context().close();
  });

  test('a revoked token sends the phone back to pairing', async () => {
    const page = await openPage();
    await pair(page);
    server.revoke();
    await page.click('[data-nav="artists"]');
    await page.getByText('This device is no longer paired').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('corvane.token')), null);
    await page.context().close();
  });

  test('the scope tabs narrow the albums and offer the format chips', async () => {
    const page = await openPage();
    await pair(page);
    await page.getByRole('tab', { name: 'Retro' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.album-card').length === 1);
    const before = server.calls('albums_page').length;
    await page.getByRole('button', { name: /PSID/ }).click();
    // The grid already shows one card, so wait for the chip's own request rather than the grid.
    await page.getByRole('button', { name: /PSID/, pressed: true }).waitFor();
    const calls = await waitForCalls('albums_page', before + 1);
    assert.equal(calls.at(-1).args[3], 'codec:PSID');
    await page.waitForFunction(() => document.querySelectorAll('.album-card').length === 1);
    await page.context().close();
  });
});

// The window injects window.corvane.api with the program's functions; here each one posts to the
// stand-in, which answers every function, computer-only ones included.
async function openWindow() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((names) => {
    const api = {};
    for (const name of names) {
      api[name] = (...args) => fetch(`/window/rpc/${name}`, { method: 'POST', body: JSON.stringify(args) }).then((r) => r.json());
    }
    Object.defineProperty(window, 'corvane', { value: Object.freeze({ api: Object.freeze(api) }) });
  }, server.functions());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(`${server.url}/ui/index.html`);
  return page;
}

describe('pages in the window', () => {
  test('a first scan shows the albums as they come, and no empty library under its banner', async () => {
    const lib = server.state.lib;
    lib.settings.music_folders = ['/music'];
    const [albums, tracks] = [lib.albums, lib.tracks];
    lib.albums = [];
    lib.tracks = [];
    lib.scanPolls = 1000;
    const page = await openWindow();
    await page.getByText('Scanning your music: 3 files read, 0 albums so far').waitFor();
    await page.getByText('Looking for your music…').waitFor();
    assert.equal(await page.getByText('No albums here').count(), 0);
    // No total: the running count of files found is not shown as one.
    assert.equal(await page.getByText('/ 6').count(), 0);
    [lib.albums, lib.tracks] = [albums, tracks];
    await page.locator('.album-card').nth(2).waitFor({ timeout: 10000 });
    await page.getByText(`${albums.length} albums so far`).waitFor();
    lib.scanPolls = 0;
    await page.getByText('Scan finished').waitFor({ timeout: 10000 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('without a music folder the page explains, then a folder is added and scanned', async () => {
    const page = await openWindow();
    await page.getByRole('heading', { name: 'No music folder' }).waitFor();
    await shot(page, 'no-folder');
    await page.getByRole('button', { name: '+ Add a folder' }).click();
    assert.deepEqual((await waitForCalls('add_folder', 1)).map((c) => c.args), [['/music/library']]);
    await page.getByText('Scanning your music: 3 files read').waitFor();
    await page.getByText('Scanning:').waitFor({ state: 'detached', timeout: 10000 });
    await page.getByText('Scan finished').waitFor();
    await page.locator('.album-card').nth(2).waitFor();
    await page.click('[data-nav="settings"]');
    await page.getByText('/music/library').waitFor();
    // A second scan from the settings page.
    await page.getByRole('button', { name: /Scan the library/ }).click();
    await waitForCalls('scan', 2);
    // No pairing in the window.
    assert.equal(server.calls('pair').length, 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the settings page changes settings, pairs a phone and stages a restore', async () => {
    server.state.lib.settings.music_folders = ['/music'];
    const page = await openWindow();
    await page.locator('.album-card').first().waitFor();
    await page.click('[data-nav="settings"]');
    await page.getByText('Used: 12 MB (retro), 3 MB (high resolution)').waitFor();
    await page.getByLabel('Hide stray retro files').uncheck();
    await page.getByText('0 stray files.').waitFor();
    await page.selectOption('select[aria-label="Conversion cache size"]', '2048');
    await page.selectOption('select[aria-label="Number of loops"]', '3');
    // Removing a folder asks first; refused, nothing changes.
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.getByRole('button', { name: 'Remove /music' }).click();
    await page.getByLabel('Access from a phone or tablet').check();
    await page.getByRole('button', { name: 'New pairing code' }).click();
    await page.locator('.pairing-code', { hasText: '482913' }).waitFor();
    assert.ok(await page.locator('.pairing-code').evaluate((e) => parseFloat(getComputedStyle(e).fontSize) >= 32));
    await page.getByRole('button', { name: 'Restore a backup' }).click();
    await page.getByText('/music/old').waitFor();
    await shot(page, 'settings-window');
    await page.getByRole('button', { name: 'Restart now' }).click();
    await waitForCalls('restart', 1);
    assert.deepEqual(server.calls('set_hide_junk').map((c) => c.args), [[false]]);
    assert.deepEqual(server.calls('set_legacy_cache').map((c) => c.args), [[2048]]);
    assert.deepEqual(server.calls('set_legacy_option').map((c) => c.args), [['legacy_loops', 3]]);
    assert.deepEqual(server.calls('set_remote').map((c) => c.args), [[true]]);
    assert.equal(server.calls('remove_folder').length, 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('pairing from the computer: a QR code and a countdown, the list shows a phone that pairs, the port is changed', async () => {
    server.state.lib.settings.music_folders = ['/music'];
    const page = await openWindow();
    await page.locator('.album-card').first().waitFor();
    await page.click('[data-nav="settings"]');
    await page.getByLabel('Access from a phone or tablet').check();
    await page.getByRole('button', { name: 'New pairing code' }).click();
    const box = page.getByTestId('pairing-box');
    await box.waitFor();
    assert.equal(await box.locator('svg.qr-code').getAttribute('data-text'), 'http://192.168.1.20:34564/#code=482913');
    assert.match(await box.getByRole('timer').innerText(), /^Valid for (10:00|9:[0-5]\d)$/);
    await shot(page, 'pairing-code');
    // A phone pairs with the code shown: the list shows it and the used code goes.
    const paired = await fetch(`${server.url}/remote/pair`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code: '482913', name: 'New phone' }),
    });
    assert.equal(paired.status, 200);
    await page.getByTestId('remote-devices').getByText('New phone').waitFor({ timeout: 10000 });
    await box.waitFor({ state: 'detached' });
    await page.getByText('“New phone” is paired').waitFor();
    // The mini player and the way back.
    await page.getByRole('button', { name: 'Mini player' }).click();
    await page.getByRole('button', { name: 'Back to the full window' }).click();
    assert.deepEqual(server.calls('set_mini').map((c) => c.args), [[true], [false]]);
    await page.getByRole('button', { name: 'Back to the full window' }).waitFor({ state: 'detached' });
    // The port.
    await page.getByLabel('Port', { exact: true }).fill('40123');
    await page.getByRole('button', { name: 'Apply' }).click();
    assert.deepEqual((await waitForCalls('set_remote_port', 1))[0].args, [40123]);
    await page.getByText('http://192.168.1.20:40123').waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();
    // The phone that opens the QR code's address finds the code already typed.
    const phone = await openPage({ width: 390, height: 844 });
    await phone.goto(`${server.url}/#code=482913`);
    assert.equal(await phone.locator('input[name="code"]').inputValue(), '482913');
    await phone.context().close();
  });

  test('a playlist is exported as M3U from its page, and an M3U imported from the list of playlists', async () => {
    server.state.lib.settings.music_folders = ['/music'];
    server.state.lib.playlists.push({ id: 7, name: 'Road trip', items: [1, 4], updated_at: 1 });
    const page = await openWindow();
    await page.locator('.album-card').first().waitFor();
    await page.click('[data-nav="playlists"]');
    await page.getByRole('button', { name: 'Import an M3U playlist' }).click();
    await page.getByText('Playlist imported: 1 found, 1 missing').waitFor();
    await page.getByRole('heading', { name: 'Imported' }).waitFor();
    await page.evaluate(() => { location.hash = '#/playlist/7'; });
    await page.getByRole('button', { name: 'Export as M3U' }).click();
    await page.getByText('File written: /home/me/Road trip.m3u').waitFor();
    assert.deepEqual(server.calls('export_playlist').map((c) => c.args), [[7]]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the keyboard changes the volume, which is stored once it settles', async () => {
    server.state.lib.settings.music_folders = ['/music'];
    const page = await openWindow();
    await page.locator('.album-card').first().waitFor();
    // Three presses in one go: however slow the machine, they come within the settling time.
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    await page.waitForFunction(() => document.getElementById('corvane-audio').volume < 0.66);
    await waitForCalls('set_volume', 1);
    await page.waitForTimeout(600);
    assert.deepEqual(server.calls('set_volume').map((c) => c.args), [[0.65]]);
    await page.context().close();
  });
});

// A page with a touch screen, for long presses and dragging with a finger.
async function openTouchPage(viewport = { width: 390, height: 844 }) {
  const context = await browser.newContext({ viewport, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(`${server.url}/`);
  return page;
}

const queueTitles = (page) => page.locator('.queue-panel .track-title').allInnerTexts();

// Pairs, plays the first album from its start and opens the queue on its three tracks.
async function playAlbumAndOpenQueue(page) {
  await pair(page);
  await page.click('[data-album="1"]');
  await page.getByRole('button', { name: 'Play all' }).click();
  // On a phone the queue is in the full player; the mini player keeps play and the speakers.
  if (page.viewportSize().width <= 720) await page.getByRole('button', { name: 'Now playing' }).click();
  await page.getByRole('button', { name: 'Queue', exact: true }).last().click();
  await page.locator('.queue-panel li').nth(2).waitFor();
}

describe('the second interface', () => {
  test('albums without a picture get a placeholder and no cover request; an older program falls back quietly', async () => {
    let page = await openPage();
    await pair(page);
    await page.locator('[data-album="1"] img').waitFor();
    const retro = page.locator('[data-album="3"]');
    assert.equal(await retro.locator('[data-placeholder]').innerText(), 'CT');
    assert.equal(await retro.locator('img').count(), 0);
    await page.click('[data-nav="artists"]');
    await page.locator('[data-artist="Rob H"] [data-placeholder]').waitFor();
    assert.ok(!server.coverRequests().includes(3), `asked for ${server.coverRequests()}`);
    await page.context().close();

    // Without has_cover the page asks, gets a 404, and shows the placeholder, never a broken image.
    server.state.lib.oldProgram = true;
    page = await openPage();
    await pair(page);
    await page.waitForFunction(() => document.querySelector('[data-album="3"] img') === null
      && document.querySelector('[data-album="3"] [data-placeholder]') !== null);
    assert.ok(server.coverRequests().includes(3));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the actions menu: right click on an album plays it, on a track queues it and goes to its artist', async () => {
    const page = await openPage();
    await pair(page);
    await page.locator('[data-album="2"]').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Night Drive' });
    await menu.getByRole('menuitem', { name: 'Play now' }).click();
    await page.waitForFunction(() => /track\/4\.wav$/.test(document.getElementById('corvane-audio').src));
    await page.click('[data-album="1"]');
    await page.locator('.track-row[data-track="3"]').click({ button: 'right' });
    await shot(page, 'context-menu');
    await page.getByRole('menuitem', { name: 'Add to queue' }).click();
    await page.locator('.track-row[data-track="2"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Go to artist' }).click();
    await page.getByRole('heading', { name: 'Ada Lane' }).waitFor();
    await page.getByRole('button', { name: 'Queue', exact: true }).click();
    assert.deepEqual(await queueTitles(page), ['Neon Road', 'Tunnel Song', 'Low Tide']);
    // The card's own play button.
    await page.click('[data-nav="albums"]');
    await page.locator('.card', { has: page.locator('[data-album="1"]') }).hover();
    await page.getByRole('button', { name: 'Play “Blue Horizons”' }).click();
    await page.waitForFunction(() => /track\/1\.wav$/.test(document.getElementById('corvane-audio').src));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('several tracks chosen with Ctrl and Shift are queued together', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-nav="tracks"]');
    await page.locator('.track-row[data-track="2"] .track-main').click({ modifiers: ['Control'] });
    await page.locator('.track-row[data-track="4"] .track-main').click({ modifiers: ['Shift'] });
    await page.getByText('3 tracks selected').first().waitFor();
    // Choosing played nothing.
    assert.equal(await page.evaluate(() => document.getElementById('corvane-audio').getAttribute('src')), null);
    await shot(page, 'multi-select');
    await page.locator('.track-row[data-track="3"]').click({ button: 'right' });
    await page.getByRole('menu', { name: '3 tracks selected' }).getByRole('menuitem', { name: 'Play now' }).click();
    await page.getByRole('button', { name: 'Queue', exact: true }).click();
    assert.deepEqual(await queueTitles(page), ['Harbour Lights', 'Low Tide', 'Neon Road']);
    await page.context().close();
  });

  test('the queue reorders by mouse, is kept across a reload and plays on where it was', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.waitForFunction(() => /track\/1\.wav$/.test(document.getElementById('corvane-audio').src));
    await page.getByRole('button', { name: 'Queue', exact: true }).click();
    const rows = page.locator('.queue-panel li');
    await rows.nth(2).dragTo(rows.nth(1), { targetPosition: { x: 60, y: 4 } });
    await page.waitForFunction(() => [...document.querySelectorAll('.queue-panel .track-title')].map((x) => x.textContent).join() === 'Morning Blue,Low Tide,Harbour Lights');
    await shot(page, 'queue-panel');
    // Next follows the new order; then a reload keeps queue and place, paused.
    await page.getByRole('button', { name: 'Next', exact: true }).click();
    await page.waitForFunction(() => /track\/3\.wav$/.test(document.getElementById('corvane-audio').src));
    await page.getByRole('button', { name: 'Pause' }).first().click();
    await page.reload();
    await page.locator('.album-head, .album-card').first().waitFor();
    assert.equal(await page.locator('[data-testid="now-title"]').innerText(), 'Low Tide');
    await page.getByRole('button', { name: 'Queue', exact: true }).click();
    assert.deepEqual(await queueTitles(page), ['Morning Blue', 'Low Tide', 'Harbour Lights']);
    await page.locator('.player .controls').getByRole('button', { name: 'Play' }).click();
    await page.waitForFunction(() => /track\/3\.wav$/.test(document.getElementById('corvane-audio').src)
      && !document.getElementById('corvane-audio').paused);
    await page.context().close();
  });

  test('the keyboard moves a focused queue row with Alt and the arrows, announced, and Delete removes it', async () => {
    const page = await openPage();
    await playAlbumAndOpenQueue(page);
    const rows = page.locator('.queue-panel li');
    await rows.nth(0).focus();
    const volume = () => page.evaluate(() => document.getElementById('corvane-audio').volume);
    const before = await volume();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Alt+ArrowDown');
    const live = page.locator('.queue-panel [aria-live="polite"]');
    await live.filter({ hasText: 'Moved to position 3 of 3' }).waitFor();
    assert.deepEqual(await queueTitles(page), ['Morning Blue', 'Low Tide', 'Harbour Lights']);
    // The focus follows the row once the list is drawn again.
    const focused = (index) => page.waitForFunction((i) => document.activeElement?.closest('li')?.dataset.dragIndex === i, index);
    await focused('2');
    await page.keyboard.press('Alt+Home');
    await live.filter({ hasText: 'Moved to position 1 of 3' }).waitFor();
    assert.deepEqual(await queueTitles(page), ['Harbour Lights', 'Morning Blue', 'Low Tide']);
    await focused('0');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Delete');
    await live.filter({ hasText: 'Removed “Morning Blue” from the queue' }).waitFor();
    assert.deepEqual(await queueTitles(page), ['Harbour Lights', 'Low Tide']);
    await focused('1');
    // The arrows on a row were the list's, not the volume's.
    assert.equal(await volume(), before);
    await shot(page, 'queue-keys');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('on a touch screen a finger reorders the queue and a long press starts choosing tracks', async () => {
    const page = await openTouchPage();
    await playAlbumAndOpenQueue(page);
    const handles = page.locator('.queue-panel .drag-handle');
    const from = await centre(handles.nth(0));
    const to = await centre(handles.nth(2));
    // The finger rests on the handle longer than a long press before it drags: a drag, no menu.
    await finger(page, from, { x: to.x, y: to.y + 10 }, 800);
    await page.waitForFunction(() => [...document.querySelectorAll('.queue-panel .track-title')].map((x) => x.textContent).join() === 'Harbour Lights,Low Tide,Morning Blue');
    assert.equal(await page.locator('.menu-layer').count(), 0);
    await shot(page, 'queue-sheet-phone');
    // The queue was opened from the full player: both close.
    await page.getByRole('complementary', { name: 'Queue' }).getByRole('button', { name: 'Close' }).click();
    await page.getByRole('dialog', { name: 'Now playing' }).getByRole('button', { name: 'Close' }).click();
    await finger(page, await centre(page.locator('.track-row[data-track="2"] .track-main')), null, 800);
    await page.getByText('1 track selected').first().waitFor();
    // While choosing, a tap adds or removes a row and plays nothing.
    const src = await page.evaluate(() => document.getElementById('corvane-audio').src);
    await page.locator('.track-row[data-track="1"] .track-main').tap();
    await page.getByText('2 tracks selected').first().waitFor();
    await page.locator('.track-row[data-track="2"] .track-main').tap();
    await page.getByText('1 track selected').first().waitFor();
    await page.locator('.track-row[data-track="3"] .track-main').tap();
    await page.getByText('2 tracks selected').first().waitFor();
    assert.equal(await page.evaluate(() => document.getElementById('corvane-audio').src), src);
    await shot(page, 'choose-phone');
    await page.getByRole('toolbar').getByRole('button', { name: 'Add to queue' }).click();
    await page.getByText('2 tracks selected').first().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Now playing' }).click();
    await page.getByRole('button', { name: 'Queue', exact: true }).last().click();
    assert.deepEqual((await queueTitles(page)).slice(-2), ['Morning Blue', 'Low Tide']);
    // The queue was opened from the full player: both close.
    await page.getByRole('complementary', { name: 'Queue' }).getByRole('button', { name: 'Close' }).click();
    await page.getByRole('dialog', { name: 'Now playing' }).getByRole('button', { name: 'Close' }).click();
    // The row's own button keeps the menu of one track.
    await page.locator('.track-row[data-track="2"]').getByRole('button', { name: 'More actions' }).tap();
    await page.getByRole('menu', { name: 'Harbour Lights' }).waitFor();
    await shot(page, 'menu-sheet-phone');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('search folds accents and case, puts a top result first and pages through a cut group', async () => {
    const lib = server.state.lib;
    const base = lib.tracks[0];
    lib.tracks.push({ ...base, id: 50, title: 'Café Élan' });
    for (let i = 0; i < 60; i++) lib.tracks.push({ ...base, id: 100 + i, title: `Élégie ${i + 1}` });
    const page = await openPage();
    await pair(page);
    await page.fill('#search', 'CAFE ELAN');
    await page.locator('.top-result', { hasText: 'Café Élan' }).waitFor();
    // Results of the text before must never stand under the new heading, not even for one render.
    await page.evaluate(() => {
      window.mixed = [];
      new MutationObserver(() => {
        const head = document.querySelector('.search-results h1')?.textContent ?? '';
        const rows = [...document.querySelectorAll('.search-results .track-row')].map((r) => r.textContent);
        if (head.includes('elegie') && rows.some((r) => r.includes('Café'))) window.mixed.push(head);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.fill('#search', 'elegie');
    await page.getByRole('heading', { name: 'Results for “elegie”' }).waitFor();
    await page.locator('.search-results .track-row').nth(5).waitFor();
    assert.equal(await page.locator('.search-results .track-row').count(), 6);
    assert.deepEqual(await page.evaluate(() => window.mixed), []);
    await shot(page, 'search');
    await page.getByRole('button', { name: 'Show all' }).click();
    await page.getByRole('button', { name: 'Show more' }).click();
    await page.getByText('Élégie 60', { exact: true }).waitFor();
    const paged = server.calls('search_group');
    assert.deepEqual(paged.at(-1).args.slice(0, 4), ['elegie', 'tracks', 50, 50]);
    await page.getByRole('button', { name: 'Show more' }).waitFor({ state: 'detached' });
    await page.context().close();
  });

  test('an unreachable computer shows the offline banner, and Retry brings the page back', async () => {
    const page = await openPage();
    await pair(page);
    server.setOffline(true);
    await page.click('[data-nav="artists"]');
    const banner = page.getByRole('alert').filter({ hasText: 'Corvane is not answering' });
    await banner.waitFor();
    assert.equal(await page.getByText('Failed to fetch').count(), 0);
    await shot(page, 'offline');
    server.setOffline(false);
    await banner.getByRole('button', { name: 'Retry' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.locator('[data-artist="Ada Lane"]').waitFor();
    await page.context().close();
  });

  test('functions the program does not list are neither offered nor called', async () => {
    server.state.lib.functions = ['init', 'status', 'albums', 'album', 'artists', 'playlists', 'prepare', 'played'];
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.locator('.track-row').first().waitFor();
    assert.equal(await page.getByRole('button', { name: 'Add to favorites' }).count(), 0);
    await page.locator('.track-row').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Play now' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: /favorites|Information|New playlist/ }).count(), 0);
    const unlisted = server.state.calls.filter((c) => c.name !== 'pair' && !server.state.lib.functions.includes(c.name));
    assert.deepEqual(unlisted, []);
    await page.context().close();
  });

  test('a reload asks the view\'s first window beside init, and the view takes that answer', async () => {
    // A program that lists its functions: the page keeps the list for its next start.
    server.state.lib.functions = server.functions();
    const page = await openPage();
    await pair(page);
    server.state.calls.length = 0;
    // init answers only once the first window has been asked: a window asked after init never comes.
    const release = server.holdBack((name) => name === 'init');
    await page.reload();
    await waitForCalls('albums_page', 1);
    release();
    await page.locator('.album-card').first().waitFor();
    assert.deepEqual(server.calls('albums_page').map((c) => c.args), [['title', 0, 48, 'all']]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the phone: four tabs and More, a progress line, 44-pixel targets, a full player that Escape and Back close', async () => {
    const page = await openPage({ width: 390, height: 844 });
    await pair(page);
    const tabs = page.locator('.sidebar > ul:first-of-type > li:visible');
    assert.equal(await tabs.count(), 5);
    await page.getByRole('button', { name: 'More', exact: true }).click();
    await page.click('[data-nav="history"]');
    await page.getByRole('heading', { name: 'History' }).waitFor();
    assert.match(await page.getByPlaceholder(/Search/).getAttribute('placeholder'), /^[^/]*$/);
    await page.click('[data-nav="albums"]');
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.waitForFunction(() => parseFloat(document.querySelector('.mini-progress span').style.width) > 0);
    const small = await page.evaluate(() => [...document.querySelectorAll('.player button, .sidebar a, .sidebar button, .track-row button')]
      .filter((b) => b.offsetParent !== null && getComputedStyle(b).display !== 'none')
      .map((b) => [b.getAttribute('aria-label') ?? b.textContent, b.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0 && (r.height < 43.5 || r.width < 39.5)).map(([name, r]) => `${name} ${r.width}x${r.height}`));
    assert.deepEqual(small, []);
    await page.getByRole('button', { name: 'Now playing' }).click();
    const full = page.getByRole('dialog', { name: 'Now playing' });
    await page.keyboard.press('Escape');
    await full.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Now playing' }).click();
    await full.waitFor();
    await page.goBack();
    await full.waitFor({ state: 'detached' });
    assert.match(page.url(), /#\/album\/1$/);
    await page.getByRole('button', { name: 'Now playing' }).click();
    await full.getByRole('link', { name: 'Ada Lane' }).click();
    await page.getByRole('heading', { name: 'Ada Lane' }).waitFor();
    await full.waitFor({ state: 'detached' });
    await page.context().close();
  });

  test('in the window the page reports what plays to the desktop and obeys its media keys', async () => {
    server.state.lib.settings.music_folders = ['/music'];
    const page = await openWindow();
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.waitForFunction(() => !document.getElementById('corvane-audio').paused && document.getElementById('corvane-audio').currentTime > 1);
    const playing = (await waitForCalls('now_playing', 2)).map((c) => c.args[0]).filter((s) => s?.playing);
    assert.equal(playing.at(-1).title, 'Morning Blue');
    assert.equal(playing.at(-1).can_next, true);
    assert.equal(playing.at(-1).can_previous, false);
    assert.match(playing.at(-1).cover, /^http:\/\/127\.0\.0\.1:\d+\/m\/media-token\/cover\/1$/);
    // Not on every tick of the time.
    const before = server.calls('now_playing').length;
    await page.waitForTimeout(1200);
    assert.equal(server.calls('now_playing').length, before);
    await page.evaluate(() => window.corvaneMediaKey('next'));
    await page.waitForFunction(() => /track\/2\.wav$/.test(document.getElementById('corvane-audio').src));
    await page.evaluate(() => window.corvaneMediaKey('pause'));
    await page.waitForFunction(() => document.getElementById('corvane-audio').paused);
    const last = server.calls('now_playing').at(-1).args[0];
    assert.deepEqual([last.title, last.playing], ['Harbour Lights', false]);
    await page.context().close();
  });

  test('a phone never reports to the desktop controls', async () => {
    const page = await openPage();
    await pair(page);
    await page.click('[data-album="1"]');
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.waitForFunction(() => !document.getElementById('corvane-audio').paused);
    assert.equal(server.calls('now_playing').length, 0);
    await page.context().close();
  });
});

// Screenshots of every view at both sizes in both languages, for review: only when asked for with
// CORVANE_TOUR=1 beside CORVANE_SHOTS, as it adds some forty seconds.
describe('screenshots', { skip: !SHOTS || !process.env.CORVANE_TOUR }, () => {
  const views = [
    ['albums', '#/albums'], ['album', '#/album/1'], ['artists', '#/artists'], ['artist', '#/artist/Ada%20Lane'],
    ['tracks', '#/tracks'], ['favorites', '#/favorites'], ['most-played', '#/most'], ['history', '#/history'],
    ['playlists', '#/playlists'], ['settings', '#/settings'],
  ];
  for (const lang of ['fr', 'en']) {
    for (const [size, viewport] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
      test(`every view, ${lang}, ${size}`, async () => {
        const lib = server.state.lib;
        lib.lang = lang;
        lib.tracks[1].favorite = true;
        lib.tracks[0].plays = 12;
        lib.tracks[3].plays = 1;
        lib.playlists.push({ id: 1, name: 'Road trip', items: [1, 4, 6], updated_at: 1 });
        const page = await openPage(viewport);
        await pair(page);
        await page.locator('.album-card').nth(2).locator('img, [data-placeholder]').first().waitFor();
        for (const [name, hash] of views) {
          await page.evaluate((h) => { location.hash = h; }, hash);
          await page.locator('main h1').first().waitFor();
          await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'));
          await page.screenshot({ path: join(SHOTS, `v2-${name}-${size}-${lang}.png`) });
        }
        await page.evaluate(() => { location.hash = '#/album/1'; });
        await page.locator('.track-row').first().waitFor();
        await page.locator('.album-head').getByRole('button', { name: lang === 'fr' ? '▶ Tout lire' : '▶ Play all' }).click();
        await page.locator('.player .controls button.play').first().click();
        await page.locator('.player .side button[aria-expanded]').first().click();
        await page.locator('.queue-panel li').nth(2).waitFor();
        await page.screenshot({ path: join(SHOTS, `v2-queue-${size}-${lang}.png`) });
        await page.locator('.queue-panel header button.icon').click();
        await page.locator('.track-row').nth(1).click({ button: 'right' });
        await page.locator('.context-menu').waitFor();
        await page.screenshot({ path: join(SHOTS, `v2-menu-${size}-${lang}.png`) });
        await page.keyboard.press('Escape');
        await page.locator('.now-cover').click();
        await page.locator('.full-player').waitFor();
        await page.screenshot({ path: join(SHOTS, `v2-full-player-${size}-${lang}.png`) });
        await page.keyboard.press('Escape');
        await page.fill('#search', 'o');
        await page.locator('.search-top').waitFor();
        await page.screenshot({ path: join(SHOTS, `v2-search-${size}-${lang}.png`) });
        assert.deepEqual(page.errors, []);
        await page.context().close();
      });
    }
  }
});
