import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SessionCipher, sealWith, importAesKey } from '../src/common/cipher.js';
import { openSealed, createChannel, channelText } from '../src/help/channel.js';
import { base64urlDecode, concat } from '../src/common/bytes.js';
import * as spake2 from '../src/common/spake2.js';

const KEY = Uint8Array.from({ length: 16 }, (_, i) => i + 1);

test('sealed messages: open once, replays and tampering are dropped', async () => {
  const viewer = await SessionCipher.fromRaw(KEY);
  const host = await importAesKey(KEY);
  const sealed = await sealWith(host, Uint8Array.of(3, 1, 0, 0, 0));
  assert.deepEqual(await viewer.open(sealed), Uint8Array.of(3, 1, 0, 0, 0));
  assert.equal(await viewer.open(sealed), null, 'a replay is dropped');
  const tampered = await sealWith(host, Uint8Array.of(1));
  tampered[20] ^= 1;
  assert.equal(await viewer.open(tampered), null);
  assert.equal(await viewer.open(new Uint8Array(27)), null);
  assert.equal((await viewer.seal(Uint8Array.of(13, 1, 0, 0, 0))).length, 5 + 28);
});

test('the page never sends a sealed message whose nonce starts with 0xF2', async () => {
  const cipher = await SessionCipher.fromRaw(KEY);
  const real = crypto.getRandomValues.bind(crypto);
  let draws = 0;
  crypto.getRandomValues = (a) => {
    real(a);
    if (draws++ < 3) a[0] = 0xf2;
    return a;
  };
  try {
    const sealed = await cipher.seal(Uint8Array.of(14));
    assert.notEqual(sealed[0], 0xf2);
    assert.equal(draws, 4);
  } finally {
    crypto.getRandomValues = real;
  }
});

test('a request sealed to the channel opens with its private key only', async () => {
  const channel = await createChannel();
  const other = await createChannel();
  const [id, key] = channelText(channel).split('.');
  assert.equal(id.length, 12);
  assert.equal(key.length, 87);
  // Seal the way a host does: ephemeral ECDH, SHA-256 over label ‖ z, AES-128-GCM.
  const eph = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const pub = await crypto.subtle.importKey('raw', base64urlDecode(key), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const z = new Uint8Array(await crypto.subtle.deriveBits({ name: 'ECDH', public: pub }, eph.privateKey, 256));
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', concat(new TextEncoder().encode('zintra-channel-v1'), z)));
  const record = new TextEncoder().encode('{"code":"","link":"http://x/","pc":"PC","ts":1,"user":"u","ver":"1.2.1"}');
  const sealed = concat(new Uint8Array(await crypto.subtle.exportKey('raw', eph.publicKey)),
    await sealWith(await importAesKey(d.subarray(0, 16)), record));
  assert.deepEqual(await openSealed(channel.privateKey, sealed), record);
  assert.equal(await openSealed(other.privateKey, sealed), null);
  const flipped = sealed.slice();
  flipped[10] ^= 1;
  assert.equal(await openSealed(channel.privateKey, flipped), null);
});

test('SPAKE2 role B: message form, transcript layout, and rejection of bad host messages', async () => {
  const { state, message } = await spake2.start('AbCdEfGhIjKl', '12345');
  assert.equal(message.length, 65);
  assert.equal(message[0], 0x04);
  const tt = spake2.buildTranscript('AbCdEfGhIjKl', message, message, message, new Uint8Array(32));
  assert.equal(tt.length, 303);
  assert.deepEqual([...tt.subarray(0, 8)], [16, 0, 0, 0, 0, 0, 0, 0]);
  assert.equal(new TextDecoder().decode(tt.subarray(8, 24)), 'zintra-spake2-v1');
  const notOnCurve = message.slice();
  notOnCurve[64] ^= 1;
  for (const bad of [message.subarray(0, 64), Uint8Array.of(5, ...message.subarray(1)), notOnCurve]) {
    assert.equal(await spake2.finish(state, bad), null);
  }
});

test('pairing keys match the vectors the host is tested against', async () => {
  const { readFileSync } = await import('node:fs');
  const { pairingKey } = await import('../src/common/cipher.js');
  const hex = (h) => Uint8Array.from(h.match(/../g).map((b) => parseInt(b, 16)));
  const lines = readFileSync(new URL('../../tests/vectors/pairing_key.txt', import.meta.url), 'utf8')
    .split('\n').filter((l) => l && !l.startsWith('#'));
  assert.ok(lines.length > 0);
  for (const line of lines) {
    const [starting, viewer, host, expected] = line.split(' ').map(hex);
    assert.deepEqual(await pairingKey(starting, viewer, host), expected, line);
  }
});
