// The real program for the page tests and the benchmark: started headless over a music folder
// with its data folder and ports fixed, so that it can be stopped and started again under an
// open page; a phone paired with it over HTTP, and Chromium kept on loopback.

import { spawn } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium';

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export class Program {
  // `root` holds the data folder; `music` is the folder scanned.
  constructor(path, root, music) {
    this.path = path;
    this.root = root;
    this.music = music;
    this.output = '';
    this.child = null;
  }

  get data() {
    return join(this.root, 'data', 'Corvane');
  }

  async configure(settings = {}) {
    await mkdir(this.data, { recursive: true });
    this.port = await freePort();
    await writeFile(join(this.data, 'config.json'), JSON.stringify({
      music_folders: [this.music], remote_port: this.port, port: await freePort(), language: 'en', ...settings,
    }));
  }

  // Starts the program; with `scan`, waits for the end of its scan of the music folder, else for
  // the remote server to answer.
  async start(scan = false) {
    this.output = '';
    this.child = spawn(this.path, scan ? ['--nogui', '--scan'] : ['--nogui'], {
      env: { ...process.env, XDG_DATA_HOME: join(this.root, 'data'), ASAN_OPTIONS: 'detect_leaks=0' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const exited = new Promise((r) => this.child.once('exit', r));
    this.exited = exited;
    this.child.stdout.on('data', (chunk) => { this.output += chunk; });
    this.child.stderr.on('data', (chunk) => { this.output += chunk; });
    if (scan) await this.waitFor(() => /Analyse (terminée|en erreur)|Scan (finished|failed)/.test(this.output), 'the scan', 180);
    else await this.waitFor(() => fetch(`http://127.0.0.1:${this.port}/`).then(() => true, () => false), 'the remote server');
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await this.exited;
  }

  async waitFor(check, what, seconds = 60) {
    for (let i = 0; i < seconds * 10; i++) {
      const value = await check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`timed out waiting for ${what}; program said:\n${this.output}`);
  }

  // Pairs a phone with the code the program wrote for a headless start; returns its token.
  async pair(name = 'Test phone') {
    const report = await readFile(join(this.data, 'nogui.txt'), 'utf8');
    const code = /Code de jumelage \(10 minutes\) : (\d{6})/.exec(report)?.[1];
    if (!code) throw new Error(`no pairing code in:\n${report}`);
    const answer = await fetch(`http://127.0.0.1:${this.port}/remote/pair`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code, name }),
    });
    const body = await answer.json();
    if (!body.token) throw new Error(`pairing refused: ${JSON.stringify(body)}`);
    return body.token;
  }
}

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

// A page of the paired phone at `viewport`, on the program's remote server.
export async function pairedPage(browser, program, token, viewport) {
  const context = await browser.newContext({ viewport, ...(viewport.width < 600 ? { isMobile: true, hasTouch: true } : {}) });
  await context.addInitScript((value) => localStorage.setItem('corvane.token', value), token);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`http://127.0.0.1:${program.port}/`);
  return page;
}
