// The helper page: a channel made in the browser, help requests from
// `zintra` shown decrypted (live and stored), and the Windows download.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay, startHost, openBrowser, screenshot, eventually, relayHelp } from './harness.mjs';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { wordsFor } from '../../web/src/common/i18n.js';

let relay;
const cleanups = [];
const fakeExeDir = mkdtempSync(join(tmpdir(), 'zintra-exe-'));
const fakeExe = join(fakeExeDir, 'Zintra.exe');
writeFileSync(fakeExe, 'MZ not really a program');
let canDownload = false;

before(async () => {
  canDownload = (await relayHelp()).includes('--download-exe');
  relay = await startRelay(canDownload ? ['--download-exe', fakeExe] : []);
});

after(async () => {
  for (const clean of cleanups.reverse()) await clean();
  await relay?.stop();
  rmSync(fakeExeDir, { recursive: true, force: true });
});

async function host(options) {
  const h = await startHost(relay, options);
  cleanups.push(() => h.stop());
  return h;
}

async function requestHelp(h) {
  const mark = h.out.mark;
  h.write('press request');
  const [, status] = await h.out.wait(/^status 0 (✓.+)$/, { from: mark });
  // The button is usable again a few seconds later.
  await h.out.wait(/^request 1$/, { from: mark });
  return status;
}

for (const locale of ['en-US', 'fr-FR']) {
  const lang = locale.slice(0, 2);
  test(`${lang}: a request reaches the open page, decrypted; one sent while it was closed shows when it opens`, async () => {
    const b = await openBrowser({ locale });
    cleanups.push(() => b.close());
    const { page, context } = b;
    // Notifications permitted, and what the page asks of them and of WebAudio noted.
    await page.addInitScript(() => {
      window.zintraAlerts = { notes: [], beeps: 0 };
      window.Notification = class {
        static permission = 'granted';
        static requestPermission = async () => 'granted';
        constructor(title, options) {
          window.zintraAlerts.notes.push([title, options?.body]);
        }
      };
      const create = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function oscillator() {
        window.zintraAlerts.beeps += 1;
        return create.call(this);
      };
    });
    const downloadMethods = [];
    page.on('request', (r) => {
      if (r.url().includes('/zintra/download/')) downloadMethods.push(r.method());
    });
    await page.goto(`${relay.base}help`);
    await page.waitForSelector('#create:not([hidden])');
    await screenshot(page, `${lang}-help-new`);
    await page.click('#create');
    const channel = await eventually(async () => page.inputValue('#channel'), { what: 'channel text' });
    assert.match(channel, /^[A-Za-z0-9_-]{12}\.[A-Za-z0-9_-]{87}$/);
    const [id, key] = channel.split('.');
    await eventually(() => page.evaluate(() => document.getElementById('download-note').textContent !== ''),
      { what: 'download offer settled' });
    assert.equal(downloadMethods[0], 'HEAD', `the program is looked up, not fetched: ${downloadMethods}`);
    if (canDownload) {
      assert.equal(await page.getAttribute('#download', 'href'), `/zintra/download/Zintra_${id}.${key}.exe`);
      assert.equal(await page.isVisible('#download'), true);
    } else {
      assert.equal(await page.isVisible('#download'), false, 'no link when the relay offers no program');
    }

    // Names are shown as text, never as markup.
    const h = await host({ args: ['-channel', channel, '-helper-name', 'Ada'], env: { USER: '<b>Zoé</b>' } });
    const status = await requestHelp(h);
    assert.match(status, /Ada/);
    const request = page.locator('#requests .request').first();
    await request.waitFor();
    const [computer, user, time] = await Promise.all(['data-computer', 'data-user', 'data-time'].map((a) => request.getAttribute(a)));
    assert.ok(computer.length > 0, 'computer name');
    assert.equal(user, '<b>Zoé</b>');
    assert.equal(await request.locator('b').count(), 0);
    assert.match(await request.textContent(), /<b>Zoé<\/b>/);
    assert.ok(Math.abs(Number(time) - Date.now() / 1000) < 120, time);
    assert.equal(await request.locator('a.join').getAttribute('href'), h.link);
    const alerts = await page.evaluate(() => window.zintraAlerts);
    assert.equal(alerts.notes.length, 1, JSON.stringify(alerts));
    assert.match(alerts.notes[0][1], /<b>Zoé<\/b>/);
    assert.ok(alerts.beeps >= 1, 'a beep');
    await screenshot(page, `${lang}-help-request`);

    // Closed page: the relay keeps the request until the page comes back.
    await page.close();
    await requestHelp(h);
    const again = await context.newPage();
    await again.goto(`${relay.base}help`);
    // The same person asking twice shortly after shows once, with the newer time.
    await eventually(() => again.$$eval('#requests .request', (r, first) => r.length === 1 && Number(r[0].dataset.time) > first, Number(time)),
      { what: 'the stored request, merged with the earlier one' });
    assert.equal(await again.inputValue('#channel'), channel, 'the channel is kept in the browser');

    // Another user on that computer is another entry, newest first.
    const other = await host({ args: ['-channel', channel, '-helper-name', 'Ada'], env: { USER: 'max' } });
    await requestHelp(other);
    await eventually(async () => (await again.locator('#requests .request').count()) === 2, { what: 'a second entry' });
    const rows = await again.$$eval('#requests .request', (r) => r.map((x) => [x.dataset.user, Number(x.dataset.time)]));
    assert.deepEqual(rows.map((r) => r[0]), ['max', '<b>Zoé</b>']);
    assert.ok(rows[0][1] >= rows[1][1], 'newest first');
    await screenshot(again, `${lang}-help-stored`);

    // Join opens the viewer with the link.
    const [viewer] = await Promise.all([context.waitForEvent('page'), again.locator('a.join').first().click()]);
    await viewer.waitForLoadState();
    assert.equal(viewer.url(), other.link);
  });
}

