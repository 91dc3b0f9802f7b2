import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Deflate, Z_SYNC_FLUSH, deflate } from 'pako';
import * as m from '../src/common/messages.js';
import { Stream2Decoder, cursorPixels } from '../src/viewer/stream2_decoder.js';
import { MemorySurface } from '../src/viewer/stream2_memory.js';

const VECTORS = join(dirname(fileURLToPath(import.meta.url)), '../../tests/vectors/stream2');
const bytes = (hex) => Uint8Array.from(Buffer.from(hex, 'hex'));
const u16 = (v) => [v & 0xff, (v >> 8) & 0xff];
const u32 = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];
const enc = (s) => new TextEncoder().encode(s);

// Runs a vector's messages through the decoder over an in-memory picture.
async function run(vector) {
  const surface = new MemorySurface(vector.width, vector.height);
  surface.rgba.set(bytes(vector.initial));
  const acks = [];
  const faults = [];
  const decoder = new Stream2Decoder(surface, { onAck: (s) => acks.push(s), onFault: (f) => faults.push(f) });
  decoder.hello(vector.width, vector.height);
  for (const message of vector.messages) {
    if (message.reset) decoder.hello(vector.width, vector.height);
    else decoder.update(m.decodeHostMessage(bytes(message)));
  }
  await decoder.idle();
  return { surface, acks, faults };
}

// Which pixels differ, for a readable failure.
function firstDifference(a, b, w) {
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return `pixel (${(i >> 2) % w}, ${Math.floor((i >> 2) / w)}) channel ${i % 4}: ${a[i]} != ${b[i]}`;
  }
  return null;
}

const lossy = (vector) => vector.messages.some((msg) => typeof msg === 'string'
  && m.decodeHostMessage(bytes(msg)).ops?.some((op) => op.op === m.Op.jpeg || op.op === m.Op.videoFrame));

test('every stream-2 vector decodes to its expected picture', async (t) => {
  const files = readdirSync(VECTORS).filter((f) => f.endsWith('.json')).sort();
  assert.ok(files.length > 0, `vectors in ${VECTORS}`);
  for (const file of files) {
    await t.test(file, async () => {
      const vector = JSON.parse(readFileSync(join(VECTORS, file), 'utf8'));
      const { surface, acks, faults } = await run(vector);
      assert.deepEqual(faults, []);
      const lastSeqs = vector.messages.filter((msg) => typeof msg === 'string')
        .map((msg) => m.decodeHostMessage(bytes(msg))).filter((u) => u.last).map((u) => u.seq);
      assert.deepEqual(acks, lastSeqs, 'one ack per frame, once its last message is drawn');
      if (vector.jpegFiles) {
        assert.deepEqual(surface.jpegFiles.map((f) => Buffer.from(f).toString('hex')), vector.jpegFiles);
      }
      // JPEG and video pictures are decoded by the browser: the browser suite checks those pixels.
      if (!lossy(vector)) {
        assert.equal(firstDifference(surface.rgba, bytes(vector.expected), vector.width), null);
      }
    });
  }
});

const op = (code, x, y, w, h, ...fields) => [code, ...u16(x), ...u16(y), ...u16(w), ...u16(h), ...fields.flat()];
const update = (seq, flags, ...ops) => Uint8Array.from([20, ...u32(seq), flags, ...ops.flat()]);

