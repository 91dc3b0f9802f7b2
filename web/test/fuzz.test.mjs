// Random bytes against the page's message parsing: the host message decoder
// and the viewer session's handling of whatever the relay delivers. Seeded
// (ZINTRA_FUZZ_SEED overrides) and bounded, so a failure replays exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeHostMessage, T, PAKE_A, PAKE_CONFIRM, PAKE_FAIL } from '../src/common/messages.js';
import { ViewerSession } from '../src/viewer/session.js';
import { importAesKey, sealWith } from '../src/common/cipher.js';
import { utf8 } from '../src/common/bytes.js';

const SEED = Number(process.env.ZINTRA_FUZZ_SEED ?? 20261215);

// mulberry32: small, fast, good enough to spread the inputs.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const HOST_TYPES = [T.hello, T.tile, T.frameEnd, T.cursor, T.state, T.videoConfig, T.videoFrame, T.videoEnd, T.clipboard];
const JSON_SEEDS = [
  '{"w":1920,"h":1080,"monitor":0,"monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true}],"admin":false,"os":"windows"}',
  '{"state":"accepted"}',
  '{"codec":"avc1.42E01F","w":640,"h":480}',
  'null', '[]', '"x"', '{"monitors":[null,1,"a",{"x":{}}]}', '{"__proto__":{"w":1},"constructor":2}',
  '{"os":{"toString":1},"state":{"valueOf":1,"toString":1},"w":{"valueOf":1,"toString":1},"h":"1e999","codec":[]}',
];

function randomBytes(next, max) {
  const out = new Uint8Array(Math.floor(next() * (max + 1)));
  for (let i = 0; i < out.length; i++) out[i] = Math.floor(next() * 256);
  return out;
}

// A JSON seed with a few characters replaced, cut or repeated.
function mutatedJson(next) {
  const chars = [...JSON_SEEDS[Math.floor(next() * JSON_SEEDS.length)]];
  const edits = Math.floor(next() * 4);
  for (let i = 0; i < edits && chars.length > 0; i++) {
    const at = Math.floor(next() * chars.length);
    const what = next();
    if (what < 0.4) chars[at] = String.fromCharCode(Math.floor(next() * 0x250));
    else if (what < 0.7) chars.splice(at, 1);
    else chars.splice(at, 0, ...chars.slice(at, at + 8));
  }
  return utf8(chars.join(''));
}

// A plaintext a host could send, or something near one.
function hostPlaintext(next) {
  const r = next();
  if (r < 0.1) return randomBytes(next, 40);
  const type = HOST_TYPES[Math.floor(next() * HOST_TYPES.length)];
  const body = r < 0.5 ? mutatedJson(next) : randomBytes(next, 12);
  const out = new Uint8Array(1 + body.length);
  out[0] = type;
  out.set(body, 1);
  return out;
}

function checkDecoded(p, msg) {
  if (msg === null) return;
  assert.equal(typeof msg, 'object');
  assert.equal(msg.type, p[0]);
  for (const field of ['x', 'y', 'w', 'h', 'seq', 'monitor']) {
    if (field in msg) assert.ok(Number.isFinite(msg[field]), `${field} of type ${p[0]} is ${msg[field]}`);
  }
  if (msg.type === T.tile) assert.ok(msg.x <= 0xffff && msg.y <= 0xffff && msg.w <= 0xffff && msg.h <= 0xffff);
  if ('monitors' in msg) assert.ok(Array.isArray(msg.monitors));
  for (const field of ['os', 'state', 'codec', 'text']) {
    if (field in msg) assert.equal(typeof msg[field], 'string');
  }
}

test('decodeHostMessage takes any bytes: null or a well-formed message of the same type', () => {
  const next = rng(SEED);
  for (let i = 0; i < 20000; i++) {
    const p = hostPlaintext(next);
    let msg;
    assert.doesNotThrow(() => {
      msg = decodeHostMessage(p);
    }, `input ${Buffer.from(p).toString('hex')}`);
    checkDecoded(p, msg);
  }
});

class QuietSocket {
  constructor() {
    this.readyState = 1;
    this.sent = [];
  }
  send(data) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
}

const KNOWN_STATES = new Set(['connecting', 'no-host', 'asking', 'pairing', 'active', 'gone', 'ended', 'declined', 'wrong-code', 'error']);
const LINK_KEY = Uint8Array.from({ length: 16 }, (_, i) => 7 * i + 1);

function session(mode) {
  const states = [];
  const messages = [];
  const s = new ViewerSession({
    url: 'ws://127.0.0.1/zintra/ws',
    ...(mode === 'link' ? { linkKey: LINK_KEY } : { digits: '12345678' }),
    name: 'Ada',
    h264: true,
    onState: (st) => states.push(st),
    onMessage: (msg) => messages.push(msg),
    WebSocketImpl: QuietSocket,
  });
  s.start();
  s.opened = true;
  return { s, states, messages };
}

// What the relay may deliver: control texts (valid, broken, odd JSON),
// pairing-shaped frames, random frames and frames sealed under the link key.
async function relayMessage(next, key) {
  const r = next();
  if (r < 0.25) {
    const texts = ['{"T":"joined","Room":"R","Host":true}', '{"T":"host"}', '{"T":"gone"}', '{"T":"joined","Host":false}',
      'null', '1', '[]', '"T"', '{"T":{}}', '{"T":"joined","Room":{"toString":1}}'];
    const t = texts[Math.floor(next() * texts.length)];
    return next() < 0.8 ? t : t.slice(0, Math.floor(next() * t.length));
  }
  if (r < 0.5) {
    const lead = [PAKE_A, PAKE_CONFIRM, PAKE_FAIL][Math.floor(next() * 3)];
    const size = lead === PAKE_A ? 66 : lead === PAKE_CONFIRM ? 33 : 1;
    const bytes = randomBytes(next, 0);
    const out = new Uint8Array(next() < 0.8 ? size : Math.floor(next() * 80));
    out.set(bytes);
    for (let i = 0; i < out.length; i++) out[i] = Math.floor(next() * 256);
    if (out.length > 0) out[0] = lead;
    // Some PAKE_A bodies are uncompressed-point shaped.
    if (lead === PAKE_A && out.length === 66 && next() < 0.5) out[1] = 4;
    return out.buffer;
  }
  if (r < 0.7) return randomBytes(next, 64).buffer;
  const sealed = await sealWith(key, hostPlaintext(next));
  return sealed.buffer.slice(sealed.byteOffset, sealed.byteOffset + sealed.length);
}

test('a viewer session takes any sequence of relay messages without failing', async () => {
  const next = rng(SEED + 1);
  const key = await importAesKey(LINK_KEY);
  for (let run = 0; run < 60; run++) {
    const { s, states, messages } = session(next() < 0.5 ? 'link' : 'code');
    for (let step = 0; step < 25 && !s.closing; step++) {
      const data = await relayMessage(next, key);
      // receive itself, not the socket's queue, which swallows failures.
      await assert.doesNotReject(s.receive(data), `run ${run} step ${step}`);
      await s.sendChain;
    }
    for (const st of states) assert.ok(KNOWN_STATES.has(st), st);
    for (const msg of messages) assert.ok(msg !== null && typeof msg.type === 'number');
  }
});
