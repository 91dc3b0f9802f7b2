import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../src/common/messages.js';
import { fromUtf8 } from '../src/common/bytes.js';

const enc = (s) => new TextEncoder().encode(s);

test('host messages decode with their fields; short ones are dropped', () => {
  const hello = Uint8Array.from([1, ...enc('{"admin":true,"h":1024,"monitor":1,"monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true},{"x":1920,"y":0,"w":1280,"h":1024,"primary":false}],"os":"windows","ver":"1.2.1","w":1280}')]);
  assert.deepEqual(m.decodeHostMessage(hello), {
    type: 1, w: 1280, h: 1024, monitor: 1, admin: true, os: 'windows', stream: 0,
    monitors: [
      { x: 0, y: 0, w: 1920, h: 1080, primary: true, all: false },
      { x: 1920, y: 0, w: 1280, h: 1024, primary: false, all: false },
    ],
  });
  const tile = m.decodeHostMessage(Uint8Array.of(2, 0x40, 0, 0x80, 0, 64, 0, 0x40, 0, 0xff, 0xd8));
  assert.deepEqual([tile.x, tile.y, tile.w, tile.h, tile.jpeg.length], [64, 128, 64, 64, 2]);
  assert.deepEqual(m.decodeHostMessage(Uint8Array.of(3, 1, 0, 0, 0x80)), { type: 3, seq: 0x80000001 });
  assert.deepEqual(m.decodeHostMessage(Uint8Array.of(4, 0xff, 0xff, 0xff, 0xff)), { type: 4, x: 65535, y: 65535 });
  assert.deepEqual(m.decodeHostMessage(Uint8Array.of(7, 1, 0, 0, 0, 1, 0x65)).key, true);
  assert.equal(m.decodeHostMessage(Uint8Array.of(16, ...enc('é'))).text, 'é');
  for (const short of [[2, 0, 0, 0, 0, 0, 0, 0, 0], [3, 1, 0, 0], [4, 1, 0, 1], [7, 1], [16], [9], [13, 1, 0, 0, 0]]) {
    assert.equal(m.decodeHostMessage(Uint8Array.from(short)), null, String(short));
  }
});

test('viewer messages have their layouts', () => {
  assert.deepEqual([...m.mouse(7, 1919, 1079, -120)], [11, 7, 0x7f, 0x07, 0x37, 0x04, 0x88, 0xff]);
  assert.deepEqual([...m.key(true, 0x4d, true)], [12, 1, 0x4d, 0, 1]);
  assert.deepEqual([...m.key(false, 0x1e, false)], [12, 0, 0x1e, 0, 0]);
  assert.deepEqual([...m.ack(0x01020304)], [13, 4, 3, 2, 1]);
  assert.deepEqual([...m.selectMonitor(2)], [17, 2]);
  const hello = m.viewHello('Zoë "Z"', true, new Uint8Array(32).fill(0xfb));
  assert.equal(hello[0], 10);
  assert.deepEqual(JSON.parse(fromUtf8(hello.subarray(1))), { Bind: '-_v7'.repeat(10) + '-_s', H264: true, Name: 'Zoë "Z"', Stream: 2 });
});

test('typed text is cut into messages of at most 1998 bytes without splitting a character', () => {
  const text = `${'a'.repeat(1997)}😀${'é'.repeat(1000)}`;
  const parts = m.textMessages(text);
  assert.ok(parts.every((p) => p[0] === 15 && p.length - 1 <= 1998 && p.length > 1));
  assert.equal(parts.map((p) => fromUtf8(p.subarray(1))).join(''), text);
  assert.equal(parts[0].length - 1, 1997, 'the emoji did not fit and starts the next message');
  assert.deepEqual(m.textMessages(''), []);
});

test('the administrator note is shown for a Windows host only', async () => {
  const { adminNote } = await import('../src/viewer/view.js');
  const { wordsFor } = await import('../src/common/i18n.js');
  const words = wordsFor('en');
  const cases = [
    [{ os: 'windows', admin: true }, words.adminNote],
    [{ os: 'Windows', admin: false }, words.noAdminNote],
    [{ os: 'linux', admin: false }, ''],
    [{ os: '', admin: false }, ''],
  ];
  for (const [hello, expected] of cases) assert.equal(adminNote(words, hello), expected, JSON.stringify(hello));
});
