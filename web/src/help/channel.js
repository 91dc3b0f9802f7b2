// The helper's channel: an identifier and a P-256 key pair whose private
// half never leaves this browser (a non-extractable key kept in IndexedDB),
// and the opening of requests sealed to it.
import { base64urlEncode, concat, utf8 } from '../common/bytes.js';
import { importAesKey, openWith } from '../common/cipher.js';

const EPHEMERAL = 65;
const LABEL = utf8('zintra-channel-v1');

export async function createChannel() {
  const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const publicRaw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  const id = base64urlEncode(crypto.getRandomValues(new Uint8Array(9)));
  return { id, publicKey: base64urlEncode(publicRaw), privateKey: pair.privateKey };
}

export const channelText = (channel) => `${channel.id}.${channel.publicKey}`;

// The file name under which the relay offers the Windows program with the
// channel built in.
export const downloadPath = (channel) => `/zintra/download/Zintra_${channel.id}.${channel.publicKey}.exe`;

// A request sealed to the channel → its plaintext bytes, or null.
export async function openSealed(privateKey, sealed) {
  if (sealed.length < EPHEMERAL + 28 || sealed[0] !== 0x04) return null;
  try {
    const ephemeral = await crypto.subtle.importKey(
      'raw', sealed.subarray(0, EPHEMERAL), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    const z = new Uint8Array(await crypto.subtle.deriveBits({ name: 'ECDH', public: ephemeral }, privateKey, 256));
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', concat(LABEL, z)));
    return await openWith(await importAesKey(d.subarray(0, 16)), sealed.subarray(EPHEMERAL));
  } catch {
    return null;
  }
}

const DB = 'zintra-helper';
const STORE = 'channel';

function database() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(DB, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(STORE);
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}

function request(db, mode, run) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const r = run(tx.objectStore(STORE));
    tx.oncomplete = () => resolve(r.result);
    tx.onerror = () => reject(tx.error);
  });
}

export async function loadChannel() {
  const db = await database();
  try {
    return (await request(db, 'readonly', (s) => s.get('current'))) ?? null;
  } finally {
    db.close();
  }
}

export async function saveChannel(channel) {
  const db = await database();
  try {
    await request(db, 'readwrite', (s) => s.put(channel, 'current'));
  } finally {
    db.close();
  }
}
