import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ViewerSession } from '../src/viewer/session.js';
import { importAesKey, sealWith } from '../src/common/cipher.js';
import { fromUtf8 } from '../src/common/bytes.js';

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

test('by link: joined with a host → viewHello sealed under the link key; accepted → active', async () => {
  const { ws, states, settled } = linkSession();
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  assert.deepEqual(states, ['connecting', 'asking']);
  await new Promise((r) => setTimeout(r, 10));
  const hello = ws.sent.at(-1);
  assert.notEqual(hello[0], 0xf2);
  const key = await importAesKey(KEY);
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: hello.subarray(0, 12) }, key, hello.subarray(12)));
  assert.equal(plain[0], 10);
  assert.deepEqual(JSON.parse(fromUtf8(plain.subarray(1))), { H264: true, Name: 'Ada', Stream: 2 });
  ws.binary(await sealWith(key, Uint8Array.of(5, ...new TextEncoder().encode('{"state":"accepted"}'))));
  await settled();
  assert.equal(states.at(-1), 'active');
});

test('a sealed message whose nonce starts like a pairing message is still read as sealed', async () => {
  const { ws, messages, settled } = linkSession();
  ws.text({ T: 'joined', Room: 'R', Host: true });
  await settled();
  const key = await importAesKey(KEY);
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
  const key = await importAesKey(KEY);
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
    ws.binary(await sealWith(key, Uint8Array.of(5, ...new TextEncoder().encode(json))));
    await settled();
    assert.equal(states.at(-1), state, json);
    assert.equal(session.retrySeconds, seconds, json);
  }
});
