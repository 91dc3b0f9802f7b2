// Both pages under the relay's Content-Security-Policy: what it refuses is
// refused and reported, and what the pages need (their own scripts and
// styles, WebSockets back to the relay) still works. Every other browser
// test runs under the same policy and fails on any violation (harness.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { relayAndBrowser, takeViolations, eventually } from './harness.mjs';

const shared = relayAndBrowser();

// A loopback port with nothing behind it: another origin than the relay's.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

for (const path of ['', 'help']) {
  test(`/zintra/${path}: inline script and style, other origins and framing are refused`, async () => {
    const page = await shared.browser.context.newPage();
    const response = await page.goto(`${shared.relay.base}${path}`);
    const headers = response.headers();
    assert.match(headers['content-security-policy'] ?? '', /frame-ancestors 'none'/);
    assert.equal(headers['x-frame-options'], 'DENY');
    assert.equal(headers['referrer-policy'], 'no-referrer');
    const script = await page.evaluate(() => document.querySelector('script[type="module"]').src);
    const scriptHeaders = (await page.request.get(script)).headers();
    assert.equal(scriptHeaders['content-security-policy'], headers['content-security-policy']);

    const other = await closedPort();
    const refused = await page.evaluate(async ({ otherWs }) => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.head.append(script);
      const style = document.createElement('style');
      style.textContent = 'body { letter-spacing: 7px; }';
      document.head.append(style);
      const marked = document.createElement('p');
      marked.setAttribute('style', 'letter-spacing: 7px');
      document.body.append(marked);
      let socket = 'opened';
      try {
        const ws = new WebSocket(otherWs);
        socket = await new Promise((resolve) => {
          ws.onopen = () => resolve('opened');
          ws.onerror = () => resolve('failed');
        });
      } catch (e) {
        socket = e.name;
      }
      return {
        inline: window.inlineRan === true,
        style: getComputedStyle(document.body).letterSpacing,
        attribute: getComputedStyle(marked).letterSpacing,
        socket,
      };
    }, { otherWs: `ws://127.0.0.1:${other}/zintra/ws` });
    assert.deepEqual({ ...refused, socket: undefined }, { inline: false, style: 'normal', attribute: 'normal', socket: undefined });
    assert.notEqual(refused.socket, 'opened');
    const reported = await eventually(() => {
      const text = takeViolations().join('\n');
      return ['script-src', 'style-src', 'connect-src'].every((d) => text.includes(d)) && text;
    }, { what: 'the refusals reported' });
    assert.match(reported, /script-src/);

    // The relay's own WebSocket is 'self', also as ws:.
    const own = await page.evaluate(async (url) => {
      const ws = new WebSocket(url);
      const result = await new Promise((resolve) => {
        ws.onmessage = () => resolve('answered');
        ws.onerror = () => resolve('failed');
        ws.onclose = (e) => resolve(`closed ${e.code}`);
      });
      ws.close();
      return result;
    }, `${shared.relay.ws}?role=host&room=${randomBytes(9).toString('base64url')}`);
    assert.equal(own, 'answered');

    // Not inside another page's frame.
    await page.setContent(`<iframe src="${shared.relay.base}${path}"></iframe>`);
    const frame = page.frames()[1];
    await eventually(() => takeViolations().some((v) => v.includes('frame-ancestors')), { what: 'framing refused' });
    const framed = await frame.evaluate(() => document.querySelector('script[type="module"]') !== null).catch(() => false);
    assert.equal(framed, false);
    await page.close();
  });
}
