// The layouts of the second picture stream (`update` and `cursorShape`):
// the messages are cut into fields here; what they mean for the picture is
// the viewer's decoder's business. Imported through messages.js.
import { readU16, readU32 } from './bytes.js';

export const UPDATE = 20;
export const CURSOR_SHAPE = 21;

export const Op = {
  fill: 1, copy: 2, palette: 3, raw: 4, jpeg: 5, jpegTables: 6, videoConfig: 7, videoFrame: 8, videoEnd: 9,
};

const HEADER = 9;
const UPDATE_HEADER = 6;

// Bit 0 of an update's flags: the last message of its frame.
export const LAST_OF_FRAME = 1;

// Cuts one operation starting at `at`; returns [op, next offset] or throws
// a string naming the fault.
function readOp(p, at) {
  if (at + HEADER > p.length) throw 'truncated header';
  const op = {
    op: p[at], x: readU16(p, at + 1), y: readU16(p, at + 3), w: readU16(p, at + 5), h: readU16(p, at + 7),
  };
  let i = at + HEADER;
  const need = (n) => {
    if (i + n > p.length) throw `truncated op ${op.op}`;
  };
  // A length-prefixed payload: u32 (or u8) length then that many bytes.
  const payload = (lengthBytes) => {
    need(lengthBytes);
    const len = lengthBytes === 1 ? p[i] : readU32(p, i);
    i += lengthBytes;
    need(len);
    const data = p.subarray(i, i + len);
    i += len;
    return data;
  };
  switch (op.op) {
    case Op.fill:
      need(3);
      op.r = p[i];
      op.g = p[i + 1];
      op.b = p[i + 2];
      i += 3;
      break;
    case Op.copy:
      need(4);
      op.srcX = readU16(p, i);
      op.srcY = readU16(p, i + 2);
      i += 4;
      break;
    case Op.palette: {
      need(1);
      const n = p[i] + 1;
      i += 1;
      need(n * 3);
      op.colours = p.subarray(i, i + n * 3);
      op.n = n;
      i += n * 3;
      op.data = payload(4);
      break;
    }
    case Op.raw:
      need(1);
      op.filter = p[i];
      i += 1;
      op.data = payload(4);
      break;
    case Op.jpeg:
    case Op.jpegTables:
      need(1);
      op.table = p[i];
      i += 1;
      op.data = payload(4);
      break;
    case Op.videoConfig:
      op.codec = String.fromCharCode(...payload(1));
      break;
    case Op.videoFrame:
      need(1);
      op.key = p[i] === 1;
      i += 1;
      op.data = payload(4);
      break;
    case Op.videoEnd:
      break;
    default:
      throw `unknown op ${op.op}`;
  }
  return [op, i];
}

// An update's plaintext (type byte first) → { type, seq, last, ops } where
// the ops are views into p, or { type, fault } when the message breaks its
// layout (a short header, an unknown op, fields past the end).
export function decodeUpdate(p) {
  if (p.length < UPDATE_HEADER) return { type: UPDATE, fault: 'truncated update' };
  const seq = readU32(p, 1);
  const last = (p[5] & LAST_OF_FRAME) !== 0;
  const ops = [];
  try {
    for (let at = UPDATE_HEADER; at < p.length; ) {
      const [op, next] = readOp(p, at);
      ops.push(op);
      at = next;
    }
  } catch (fault) {
    return { type: UPDATE, seq, last, fault: String(fault) };
  }
  return { type: UPDATE, seq, last, ops };
}

// cursorShape → { type, w, h, hotX, hotY, zlib } (zlib: a complete zlib
// stream of w·h·4 bytes RGBA; w = 0: the host cannot tell the shape), or
// null when too short.
export function decodeCursorShape(p) {
  if (p.length < 9) return null;
  return {
    type: CURSOR_SHAPE,
    w: readU16(p, 1),
    h: readU16(p, 3),
    hotX: readU16(p, 5),
    hotY: readU16(p, 7),
    zlib: p.subarray(9),
  };
}
