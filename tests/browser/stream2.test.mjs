// The viewer page with the second picture stream, against a host played by
// the test through the real relay (fake_host.mjs): the page asks for it,
// draws every operation in Chromium exactly as the vectors expect, keeps
// the first stream for a host that does not confirm, draws the host's
// pointer shape and stops on a broken stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { relayAndBrowser, screenshot, waitState, eventually, ROOT } from './harness.mjs';
import { startFakeHost, helloHex, stateHex } from './fake_host.mjs';
import {
  Picture, Streams, ops, update, greyJpeg, noise, random, hex, u16, u32,
} from '../../tools/stream2_vectors.mjs';

const VECTORS = join(ROOT, 'tests/vectors/stream2');
const JPEG_TOLERANCE = 2;
const shared = relayAndBrowser();

// A viewer tab joined to a fake host that has accepted it and said hello.
async function session({ w, h, stream = 2 }) {
  const host = await startFakeHost(shared.browser, shared.relay);
  const page = await shared.browser.context.newPage();
  await page.goto(host.link);
  await page.fill('#name', 'Ada');
  await page.click('#join');
  const viewHello = await eventually(async () => (await host.received()).find((p) => p[0] === 10),
    { what: 'the viewHello' });
  await host.send(stateHex('accepted'), helloHex(w, h, stream));
  await waitState(page, 'active');
  return { host, page, viewHello: JSON.parse(viewHello.subarray(1).toString()) };
}

// Waits for the viewer's ack of seq among the messages after `from`.
async function acked(host, seq, from = 0) {
  await eventually(async () => (await host.received()).slice(from)
    .some((p) => p[0] === 13 && p.readUInt32LE(1) === seq), { what: `ack ${seq}` });
}

const canvasRgba = (page) => page.evaluate(() => {
  const c = document.getElementById('screen');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  return Array.from(data, (v) => v.toString(16).padStart(2, '0')).join('');
});

// The largest channel difference and where, or null when the sizes differ.
function worst(actualHex, expected, w) {
  const a = Buffer.from(actualHex, 'hex');
  if (a.length !== expected.length) return { size: a.length };
  let most = { diff: 0 };
  for (let i = 0; i < a.length; i++) {
    const diff = Math.abs(a[i] - expected[i]);
    if (diff > most.diff) most = { diff, x: (i >> 2) % w, y: Math.floor((i >> 2) / w), channel: i % 4 };
  }
  return most;
}

// Sends a frame and waits until it is drawn.
async function frame(host, seq, body) {
  const from = (await host.received()).length;
  await host.send(update(seq, true, body));
  await acked(host, seq, from);
}

test('with stream 2 confirmed, every vector draws in Chromium as it expects', async (t) => {
  const files = readdirSync(VECTORS).filter((f) => f.endsWith('.json')).sort();
  const { host, page, viewHello } = await session({ w: 8, h: 8 });
  assert.equal(viewHello.Stream, 2);
  let sync = 0x5a000000;
  for (const file of files) {
    await t.test(file, async () => {
      const v = JSON.parse(readFileSync(join(VECTORS, file), 'utf8'));
      // A new picture of the vector's size, then its first picture put in directly.
      await host.send(helloHex(v.width, v.height));
      await frame(host, ++sync, []);
      await page.evaluate(({ w, h, initial }) => {
        const bytes = Uint8ClampedArray.from(initial.match(/../g).map((x) => parseInt(x, 16)));
        document.getElementById('screen').getContext('2d').putImageData(new ImageData(bytes, w, h), 0, 0);
      }, { w: v.width, h: v.height, initial: v.initial });
      const from = (await host.received()).length;
      let lastSeq = null;
      for (const msg of v.messages) {
        if (msg.reset) {
          await host.send(helloHex(v.width, v.height));
          continue;
        }
        await host.send(msg);
        const b = Buffer.from(msg, 'hex');
        if (b[5] & 1) lastSeq = b.readUInt32LE(1);
      }
      await acked(host, lastSeq, from);
      const tolerance = v.expectedTolerance ?? (v.jpegFiles ? JPEG_TOLERANCE : 0);
      const result = worst(await canvasRgba(page), Buffer.from(v.expected, 'hex'), v.width);
      assert.ok(result.diff <= tolerance, `${file}: ${JSON.stringify(result)}`);
    });
  }
  await host.close();
  await page.close();
});