// A help request sealed to the channel text as `zintra` seals one: anyone
// who knows the channel text can make it.
async function sealRequest(channel, record) {
  const [, publicKey] = channel.split('.');
  const recipient = await crypto.subtle.importKey('raw', Buffer.from(publicKey, 'base64url'),
    { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const z = new Uint8Array(await crypto.subtle.deriveBits({ name: 'ECDH', public: recipient }, pair.privateKey, 256));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', Buffer.concat([Buffer.from('zintra-channel-v1'), z])));
  const key = await crypto.subtle.importKey('raw', digest.subarray(0, 16), { name: 'AES-GCM' }, false, ['encrypt']);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const body = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, key, Buffer.from(JSON.stringify(record)));
  return Buffer.concat([Buffer.from(await crypto.subtle.exportKey('raw', pair.publicKey)), nonce, Buffer.from(body)]);
}

// Sends sealed bytes to the channel through the relay, from a tab of the relay's origin.
async function notify(context, channel, sealed) {
  const sender = await context.newPage();
  await sender.goto(`${relay.base}zintra.css`);
  const answer = await sender.evaluate(async ({ url, hex }) => {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    const reply = new Promise((resolve) => {
      ws.onmessage = (e) => resolve(e.data);
    });
    ws.send(Uint8Array.from(hex.match(/../g).map((h) => parseInt(h, 16))));
    return reply;
  }, { url: `${relay.ws}?role=notify&ch=${channel.split('.')[0]}`, hex: sealed.toString('hex') });
  await sender.close();
  return answer;
}

for (const locale of ['en-US', 'fr-FR']) {
  const lang = locale.slice(0, 2);
  test(`${lang}: forged requests show what they claim, and Join only for this relay's own viewer`, async () => {
    const words = wordsFor(lang).help;
    const b = await openBrowser({ locale });
    cleanups.push(() => b.close());
    const { page, context } = b;
    await page.goto(`${relay.base}help`);
    await page.click('#create');
    const channel = await eventually(async () => page.inputValue('#channel'), { what: 'channel text' });
    await page.waitForFunction(() => document.getElementById('link-state').textContent !== '');
    const fragment = `${Buffer.alloc(9, 1).toString('base64url')}.${Buffer.alloc(16, 2).toString('base64url')}`;
    const ts = Math.floor(Date.now() / 1000);
    const forged = [
      // pc, link, href of the Join button (null: none), what the page says instead
      ['ACCOUNTING-PC', `https://evil.example/zintra/#${fragment}`, null, words.noJoin.elsewhere('evil.example')],
      ['PC-2', 'javascript:alert(document.domain)', null, words.noJoin.elsewhere('javascript:')],
      ['PC-3', `${relay.base}../x#${fragment}`, null, words.noJoin.malformed],
      ['PC-4', `${relay.base}#garbled`, null, words.noJoin.malformed],
      ['PC-5', '', null, words.noJoin.none],
      ['PC-6', `${relay.base}#${fragment}`, `${relay.base}#${fragment}`, null],
    ];
    for (const [pc, link] of forged) {
      const sealed = await sealRequest(channel, { code: 'ABCD12345', link, pc, ts, user: 'your.boss' });
      assert.match(await notify(context, channel, sealed), /"Online":1/);
    }
    await eventually(async () => (await page.locator('#requests .request').count()) === forged.length,
      { what: 'every forged request shown' });
    for (const [pc, , href, reason] of forged) {
      const item = page.locator(`#requests .request[data-computer="${pc}"]`);
      assert.equal(await item.locator('a.join').count(), href === null ? 0 : 1, pc);
      if (href !== null) assert.equal(await item.locator('a.join').getAttribute('href'), href, pc);
      assert.deepEqual(await item.locator('.claim').allTextContents(), [words.claim(pc, 'your.boss')], pc);
      assert.deepEqual(await item.locator('.no-join').allTextContents(), reason === null ? [] : [reason], pc);
    }
    assert.equal(await page.locator('a[href^="javascript:"], a[href*="evil.example"]').count(), 0);
    await screenshot(page, `${lang}-help-forged`);
  });
}

test('the Windows program with the channel in its name', async (t) => {
  if (!canDownload) {
    t.skip('this zintra-relay has no --download-exe flag yet');
    return;
  }
  const id = 'AbCdEfGhIjKl';
  const key = `B${'A'.repeat(86)}`;
  const res = await fetch(`${relay.base}download/Zintra_${id}.${key}.exe`);
  assert.equal(res.status, 200);
  assert.equal(await res.text(), 'MZ not really a program');
});
