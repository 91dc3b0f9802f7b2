// The stream-2 decoder with the page's canvas surface, in Chromium, over
// every vector in tests/vectors/stream2: the browser's own drawing (a
// canvas copied onto itself, putImageData, JPEG through createImageBitmap)
// must give the expected pictures. Needs no relay: the modules are bundled
// and served on loopback by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { openBrowser, ROOT } from './harness.mjs';

const require = createRequire(join(ROOT, 'web/package.json'));
const { build } = require('esbuild');
const VECTORS = join(ROOT, 'tests/vectors/stream2');
const JPEG_TOLERANCE = 2;

const ENTRY = `
import { Stream2Decoder } from './src/viewer/stream2_decoder.js';
import { CanvasSurface } from './src/viewer/stream2_canvas.js';
import { decodeHostMessage } from './src/common/messages.js';

const bytes = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (x) => parseInt(x, 16));

// Runs a vector on a fresh canvas; the largest channel difference from its expected picture.
window.runVector = async (v) => {
  const canvas = document.createElement('canvas');
  document.body.append(canvas);
  const ctx = canvas.getContext('2d', { alpha: false });
  const faults = [];
  const acks = [];
  const decoder = new Stream2Decoder(new CanvasSurface(canvas, ctx), { onAck: (s) => acks.push(s), onFault: (f) => faults.push(f) });
  decoder.hello(v.width, v.height);
  await decoder.idle();
  ctx.putImageData(new ImageData(Uint8ClampedArray.from(bytes(v.initial)), v.width, v.height), 0, 0);
  for (const msg of v.messages) {
    if (msg.reset) decoder.hello(v.width, v.height);
    else decoder.update(decodeHostMessage(bytes(msg)));
  }
  await decoder.idle();
  const got = ctx.getImageData(0, 0, v.width, v.height).data;
  const expected = bytes(v.expected);
  let worst = { diff: 0 };
  for (let i = 0; i < got.length; i++) {
    const diff = Math.abs(got[i] - expected[i]);
    if (diff > worst.diff) worst = { diff, x: (i >> 2) % v.width, y: Math.floor((i >> 2) / v.width), channel: i % 4 };
  }
  return { faults, acks, worst };
};
`;

let server;
let browser;
let page;

before(async () => {
  const out = await build({
    stdin: { contents: ENTRY, resolveDir: join(ROOT, 'web'), loader: 'js' },
    bundle: true, format: 'esm', write: false, logLevel: 'warning',
  });
  const bundle = out.outputFiles[0].contents;
  server = http.createServer((req, res) => {
    if (req.url === '/bundle.js') {
      res.setHeader('content-type', 'text/javascript');
      res.end(bundle);
    } else {
      res.setHeader('content-type', 'text/html');
      res.end('<!doctype html><script type="module" src="/bundle.js"></script>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  browser = await openBrowser();
  page = browser.page;
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.runVector === 'function');
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

test('every vector draws on a Chromium canvas as it expects', async (t) => {
  const files = readdirSync(VECTORS).filter((f) => f.endsWith('.json')).sort();
  assert.ok(files.length > 0);
  for (const file of files) {
    await t.test(file, async () => {
      const vector = JSON.parse(readFileSync(join(VECTORS, file), 'utf8'));
      const { faults, worst } = await page.evaluate((v) => window.runVector(v), vector);
      assert.deepEqual(faults, []);
      const tolerance = vector.expectedTolerance ?? (vector.jpegFiles ? JPEG_TOLERANCE : 0);
      assert.ok(worst.diff <= tolerance, JSON.stringify(worst));
    });
  }
});