// Text-like rows: a 2-colour palette of w × h with glyph-ish marks.
function textIndices(w, h, seed) {
  const next = random(seed);
  return Array.from({ length: w * h }, (_, i) => {
    const x = i % w;
    const y = Math.floor(i / w);
    const inLine = y % 12 >= 2 && y % 12 < 10;
    return inLine && x % 7 < 5 && next() % 3 !== 0 ? 1 : 0;
  });
}

test('a scrolled page: the copy moves the text up and the uncovered rows are drawn', async () => {
  const W = 320;
  const H = 180;
  const { host, page } = await session({ w: W, h: H });
  const pic = new Picture(W, H, new Uint8Array(W * H * 4));
  const z = new Streams();
  const ink = [[250, 250, 245], [20, 30, 40]];
  await frame(host, 1, [ops.palette(pic, z, 0, 0, W, H, ink, textIndices(W, H, 1))]);
  // Three scroll steps of 36 rows.
  for (let step = 0; step < 3; step++) {
    await frame(host, 2 + step, [
      ops.copy(pic, 0, 36, 0, 0, W, H - 36),
      ops.palette(pic, z, 0, H - 36, W, 36, ink, textIndices(W, 36, 10 + step)),
    ]);
  }
  await screenshot(page, 'stream2-scrolled');
  const result = worst(await canvasRgba(page), pic.rgba, W);
  assert.equal(result.diff, 0, JSON.stringify(result));
  await host.close();
  await page.close();
});

test('a text area sent as JPEG first, then refined, ends pixel for pixel exact', async () => {
  const W = 64;
  const H = 32;
  const { host, page } = await session({ w: W, h: H });
  const pic = new Picture(W, H, noise(W, H, 3));
  const z = new Streams();
  await frame(host, 1, [ops.raw(pic, z, 0, 0, W, H, Uint8Array.from(
    { length: W * H * 3 }, (_, i) => pic.rgba[Math.floor(i / 3) * 4 + (i % 3)],
  ), 1)]);
  const levels = [248, 232, 240, 248, 200, 248, 240, 232];
  const jpeg = greyJpeg(W, 8, levels);
  await frame(host, 2, [ops.jpegTables(1, jpeg.tables), ops.jpeg(pic, 0, 8, W, 8, 1, jpeg.image, levels)]);
  const blurred = worst(await canvasRgba(page), pic.rgba, W);
  assert.ok(blurred.diff <= JPEG_TOLERANCE, `the JPEG is drawn first: ${JSON.stringify(blurred)}`);
  await frame(host, 3, [ops.palette(pic, z, 0, 8, W, 8, [[255, 255, 255], [0, 0, 0], [40, 90, 200]],
    Array.from({ length: W * 8 }, (_, i) => ((i % W) % 5 === 1 && (i >> 6) % 8 > 1 ? 1 + ((i >> 8) & 1) : 0)))]);
  await screenshot(page, 'stream2-refined');
  const result = worst(await canvasRgba(page), pic.rgba, W);
  assert.equal(result.diff, 0, JSON.stringify(result));
  await host.close();
  await page.close();
});

