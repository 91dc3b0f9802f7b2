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

// Only http and https links become a Join link.
export function safeLink(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// "ABCD12345" → "ABC D12 345", as the person's window shows it.
export function groupCode(code) {
  return code.length > 6 ? `${code.slice(0, 3)} ${code.slice(3, 6)} ${code.slice(6)}` : code;
}
