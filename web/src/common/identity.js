// The texts a helper gets from the person: the invitation link's fragment
// and the displayed code.
import { base64urlDecode } from './bytes.js';

export function validRoom(text) {
  if (text.length !== 12) return false;
  const bytes = base64urlDecode(text);
  return bytes !== null && bytes.length === 9;
}

// "#ROOM.KEY" or "ROOM.KEY" → { room, key } or { error }.
export function parseFragment(text) {
  const body = text.startsWith('#') ? text.slice(1) : text;
  const parts = body.split('.');
  if (parts.length !== 2) return { error: 'invalid link' };
  const room = base64urlDecode(parts[0]);
  if (room === null || room.length !== 9) return { error: 'invalid room' };
  const key = base64urlDecode(parts[1]);
  if (key === null || key.length !== 16) return { error: 'invalid key' };
  return { room: parts[0], key };
}

const SHORT_CODE_LETTERS = /^[A-Z0-9]{1,8}$/;

// A displayed code like "ABC D12 345": blanks, dashes and dots are forgiven,
// letters may be lower case. The last five characters are the digits that
// only ever enter the key exchange; the rest is the relay's short code.
export function parseCode(text) {
  const compact = text.replace(/[\s\-._]/g, '').toUpperCase();
  if (compact.length < 6) return null;
  const shortCode = compact.slice(0, -5);
  const digits = compact.slice(-5);
  if (!/^[0-9]{5}$/.test(digits) || !SHORT_CODE_LETTERS.test(shortCode)) return null;
  return { shortCode, digits };
}
