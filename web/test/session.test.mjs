import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ViewerSession } from '../src/viewer/session.js';
import { importAesKey, sealWith } from '../src/common/cipher.js';
import { base64urlDecode, concat, fromUtf8, utf8 } from '../src/common/bytes.js';

const KEY = Uint8Array.from({ length: 16 }, (_, i) => 100 + i);

// A socket the test drives from the relay's side.
class FakeSocket {
  static last = null;

  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.last = this;
  }

  send(data) {
    this.sent.push(data);
  }

  close() {
    this.readyState = 3;
  }

  open() {
    this.readyState = 1;
    this.onopen?.();
  }

  text(obj) {
    this.onmessage({ data: JSON.stringify(obj) });
  }

  binary(bytes) {
    this.onmessage({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
  }

  closedBy(code) {
    this.readyState = 3;
    this.onclose({ code });
  }
}

function linkSession() {
  const states = [];
  const messages = [];
  const session = new ViewerSession({
    url: 'ws://relay/zintra/ws?role=viewer&room=R',
    linkKey: KEY,
    name: 'Ada',
    h264: true,
    onState: (s, d) => states.push(d ? `${s}/${d}` : s),
    onMessage: (m) => messages.push(m),
    WebSocketImpl: FakeSocket,
  });
  session.start();
  const ws = FakeSocket.last;
  ws.open();
  return { session, ws, states, messages, settled: () => session.queue };
}

test('by link: joined with a host → viewHello sealed under the link key; bound, then accepted → active', async () => {
  const { ws, states, settled } = linkSession();
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  assert.deepEqual(states, ['connecting', 'asking']);
  await new Promise((r) => setTimeout(r, 10));
  const sealedHello = ws.sent.at(-1);
  assert.notEqual(sealedHello[0], 0xf2);
  const key = await importAesKey(KEY);
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealedHello.subarray(0, 12) }, key, sealedHello.subarray(12)));
  assert.equal(plain[0], 10);
  const hello = JSON.parse(fromUtf8(plain.subarray(1)));
  assert.deepEqual(Object.keys(hello), ['Bind', 'H264', 'Name', 'Stream']);
  assert.deepEqual({ ...hello, Bind: undefined }, { Bind: undefined, H264: true, Name: 'Ada', Stream: 2 });
  assert.equal(base64urlDecode(hello.Bind).length, 32);
  const host = await hostSide(ws);
  ws.binary(host.bound);
  ws.binary(await stateMessage(host.key, 'accepted'));
  await settled();
  assert.equal(states.at(-1), 'active');
});

test('a sealed message whose nonce starts like a pairing message is still read as sealed', async () => {
  const { ws, messages, settled } = linkSession();
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  const { key, bound } = await hostSide(ws);
  ws.binary(bound);
  for (const first of [0xf1, 0xf3, 0xf4]) {
    const nonce = crypto.getRandomValues(new Uint8Array(12));
    nonce[0] = first;
    ws.binary(await sealWith(key, Uint8Array.of(4, 10, 0, 20, 0), nonce));
  }
  await settled();
  assert.equal(messages.length, 3);
  assert.deepEqual(messages[0], { type: 4, x: 10, y: 20 });
});

test('relay close statuses become the states a person can act on', async () => {
  const cases = [
    [4404, 'wrong-code'],
    [4409, 'error/busy'],
    [4001, 'error/replaced'],
    [4429, 'error/limit'],
    [4408, 'gone/final'],
    [1006, 'error/lost'],
  ];
  for (const [code, expected] of cases) {
    const { ws, states } = linkSession();
    ws.closedBy(code);
    assert.equal(states.at(-1), expected, String(code));
  }
  // A socket that never opened: the relay cannot be reached.
  const states = [];
  const s = new ViewerSession({
    url: 'ws://relay/zintra/ws?role=viewer&room=R', linkKey: KEY, name: 'Ada', h264: false,
    onState: (st, d) => states.push(`${st}/${d}`), onMessage: () => {}, WebSocketImpl: FakeSocket,
  });
  s.start();
  FakeSocket.last.closedBy(1006);
  assert.equal(states.at(-1), 'error/relay');
});

