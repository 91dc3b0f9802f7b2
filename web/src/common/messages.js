// The session's message layouts: what the host sends (decoded here) and
// what the page sends (built here). All integers are little-endian.
import { base64urlEncode, concat, readU16, readU32, u16, u32, utf8, fromUtf8 } from './bytes.js';
import { UPDATE, CURSOR_SHAPE, decodeUpdate, decodeCursorShape } from './stream2.js';

export { Op, LAST_OF_FRAME } from './stream2.js';

export const PAKE_A = 0xf1;
export const PAKE_B = 0xf2;
export const PAKE_CONFIRM = 0xf3;
export const PAKE_FAIL = 0xf4;

export const T = {
  bound: 22,
  hello: 1, tile: 2, frameEnd: 3, cursor: 4, state: 5, videoConfig: 6, videoFrame: 7, videoEnd: 8,
  viewHello: 10, mouse: 11, key: 12, ack: 13, bye: 14, text: 15, clipboard: 16, selectMonitor: 17,
  update: UPDATE, cursorShape: CURSOR_SHAPE,
};

// The picture stream the page asks for; the host confirms it in its hello.
export const STREAM = 2;

export const MAX_TEXT_BYTES = 1998;
export const MAX_CLIPBOARD_BYTES = 1048547; // the relay's 1 MiB cap less the seal and type byte

export const MouseAction = {
  move: 0, leftDown: 1, leftUp: 2, rightDown: 3, rightUp: 4, middleDown: 5, middleUp: 6, wheel: 7,
};

function json(bytes) {
  try {
    return JSON.parse(fromUtf8(bytes));
  } catch {
    return null;
  }
}

// Reads JSON members regardless of letter case, as the host does.
function member(obj, name) {
  if (obj === null || typeof obj !== 'object') return undefined;
  const lower = name.toLowerCase();
  const key = Object.keys(obj).find((k) => k.toLowerCase() === lower);
  return key === undefined ? undefined : obj[key];
}

// Values from host JSON as the page uses them. Objects never reach String()
// or Number(): one with its own toString or valueOf member would throw.
function numberOf(value) {
  if (value !== null && typeof value === 'object') return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function textOf(value, fallback = '') {
  if (value === undefined || value === null || typeof value === 'object') return fallback;
  return String(value);
}

function monitorsOf(list) {
  if (!Array.isArray(list)) return [];
  return list.map((m) => ({
    x: numberOf(member(m, 'X')),
    y: numberOf(member(m, 'Y')),
    w: numberOf(member(m, 'W')),
    h: numberOf(member(m, 'H')),
    primary: member(m, 'Primary') === true,
    all: member(m, 'All') === true,
  }));
}

// A sealed host message's plaintext → { type, ... } or null when it is too
// short for its type or of a type the page does not take.
export function decodeHostMessage(p) {
  if (p.length < 1) return null;
  const type = p[0];
  switch (type) {
    case T.hello: {
      const o = json(p.subarray(1));
      if (o === null) return null;
      return {
        type,
        w: numberOf(member(o, 'w')),
        h: numberOf(member(o, 'h')),
        monitor: numberOf(member(o, 'monitor')),
        monitors: monitorsOf(member(o, 'monitors')),
        admin: member(o, 'admin') === true,
        os: textOf(member(o, 'os')),
        stream: numberOf(member(o, 'stream')),
      };
    }
    case T.tile:
      if (p.length < 10) return null;
      return { type, x: readU16(p, 1), y: readU16(p, 3), w: readU16(p, 5), h: readU16(p, 7), jpeg: p.subarray(9) };
    case T.frameEnd:
      return p.length < 5 ? null : { type, seq: readU32(p, 1) };
    case T.cursor:
      return p.length < 5 ? null : { type, x: readU16(p, 1), y: readU16(p, 3) };
    case T.state: {
      const o = json(p.subarray(1));
      // retry: seconds before the host's user may be asked again (a denial).
      return { type, state: textOf(member(o, 'state')), retry: Math.max(0, Math.ceil(numberOf(member(o, 'retry')))) };
    }
    case T.videoConfig: {
      const o = json(p.subarray(1));
      if (o === null) return null;
      return {
        type,
        codec: textOf(member(o, 'codec'), 'avc1.42E01F'),
        w: numberOf(member(o, 'w')),
        h: numberOf(member(o, 'h')),
      };
    }
    case T.videoFrame:
      return p.length < 3 ? null : { type, key: p[1] === 1, data: p.subarray(2) };
    case T.videoEnd:
      return { type };
    case T.update:
      return decodeUpdate(p);
    case T.cursorShape:
      return decodeCursorShape(p);
    case T.clipboard:
      return p.length < 2 ? null : { type, text: fromUtf8(p.subarray(1)) };
    default:
      return null;
  }
}

const msg = (type, ...fields) => new Uint8Array([type, ...fields.flat()]);

// bind: the page's fresh nonce, asking the host for a key of this pairing's own.
export const viewHello = (name, h264, bind) =>
  concat([T.viewHello], utf8(JSON.stringify({ Bind: base64urlEncode(bind), H264: h264, Name: name, Stream: STREAM })));
export const mouse = (action, x, y, wheel = 0) => msg(T.mouse, [action], u16(x), u16(y), u16(wheel & 0xffff));
export const key = (down, scan, extended) => msg(T.key, [down ? 1 : 0], u16(scan), [extended ? 1 : 0]);
export const ack = (seq) => msg(T.ack, u32(seq));
export const bye = () => msg(T.bye);
export const selectMonitor = (index) => msg(T.selectMonitor, [index & 0xff]);
export const clipboard = (text) => concat([T.clipboard], utf8(text));

// Typed text in messages of at most MAX_TEXT_BYTES of UTF-8 each, never
// splitting a character.
export function textMessages(text) {
  const out = [];
  let chunk = '';
  let chunkBytes = 0;
  for (const ch of text) {
    const n = utf8(ch).length;
    if (chunkBytes + n > MAX_TEXT_BYTES) {
      out.push(concat([T.text], utf8(chunk)));
      chunk = '';
      chunkBytes = 0;
    }
    chunk += ch;
    chunkBytes += n;
  }
  if (chunk) out.push(concat([T.text], utf8(chunk)));
  return out;
}
