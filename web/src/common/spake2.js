// SPAKE2 on P-256, the viewer's side (role B): the room is the context and
// the five digits of the code the password.
import { p256 } from '@noble/curves/nist.js';
import { concat, le64, utf8, equalConstantTime } from './bytes.js';

const Point = p256.Point;
const ORDER = Point.Fn.ORDER;
const M = Point.fromHex('02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f');
const N = Point.fromHex('03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49');

async function sha256(...parts) {
  return new Uint8Array(await crypto.subtle.digest('SHA-256', concat(...parts)));
}

async function hmacSha256(key, data) {
  const k = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await crypto.subtle.sign('HMAC', k, data));
}

const toBigInt = (bytes) => bytes.reduce((acc, b) => (acc << 8n) | BigInt(b), 0n);

function scalarBytes(v) {
  const out = new Uint8Array(32);
  for (let i = 31; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

function lengthPrefixed(...fields) {
  return concat(...fields.flatMap((f) => [le64(f.length), f]));
}

export async function passwordScalar(context, password) {
  const digest = await sha256(lengthPrefixed(utf8('zintra-spake2-w'), utf8(context), utf8(password)));
  return toBigInt(digest) % ORDER;
}

function randomScalar() {
  for (;;) {
    const x = toBigInt(crypto.getRandomValues(new Uint8Array(48))) % ORDER;
    if (x !== 0n) return x;
  }
}

// Role B's first step: returns the state for finish() and the 65-byte message.
export async function start(context, password) {
  const x = randomScalar();
  const w = await passwordScalar(context, password);
  const X = Point.BASE.multiply(x).add(w === 0n ? Point.ZERO : N.multiply(w));
  const message = X.toBytes(false);
  return { state: { context, x, w, message }, message };
}

export function buildTranscript(context, msgA, msgB, k, w) {
  return lengthPrefixed(utf8('zintra-spake2-v1'), utf8(context), msgA, msgB, k, w);
}

// Role B's second step with the host's message. Returns { key, own, expected }
// (16-byte session key, own and expected confirmations) or null when the
// host's message is not a point or the shared point is the identity.
export async function finish(state, peerMessage) {
  let peer;
  try {
    peer = Point.fromBytes(peerMessage);
    peer.assertValidity();
  } catch {
    return null;
  }
  const unmasked = state.w === 0n ? peer : peer.subtract(M.multiply(state.w));
  if (unmasked.is0()) return null;
  const K = unmasked.multiply(state.x);
  if (K.is0()) return null;
  const tt = buildTranscript(state.context, peerMessage, state.message, K.toBytes(false), scalarBytes(state.w));
  const h = await sha256(tt);
  const kA = await sha256(h, utf8('confirmA'));
  const kB = await sha256(h, utf8('confirmB'));
  const cA = await hmacSha256(kA, tt);
  const cB = await hmacSha256(kB, tt);
  const key = (await sha256(h, utf8('key'))).slice(0, 16);
  return { key, own: cB, expected: cA };
}

export const confirmationMatches = equalConstantTime;
