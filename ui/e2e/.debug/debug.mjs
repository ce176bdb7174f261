import { chromium } from 'playwright-core';
import { startFakeServer, PAIRING_CODE } from '/work/wt-integ/ui/e2e/fake-server.mjs';
const server = await startFakeServer('/tmp/pages/web');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'] });
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
page.on('pageerror', (e) => console.log('PAGEERROR', e.message, e.stack));
page.on('console', (m) => console.log('CONSOLE', m.text()));
await page.goto(server.url + '/');
await page.fill('input[name="code"]', PAIRING_CODE);
await page.fill('input[name="name"]', 'T');
await page.click('button[type="submit"]');
await page.waitForSelector('.album-grid');
const step = process.argv[2];
if (step === 'search') {
  await page.keyboard.press('/');
  await page.keyboard.type('drive');
  await page.waitForTimeout(1500);
  console.log(await page.locator('main').innerHTML());
}
if (step === 'scroll') {
  server.state.lib.bigAlbums = 2000;
  await page.goto(server.url + '/ui/index.html#/albums');
  await page.reload();
  await page.locator('.album-card').first().waitFor();
  const middle = await page.locator('main').evaluate((el) => { el.scrollTop = Math.round(el.scrollHeight / 2); return [el.scrollTop, el.scrollHeight]; });
  console.log('middle', middle);
  await page.evaluate(() => { for (const t of ['popstate', 'hashchange']) window.addEventListener(t, () => console.log(t, document.querySelector('main').scrollTop, location.hash), true); document.querySelector('main').addEventListener('scroll', () => console.log('scroll', document.querySelector('main').scrollTop)); });
  await page.waitForTimeout(300);
  await page.getByText('Album 1000', { exact: true }).click();
  await page.waitForTimeout(500);
  console.log(page.url());
  await page.goBack();
  for (let i = 0; i < 8; i++) { await page.waitForTimeout(300); console.log(page.url(), await page.locator('main').evaluate((el) => [el.scrollTop, el.scrollHeight])); }
}
if (step === 'drag') {
  server.state.lib.playlists.push({ id: 1, name: 'R', items: [1, 2, 3], updated_at: 1 });
  await page.goto(server.url + '/ui/index.html#/playlist/1');
  await page.locator('.track-row').nth(2).waitFor();
  await page.evaluate(() => { for (const t of ['pointerdown','pointermove','pointerup','click']) document.addEventListener(t, (e) => console.log(t, e.target.className, e.clientX, e.clientY), true); });
  await page.locator('.track-row').nth(2).dragTo(page.locator('.track-row').nth(0));
  await page.waitForTimeout(500);
  console.log(await page.locator('.track-row .track-title').allInnerTexts(), server.calls('set_playlist_order'));
}
await browser.close(); await server.close();