test('updates that break the layout fault the stream and nothing of them is drawn', async () => {
  const zlibOf = (data) => {
    const d = new Deflate();
    const parts = [];
    d.onData = (c) => parts.push(...c);
    d.push(Uint8Array.from(data), Z_SYNC_FLUSH);
    return parts;
  };
  const fill = op(1, 0, 0, 2, 2, [9, 9, 9]);
  const cases = [
    ['a rectangle past the right edge', update(1, 1, fill, op(1, 7, 0, 2, 1, [1, 2, 3]))],
    ['a rectangle past the bottom', update(1, 1, fill, op(1, 0, 4, 1, 2, [1, 2, 3]))],
    ['a copy from outside', update(1, 1, fill, op(2, 0, 0, 4, 4, u16(6), u16(0)))],
    ['an unknown op', update(1, 1, fill, op(10, 0, 0, 1, 1))],
    ['fields past the end', update(1, 1, fill, op(3, 0, 0, 1, 1, [1, 1, 2, 3, 4, 5, 6], u32(50), [0x78]))],
    ['a header cut short', update(1, 1, fill, [1, 0, 0])],
    ['too few palette bytes', update(1, 1, fill, op(3, 0, 0, 8, 2, [1, 0, 0, 0, 9, 9, 9], u32(zlibOf([0xff]).length), zlibOf([0xff])))],
    ['a palette index past the colours', update(1, 1, fill, op(3, 0, 0, 4, 1, [2, 1, 1, 1, 2, 2, 2, 3, 3, 3], u32(zlibOf([0xff]).length), zlibOf([0xff])))],
    ['too many raw bytes', update(1, 1, fill, op(4, 0, 0, 1, 1, [0], u32(zlibOf([1, 2, 3, 4]).length), zlibOf([1, 2, 3, 4])))],
    ['an unknown filter', update(1, 1, fill, op(4, 0, 0, 1, 1, [2], u32(zlibOf([1, 2, 3]).length), zlibOf([1, 2, 3])))],
    ['data that is not zlib', update(1, 1, fill, op(4, 0, 0, 1, 1, [0], u32(4), [1, 2, 3, 4]))],
    ['a JPEG without SOI', update(1, 1, fill, op(5, 0, 0, 8, 4, [0], u32(2), [0xff, 0xd9]))],
    ['a message too short for its header', Uint8Array.of(20, 1, 0, 0, 0)],
  ];
  for (const [name, message] of cases) {
    const surface = new MemorySurface();
    const acks = [];
    const faults = [];
    const decoder = new Stream2Decoder(surface, { onAck: (s) => acks.push(s), onFault: (f) => faults.push(f) });
    decoder.hello(8, 4);
    decoder.update(m.decodeHostMessage(message));
    // A stream that has faulted draws nothing more.
    decoder.update(m.decodeHostMessage(update(2, 1, op(1, 0, 0, 8, 4, [5, 5, 5]))));
    await decoder.idle();
    assert.equal(faults.length, 1, name);
    assert.deepEqual(acks, [], name);
    assert.ok(surface.rgba.every((v, i) => v === (i % 4 === 3 ? 255 : 0) || v === 9), `${name}: no later op drawn`);
  }
});

test('an update waits for the JPEG before it to be drawn, and acks after it', async () => {
  const surface = new MemorySurface();
  const order = [];
  let release;
  surface.decodeJpeg = () => new Promise((r) => { release = r; });
  surface.drawImage = (image, x) => order.push(`jpeg at ${x}`);
  const fill = surface.fill.bind(surface);
  surface.fill = (...a) => { order.push(`fill at ${a[0]}`); fill(...a); };
  const decoder = new Stream2Decoder(surface, { onAck: (s) => order.push(`ack ${s}`) });
  decoder.hello(16, 8);
  decoder.update(m.decodeHostMessage(update(1, 1, op(5, 0, 0, 8, 8, [0], u32(4), [0xff, 0xd8, 0xff, 0xd9]))));
  decoder.update(m.decodeHostMessage(update(2, 1, op(1, 8, 0, 8, 8, [1, 2, 3]))));
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(order, []);
  release({});
  await decoder.idle();
  assert.deepEqual(order, ['jpeg at 0', 'ack 1', 'fill at 8', 'ack 2']);
});

test('hello and update layouts', () => {
  const hello = m.decodeHostMessage(Uint8Array.from([1, ...enc('{"h":4,"monitor":0,"monitors":[],"os":"linux","stream":2,"ver":"2","w":8}')]));
  assert.equal(hello.stream, 2);
  assert.equal(m.decodeHostMessage(Uint8Array.from([1, ...enc('{"h":4,"w":8}')])).stream, 0);
  const u = m.decodeHostMessage(update(0xfffffffe, 0xfe,
    op(7, 0, 0, 1920, 1088, [11], [...enc('avc1.64002a')]), op(8, 0, 0, 1920, 1088, [1], u32(2), [0, 1]), op(9, 0, 0, 0, 0)));
  assert.deepEqual([u.seq, u.last, u.ops.length], [0xfffffffe, false, 3]);
  assert.equal(u.ops[0].codec, 'avc1.64002a');
  assert.deepEqual([u.ops[1].key, [...u.ops[1].data]], [true, [0, 1]]);
  const shape = m.decodeHostMessage(Uint8Array.from([21, ...u16(2), ...u16(1), ...u16(1), ...u16(0), ...deflate(Uint8Array.of(1, 2, 3, 4, 5, 6, 7, 8))]));
  assert.deepEqual([...cursorPixels(shape).rgba], [1, 2, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual([shape.hotX, shape.hotY], [1, 0]);
  assert.equal(cursorPixels(m.decodeHostMessage(Uint8Array.from([21, 0, 0, 0, 0, 0, 0, 0, 0]))), null, 'w 0: default arrow');
  assert.equal(cursorPixels({ ...shape, w: 3 }), null, 'size and pixels disagree: default arrow');
});

test('the hand-made vectors are what tools/stream2_vectors.mjs writes', async () => {
  const { handVectors } = await import('../../tools/stream2_vectors.mjs');
  for (const [name, text] of handVectors()) {
    assert.equal(readFileSync(join(VECTORS, name), 'utf8'), text, `${name}: run node tools/stream2_vectors.mjs`);
  }
});
