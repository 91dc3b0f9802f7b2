// Help requests as they arrive: decoded, checked and shown as text only.
import { fromUtf8 } from '../common/bytes.js';

// The opened record → { code, link, pc, user, ts } or null.
export function decodeRequest(bytes) {
  let o;
  try {
    o = JSON.parse(fromUtf8(bytes));
  } catch {
    return null;
  }
  if (o === null || typeof o !== 'object') return null;
  const get = (name) => {
    const key = Object.keys(o).find((k) => k.toLowerCase() === name);
    return key === undefined ? undefined : o[key];
  };
  const ts = Number(get('ts'));
  return {
    code: String(get('code') ?? ''),
    link: String(get('link') ?? ''),
    pc: String(get('pc') ?? ''),
    user: String(get('user') ?? ''),
    ts: Number.isFinite(ts) ? Math.trunc(ts) : 0,
  };
}

// "ABCD12345" → "ABC D12 345", as the person's window shows it.
export function groupCode(code) {
  return code.length > 6 ? `${code.slice(0, 3)} ${code.slice(3, 6)} ${code.slice(6)}` : code;
}

// Requests from the same computer and user this close together (seconds)
// are one person asking again: they show as one entry.
export const REPEAT_WINDOW_S = 10 * 60;

export const requestKey = (request) => JSON.stringify([request.pc, request.user]);

// The shown entries (newest first) and a new request → where it goes: the
// entry it repeats (whose time is within the window of it), or none.
export function repeatOf(entries, request) {
  return entries.find((e) => requestKey(e) === requestKey(request) && Math.abs(e.ts - request.ts) <= REPEAT_WINDOW_S) ?? null;
}