test('a host that does not confirm stream 2 gets the first stream: tiles drawn, each frameEnd acknowledged', async () => {
  const { host, page, viewHello } = await session({ w: 16, h: 8, stream: 0 });
  assert.equal(viewHello.Stream, 2);
  const jpeg = greyJpeg(16, 8, [64, 192]);
  const from = (await host.received()).length;
  await host.send(hex([2, ...u16(0), ...u16(0), ...u16(16), ...u16(8), ...jpeg.file]), hex([3, ...u32(77)]));
  await acked(host, 77, from);
  const expected = new Picture(16, 8, new Uint8Array(16 * 8 * 4));
  for (let y = 0; y < 8; y++) for (let x = 0; x < 16; x++) expected.set(x, y, x < 8 ? [64, 64, 64] : [192, 192, 192]);
  const result = worst(await canvasRgba(page), expected.rgba, 16);
  assert.ok(result.diff <= JPEG_TOLERANCE, JSON.stringify(result));
  // An update means nothing in the first stream: no ack for it.
  await host.send(update(78, true, [ops.fill(new Picture(16, 8, expected.rgba), 0, 0, 16, 8, [1, 2, 3])]), hex([3, ...u32(79)]));
  await acked(host, 79, from);
  assert.ok(!(await host.received()).some((p) => p[0] === 13 && p.readUInt32LE(1) === 78));
  await host.close();
  await page.close();
});

test("the host's pointer shape is drawn with its hot spot on the pointer; without one the default returns", async () => {
  const W = 200;
  const H = 100;
  const { host, page } = await session({ w: W, h: H });
  await frame(host, 1, [ops.fill(new Picture(W, H, new Uint8Array(W * H * 4)), 0, 0, W, H, [40, 40, 40])]);
  const { deflateSync } = await import('node:zlib');
  const shape = Buffer.alloc(12 * 20 * 4);
  for (let i = 0; i < 12 * 20; i++) shape.set((i % 12) < 6 ? [255, 0, 0, 255] : [0, 0, 255, 128], i * 4);
  await host.send(hex([21, ...u16(12), ...u16(20), ...u16(3), ...u16(5), ...deflateSync(shape)]),
    hex([4, ...u16(50), ...u16(40)]));
  const placed = await eventually(() => page.evaluate(() => {
    const s = document.getElementById('screen').getBoundingClientRect();
    const p = document.querySelector('.host-cursor');
    if (!p || p.hidden) return null;
    const r = p.getBoundingClientRect();
    const px = p.getContext('2d').getImageData(0, 0, p.width, p.height).data;
    return {
      scale: s.width / document.getElementById('screen').width,
      left: r.left - s.left, top: r.top - s.top, width: r.width, height: r.height,
      first: Array.from(px.slice(0, 4)), last: Array.from(px.slice(-4)),
      defaultHidden: document.getElementById('cursor').hidden,
    };
  }), { what: 'the host pointer shown' });
  const k = placed.scale;
  // The shape at its own size (CSS pixels), its hot spot on the scaled position.
  assert.ok(Math.abs(placed.left - (50 * k - 3)) < 0.6 && Math.abs(placed.top - (40 * k - 5)) < 0.6, JSON.stringify(placed));
  assert.ok(Math.abs(placed.width - 12) < 0.6 && Math.abs(placed.height - 20) < 0.6, JSON.stringify(placed));
  assert.deepEqual([placed.first, placed.last, placed.defaultHidden], [[255, 0, 0, 255], [0, 0, 255, 128], true]);
  await screenshot(page, 'stream2-pointer');
  await host.send(hex([21, 0, 0, 0, 0, 0, 0, 0, 0]));
  await eventually(() => page.evaluate(() => document.querySelector('.host-cursor').hidden
    && !document.getElementById('cursor').hidden), { what: 'the default pointer back' });
  await host.close();
  await page.close();
});

