// What the browser tests run besides the browser: the real zelvo_miner and
// zelvo_testbridge on 127.0.0.1 (from ZELVO_BIN_DIR), their output kept and waited
// on with time limits, every one of them killed when the test process ends; and
// Debian's Chromium, found on PATH or named by CHROMIUM, started headless with a
// fresh profile.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

const binDir = process.env.ZELVO_BIN_DIR;
if (!binDir) throw new Error('ZELVO_BIN_DIR names the folder of zelvo_miner and zelvo_testbridge');

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export class Program {
  constructor(file, args, env = {}) {
    this.name = path.basename(file);
    this.output = '';
    this.exited = false;
    this.waiters = [];
    this.child = spawn(file, args, {
      env: { ...process.env, ZELVO_LOG: '', ZELVO_LOG_STYLE: 'never', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    running.add(this.child);
    const take = (chunk) => {
      this.output += chunk.toString('utf8');
      this.wake();
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    this.child.on('exit', () => {
      this.exited = true;
      running.delete(this.child);
      this.wake();
    });
  }

  wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  // The first match of `pattern` in the output, waiting up to `ms` for it.
  waitFor(pattern, ms = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = this.output.match(pattern);
        if (match || this.exited) {
          clearTimeout(timer);
          this.waiters = this.waiters.filter((w) => w !== check);
          if (match) resolve(match);
          else reject(new Error(`${this.name} ended before ${pattern}:\n${this.output}`));
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`no ${pattern} from ${this.name} within ${ms} ms:\n${this.output}`));
      }, ms);
      this.waiters.push(check);
      check();
    });
  }

  signal(name) {
    if (!this.exited) this.child.kill(name);
  }

  // Kills it and waits until it is gone.
  async stop() {
    if (this.exited) return;
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGKILL');
    await gone;
  }
}

// About one hash in 2^18 is a share: several a second on one processor thread.
export const TEST_DIFFICULTY = '0.00006103515625';

export async function startBridge(args = []) {
  const bridge = new Program(path.join(binDir, 'zelvo_testbridge'), [
    '--port', '0', '--difficulty', TEST_DIFFICULTY, '--job-interval', '1', ...args,
  ]);
  const [, port] = await bridge.waitFor(/listening on 127\.0\.0\.1:(\d+)/);
  bridge.port = Number(port);
  return bridge;
}

// The miner's arguments for these tests, in one place.
export function minerArguments(poolPort, extra = []) {
  return ['-a', 'zelvomine1qbrowsertest', '-s', `127.0.0.1:${poolPort}`, '-t', '1', '--api-bind', '127.0.0.1:0',
    ...extra];
}

export async function startMiner(poolPort, extra = []) {
  // Plug-ins left out: these tests mine on one processor thread.
  const miner = new Program(path.join(binDir, 'zelvo_miner'), minerArguments(poolPort, extra),
    { ZELVO_PLUGINS: 'off' });
  const [, port] = await miner.waitFor(/HTTP API listening on http:\/\/127\.0\.0\.1:(\d+)/);
  miner.apiPort = Number(port);
  miner.origin = `http://127.0.0.1:${port}`;
  return miner;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  throw new Error('Chromium not found on PATH: install Debian\'s chromium, or name it with CHROMIUM');
}

// Chromium headless with a new empty profile and nothing of its own on the
// network (this machine's network is closed, and a test should not wait on it).
// The sandbox stays on unless we are root, where Chromium refuses to start with it.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    ignoreDefaultArgs: true,
    args,
    timeout: 30000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}
