// AES-128-GCM over WebCrypto with the layout nonce(12) ‖ ciphertext ‖ tag(16).
import { base64urlEncode } from './bytes.js';

const NONCE = 12;
const TAG = 16;
const PAKE_B_TYPE = 0xf2;

export async function importAesKey(raw) {
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

export async function sealWith(key, plain, nonce = crypto.getRandomValues(new Uint8Array(NONCE))) {
  const body = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, tagLength: 128 }, key, plain));
  const out = new Uint8Array(NONCE + body.length);
  out.set(nonce);
  out.set(body, NONCE);
  return out;
}

// The plaintext, or null when the message is too short or does not verify.
export async function openWith(key, sealed) {
  if (sealed.length < NONCE + TAG) return null;
  try {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: sealed.subarray(0, NONCE), tagLength: 128 },
      key,
      sealed.subarray(NONCE),
    );
    return new Uint8Array(plain);
  } catch {
    return null;
  }
}

// The key of one pairing: HKDF-SHA-256 over the key the pairing started
// with (the link key or the SPAKE2 key), salt = the viewer's nonce then the
// host's (32 bytes each). Raw 16 bytes.
export const PAIRING_NONCE = 32;
const PAIRING_INFO = new TextEncoder().encode('zintra pairing key v1');

export async function pairingKey(startingRaw, viewerNonce, hostNonce) {
  const ikm = await crypto.subtle.importKey('raw', startingRaw, 'HKDF', false, ['deriveBits']);
  const salt = new Uint8Array(2 * PAIRING_NONCE);
  salt.set(viewerNonce);
  salt.set(hostNonce, PAIRING_NONCE);
  return new Uint8Array(await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info: PAIRING_INFO }, ikm, 128));
}

// Remembers the nonces of messages already opened under one key, so that a
// replayed message is dropped. Memory is bounded: the oldest are forgotten.
export class NonceMemory {
  constructor(limit = 65536) {
    this.limit = limit;
    this.seen = new Set();
  }

  // True when the nonce is new (and remembers it).
  remember(nonce) {
    const id = base64urlEncode(nonce);
    if (this.seen.has(id)) return false;
    this.seen.add(id);
    if (this.seen.size > this.limit) this.seen.delete(this.seen.values().next().value);
    return true;
  }
}

// The session cipher of one connection: seals the page's messages with
// fresh nonces, opens the host's and drops replays.
export class SessionCipher {
  constructor(key) {
    this.key = key;
    this.opened = new NonceMemory();
  }

  static async fromRaw(raw) {
    return new SessionCipher(await importAesKey(raw));
  }

  async seal(plain) {
    // The host reads a message starting with 0xF2 as a pairing answer, so
    // such a nonce is drawn again.
    let nonce;
    do nonce = crypto.getRandomValues(new Uint8Array(NONCE));
    while (nonce[0] === PAKE_B_TYPE);
    return sealWith(this.key, plain, nonce);
  }

  async open(sealed) {
    const plain = await openWith(this.key, sealed);
    if (plain === null) return null;
    if (!this.opened.remember(sealed.subarray(0, NONCE))) return null;
    return plain;
  }
}