test('a broken update stops the picture: the page leaves with an error and says bye; joining again draws again', async () => {
  const { host, page } = await session({ w: 32, h: 32 });
  await frame(host, 1, [ops.fill(new Picture(32, 32, new Uint8Array(32 * 32 * 4)), 0, 0, 32, 32, [9, 9, 9])]);
  await host.send(update(2, true, [[1, ...u16(30), ...u16(0), ...u16(4), ...u16(4), 255, 0, 0]]));
  await waitState(page, 'error');
  await eventually(async () => (await host.received()).some((p) => p[0] === 14), { what: 'bye' });
  assert.ok(!(await host.received()).some((p) => p[0] === 13 && p.readUInt32LE(1) === 2), 'no ack for the broken frame');
  assert.equal(worst(await canvasRgba(page), Buffer.alloc(32 * 32 * 4).fill(9).map((v, i) => (i % 4 === 3 ? 255 : v)), 32).diff, 0);
  // Joining again draws again.
  await page.click('#join');
  await eventually(async () => (await host.received()).filter((p) => p[0] === 10).length === 2, { what: 'a second viewHello' });
  await host.send(stateHex('accepted'), helloHex(32, 32));
  await waitState(page, 'active');
  await frame(host, 3, [ops.fill(new Picture(32, 32, new Uint8Array(32 * 32 * 4)), 0, 0, 32, 32, [7, 8, 9])]);
  assert.equal(worst(await canvasRgba(page), Buffer.alloc(32 * 32 * 4).map((_, i) => [7, 8, 9, 255][i % 4]), 32).diff, 0);
  await host.close();
  await page.close();
});

test('video frames are drawn at (0, 0) in order with the operations around them', async () => {
  const W = 96;
  const H = 64;
  const { host, page } = await session({ w: W, h: H });
  // Two flat frames encoded by Chromium itself, as Annex B.
  const chunks = await host.page.evaluate(async ({ w, h, colours }) => {
    const out = [];
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const b = new Uint8Array(chunk.byteLength);
        chunk.copyTo(b);
        out.push({ key: chunk.type === 'key', hex: Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('') });
      },
      error: () => {},
    });
    encoder.configure({ codec: 'avc1.42001f', width: w, height: h, avc: { format: 'annexb' }, latencyMode: 'realtime' });
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    colours.forEach((colour, i) => {
      ctx.fillStyle = colour;
      ctx.fillRect(0, 0, w, h);
      const frame = new VideoFrame(canvas, { timestamp: i * 33000 });
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
    });
    await encoder.flush();
    encoder.close();
    return out;
  }, { w: W, h: H, colours: ['#3366cc', '#cc6633'] });
  assert.equal(chunks.length, 2);
  assert.ok(chunks[0].key);
  const bytesOf = (c) => Buffer.from(c.hex, 'hex');
  const blank = new Picture(W, H, new Uint8Array(W * H * 4));
  await frame(host, 1, [ops.videoConfig(W, H, 'avc1.42001f'), ops.videoFrame(W, H, true, bytesOf(chunks[0]))]);
  const distance = async (rgb, region) => page.evaluate(({ rgb, x, y, w, h }) => {
    const d = document.getElementById('screen').getContext('2d').getImageData(x, y, w, h).data;
    let most = 0;
    for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) most = Math.max(most, Math.abs(d[i + k] - rgb[k]));
    return most;
  }, { rgb, ...region });
  assert.ok(await distance([0x33, 0x66, 0xcc], { x: 0, y: 0, w: W, h: H }) <= 40);
  // The fill after the second video frame lands on top of its picture.
  await frame(host, 2, [ops.videoFrame(W, H, false, bytesOf(chunks[1])), ops.fill(blank, 0, 0, 16, 16, [0, 255, 0])]);
  assert.equal(await distance([0, 255, 0], { x: 0, y: 0, w: 16, h: 16 }), 0);
  assert.ok(await distance([0xcc, 0x66, 0x33], { x: 16, y: 16, w: W - 16, h: H - 16 }) <= 40);
  await frame(host, 3, [ops.videoEnd()]);
  await screenshot(page, 'stream2-video');
  await host.close();
  await page.close();
});
