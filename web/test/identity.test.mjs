import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseFragment, parseCode, validRoom } from '../src/common/identity.js';
import { base64urlDecode, base64urlEncode } from '../src/common/bytes.js';

const ROOM = 'AbCdEfGhIjKl';
const KEY = 'ABCDEFGHIJKLMNOPQRSTUV';

test('fragments: accepted forms and each error', () => {
  const cases = [
    [`#${ROOM}.${KEY}`, null],
    [`${ROOM}.${KEY}`, null],
    ['', 'invalid link'],
    [`${ROOM}.${KEY}.x`, 'invalid link'],
    [`${ROOM.slice(1)}.${KEY}`, 'invalid room'],
    [`${ROOM}A.${KEY}`, 'invalid room'],
    [`${ROOM}.${KEY.slice(1)}`, 'invalid key'],
    [`${ROOM}.${KEY.slice(0, -1)}*`, 'invalid key'],
  ];
  for (const [text, error] of cases) {
    const parsed = parseFragment(text);
    if (error) assert.equal(parsed.error, error, text);
    else {
      assert.equal(parsed.room, ROOM, text);
      assert.equal(parsed.key.length, 16, text);
    }
  }
});

test('rooms must be exactly 12 characters of the alphabet', () => {
  assert.equal(validRoom(ROOM), true);
  assert.equal(validRoom(`${ROOM.slice(0, 6)}\n${ROOM.slice(6)}`), false);
  assert.equal(validRoom(`${ROOM.slice(0, 11)}+`), false);
});

test('URL-safe base64: round trip, line breaks skipped, unused bits tolerated', () => {
  const bytes = Uint8Array.from({ length: 65 }, (_, i) => (i * 37 + 250) & 0xff);
  const text = base64urlEncode(bytes);
  assert.equal(text.length, 87);
  assert.deepEqual(base64urlDecode(text), bytes);
  assert.deepEqual(base64urlDecode(`${text.slice(0, 40)}\r\n${text.slice(40)}`), bytes);
  assert.deepEqual(base64urlDecode('AB'), Uint8Array.of(0)); // 'B' sets an unused bit
  assert.equal(base64urlDecode('AB=='), null);
  assert.equal(base64urlDecode('A'), null);
});

test('displayed codes: blanks, dashes and case forgiven; digits kept apart', () => {
  const cases = [
    ['ABC D12 345', { shortCode: 'ABCD', digits: '12345' }],
    ['abc-d12-345', { shortCode: 'ABCD', digits: '12345' }],
    ['  ABCD 12345 ', { shortCode: 'ABCD', digits: '12345' }],
    ['XYZ 987 65', { shortCode: 'XYZ', digits: '98765' }],
    ['ABCD1234', null],
    ['ABCD1234X', null],
    ['AB!D12345', null],
    ['', null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseCode(text), expected, text);
});