test('the host going away and coming back asks again; leaving sends the bye sealed in advance', async () => {
  const { session, ws, states, settled } = linkSession();
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  ws.text({ T: 'gone' });
  ws.text({ T: 'host' });
  await settled();
  assert.deepEqual(states, ['connecting', 'asking', 'gone', 'asking']);
  const before = ws.sent.length;
  session.leave();
  assert.equal(ws.sent.length, before + 1);
  const bye = ws.sent.at(-1);
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bye.subarray(0, 12) }, await importAesKey(KEY), bye.subarray(12)));
  assert.deepEqual([...plain], [14]);
  assert.equal(states.at(-1), 'ended/self');
});

test('a denial says when the page may ask again; one without the seconds is a plain denial', async () => {
  const cases = [
    ['{"retry":20,"state":"denied"}', 'declined/wait', 20],
    ['{"retry":0.2,"state":"denied"}', 'declined/wait', 1],
    ['{"state":"denied"}', 'declined', 0],
    ['{"retry":"soon","state":"denied"}', 'declined', 0],
  ];
  for (const [json, state, seconds] of cases) {
    const { session, ws, states, settled } = linkSession();
    ws.text({ T: 'joined', Room: 'R', Host: true });
    await settled();
    const host = await hostSide(ws);
    ws.binary(host.bound);
    ws.binary(await sealWith(host.key, Uint8Array.of(5, ...new TextEncoder().encode(json))));
    await settled();
    assert.equal(states.at(-1), state, json);
    assert.equal(session.retrySeconds, seconds, json);
  }
});

// The host's side of a pairing as the test plays it: reads the page's
// viewHello and, when the page asks for its own pairing key, answers with
// the bound message and keys itself as the page should (HKDF-SHA-256 over
// the link key, salt viewer nonce ‖ host nonce), computed here on its own.
async function hostSide(ws) {
  const linkKey = await importAesKey(KEY);
  const sealedHello = ws.sent.at(-1);
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealedHello.subarray(0, 12) }, linkKey, sealedHello.subarray(12)));
  const hello = JSON.parse(fromUtf8(plain.subarray(1)));
  if (hello.Bind === undefined) return { key: linkKey, bound: null };
  const viewerNonce = base64urlDecode(hello.Bind);
  const hostNonce = crypto.getRandomValues(new Uint8Array(32));
  const ikm = await crypto.subtle.importKey('raw', KEY, 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: concat(viewerNonce, hostNonce), info: utf8('zintra pairing key v1') }, ikm, 128);
  const bound = await sealWith(linkKey, concat([22], viewerNonce, hostNonce));
  return { key: await importAesKey(new Uint8Array(bits)), bound };
}

const stateMessage = (key, state) => sealWith(key, concat([5], utf8(JSON.stringify({ state }))));

test('host messages of one pairing do not open in the next one', async () => {
  const { ws, states, messages, settled } = linkSession();
  // Pairing 1: keyed, accepted, a tile; the relay records it all.
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  const first = await hostSide(ws);
  const recorded = [];
  if (first.bound) recorded.push(first.bound);
  recorded.push(await stateMessage(first.key, 'accepted'), await sealWith(first.key, Uint8Array.of(4, 1, 0, 2, 0)));
  for (const r of recorded) ws.binary(r);
  await settled();
  assert.equal(states.at(-1), 'active');
  assert.equal(messages.length, 1);

  // Pairing 2: the host came back and asks its user; the relay plays pairing 1 again.
  ws.text({ T: 'gone' });
  ws.text({ T: 'host' });
  await settled();
  for (const r of recorded) ws.binary(r);
  await settled();
  assert.equal(states.at(-1), 'asking', 'a recorded "accepted" does not start the session');
  assert.equal(messages.length, 1, 'a recorded picture is not shown');

  // The host's own answer keys pairing 2.
  const second = await hostSide(ws);
  if (second.bound) ws.binary(second.bound);
  ws.binary(await stateMessage(second.key, 'accepted'));
  await settled();
  assert.equal(states.at(-1), 'active');
});
