// The miner's page in headless Chromium, against a real zelvo_miner mining on the
// real zelvo_testbridge with a token: the page asks for the token, refuses a wrong
// one with a clear message and works with the right one, which it keeps for the
// tab; it shows the health as ok and draws the cpu worker's line; once the bridge
// falls silent it shows "unavailable" and the same accepted count as the API (and
// the bridge); once the miner is gone it says so. Nothing is loaded from anywhere
// but the miner, the token is never in an address, nothing goes wrong in the page,
// and the page fits a phone's width. Screenshots at desktop and
// phone width go to ZELVO_TEST_OUTPUT_DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, startBridge, startMiner } from './programs.mjs';

const TOKEN = 'browser-T0ken_only-in-a-header';
const WAIT_MS = 45000;  // the page reads every 5 s; a slow server may hold a read a few seconds more
const outputDir = process.env.ZELVO_TEST_OUTPUT_DIR || '.';

let bridge;
let miner;
let browser;
let page;
const requests = [];
const pageErrors = [];

async function api(path) {
  const response = await fetch(`${miner.origin}${path}`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  return { status: response.status, body: await response.json() };
}

const text = (selector) => page.$eval(selector, (element) => element.textContent);
const visible = (selector) => page.$eval(selector, (element) => !element.closest('[hidden]'));

// Waits until the element's text holds `wanted` (or is exactly it).
async function waitForText(selector, wanted, exactly = false) {
  await page.waitForFunction(
    (s, w, e) => {
      const t = document.querySelector(s)?.textContent ?? '';
      return e ? t.trim() === w : t.includes(w);
    },
    { timeout: WAIT_MS, polling: 200 }, selector, wanted, exactly);
}

before(async () => {
  fs.mkdirSync(outputDir, { recursive: true });
  bridge = await startBridge();
  miner = await startMiner(bridge.port, ['--api-token', TOKEN, '--pool-timeout', '3']);
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on('request', (request) => requests.push({ url: request.url(), headers: request.headers() }));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  // Chromium logs every answer of 401, 403 or 503 as an error, and a refused
  // connection once the miner is gone: expected here. Anything else (a script
  // error, a refusal by the content security policy) is not.
  const expected = /^Failed to load resource: (the server responded with a status of (401|403|503)|net::ERR_CONNECTION_REFUSED)/;
  page.on('console', (message) => {
    if (message.type() === 'error' && !expected.test(message.text())) {
      pageErrors.push(message.text());
    }
  });
});

after(async () => {
  await browser?.close();
  await miner?.stop();
  await bridge?.stop();
});

test('asks for the token, refuses a wrong one and keeps the right one', async () => {
  await page.goto(miner.origin, { waitUntil: 'load' });
  await page.waitForSelector('#token-form:not([hidden])', { timeout: WAIT_MS });
  assert.match(await text('#token-message'), /--api-token/);
  assert.equal(await visible('#dashboard'), false);

  await page.type('#token-input', 'not-the-token');
  await page.click('#token-form button');
  await waitForText('#token-message', 'Wrong token');
  assert.equal(await visible('#token-form'), true);
  assert.equal(await visible('#dashboard'), false);

  await page.type('#token-input', TOKEN);
  await page.click('#token-form button');
  await page.waitForSelector('#dashboard:not([hidden])', { timeout: WAIT_MS });
  assert.equal(await visible('#token-form'), false);

  // Kept for the tab: a reload goes straight to the miner.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#dashboard:not([hidden])', { timeout: WAIT_MS });
  assert.equal(await page.evaluate(() => Object.values(sessionStorage).includes('browser-T0ken_only-in-a-header')),
    true);
  assert.equal(await visible('#token-form'), false);
});

test('shows the healthy miner and the cpu worker\'s line, at desktop and phone width', async () => {
  await waitForText('#health-status', 'ok');
  // The first 10-second interval ends 10 s after the miner started.
  await page.waitForFunction(
    () => /[ML]\s*[\d.]+,[\d.]+/.test(document.querySelector('#chart path[data-worker="cpu"]')?.getAttribute('d') ?? ''),
    { timeout: WAIT_MS, polling: 500 });
  const history = await api('/api/v1/history');
  assert.ok(history.body.workers.find((w) => w.label === 'cpu').points.length > 0);
  assert.match(await text('#pool-address'), new RegExp(`127\\.0\\.0\\.1:${bridge.port}`));
  assert.match(await text('#legend'), /cpu/);
  // The workers' table: label, two rates, hardware errors.
  const cpuRow = await page.$$eval('#workers tbody tr', (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)).find((cells) => cells[0] === 'cpu'));
  assert.equal(cpuRow?.[3], '0');
  await page.screenshot({ path: path.join(outputDir, 'dashboard-desktop.png'), fullPage: true });

  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await page.reload({ waitUntil: 'load' });
  await waitForText('#health-status', 'ok');
  await page.waitForSelector('#chart path[data-worker="cpu"]', { timeout: WAIT_MS });
  // The narrow layout: nothing wider than the screen.
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `the page is ${widths[0]} px wide on a ${widths[1]} px screen`);
  await page.screenshot({ path: path.join(outputDir, 'dashboard-phone.png'), fullPage: true });
  await page.setViewport({ width: 1280, height: 900 });
});

test('shows "unavailable" once the bridge falls silent, and the accepted count of the API', async () => {
  bridge.signal('SIGUSR1');
  await bridge.waitFor(/falling silent/);
  await waitForText('#health-status', 'unavailable');
  assert.match(await text('#health-reasons'), /no job from the pool|not connected to the pool/);

  // No answers come any more: the totals stand still, and the page shows them
  // at its next read.
  const accepted = (await api('/api/v1/summary')).body.shares.accepted;
  const bridgeAccepted = (bridge.output.match(/: share job \S+ nonce \S+: accepted/g) || []).length;
  assert.equal(accepted, bridgeAccepted);
  assert.ok(accepted > 0);
  await waitForText('#shares-accepted', String(accepted), true);
});

test('says so when the miner stops answering', async () => {
  await miner.stop();
  await page.waitForSelector('#notice:not([hidden])', { timeout: WAIT_MS });
  assert.match(await text('#notice'), /No answer from the miner at 127\.0\.0\.1:\d+/);
  // What was last known stays on the page.
  assert.equal(await visible('#dashboard'), true);
});

test('loads nothing from elsewhere and never puts the token in an address', async () => {
  assert.ok(requests.length > 0);
  for (const { url } of requests) {
    assert.ok(url.startsWith(`${miner.origin}/`), `a request to ${url}`);
    assert.ok(!url.includes(TOKEN), `the token in ${url}`);
  }
  const apiReads = requests.filter(({ url }) => new URL(url).pathname.startsWith('/api/'));
  const withToken = apiReads.filter(({ headers }) => headers.authorization === `Bearer ${TOKEN}`);
  assert.ok(withToken.length > 0, 'the API was read with the token');
  assert.deepEqual(pageErrors, []);
});
