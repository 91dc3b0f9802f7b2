// Applies the second picture stream's updates to a surface, strictly in
// order: an operation that decodes asynchronously (a JPEG, a video frame)
// is on the picture before the next one is drawn, and a frame is
// acknowledged once all of it is. Drawing goes through a small surface
// interface (stream2_canvas.js for the page, stream2_memory.js for tests):
//   width, height; resize(w, h) (black when the size changes); fill(x, y, w, h, r, g, b);
//   copy(srcX, srcY, x, y, w, h) (the source read whole first);
//   pixels(w, h) → a w·h·4 RGBA buffer to fill, then put(x, y, w, h);
//   decodeJpeg(file) → promise of an image; drawImage(image, x, y, w, h);
//   videoConfig(codec, w, h); videoFrame(key, data) → promise once drawn; videoEnd().
import { Inflate, Z_SYNC_FLUSH, inflate } from 'pako';
import { Op } from '../common/messages.js';

// One persistent zlib stream (palette indices or raw pixels): each chunk
// ends with a sync flush and inflates completely into its own output.
class ZStream {
  constructor() {
    this.inflater = null;
    this.scratch = new Uint8Array(0);
  }

  reset() {
    this.inflater = null;
  }

  // The chunk's bytes inflated, as a view of a reused buffer; null unless
  // they come to exactly `size` bytes.
  inflate(chunk, size) {
    if (this.inflater === null) {
      this.inflater = new Inflate();
      this.inflater.onData = (data) => this.take(data);
    }
    if (this.scratch.length < size) this.scratch = new Uint8Array(Math.max(size, this.scratch.length * 2));
    this.out = this.scratch.subarray(0, size);
    this.at = 0;
    this.overflow = false;
    this.inflater.push(chunk, Z_SYNC_FLUSH);
    if (this.inflater.err !== 0 || this.inflater.ended || this.overflow || this.at !== size) return null;
    return this.out;
  }

  take(data) {
    if (this.at + data.length > this.out.length) {
      this.overflow = true;
      return;
    }
    this.out.set(data, this.at);
    this.at += data.length;
  }
}

const SOI = Uint8Array.of(0xff, 0xd8);
const EMPTY = new Uint8Array(0);

// The full JPEG file of an abbreviated image: SOI, the stored tables, then
// everything after the image's own SOI.
export function spliceJpeg(tables, image) {
  const out = new Uint8Array(2 + tables.length + image.length - 2);
  out.set(SOI);
  out.set(tables, 2);
  out.set(image.subarray(2), 2 + tables.length);
  return out;
}

const bitsFor = (n) => (n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8);

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;
const colourTable = new Uint32Array(256);

// Rows of palette indices (leftmost pixel in the highest bits, each row on
// a byte boundary) → RGBA, a whole pixel per store. False when an index is
// past the colours.
export function paletteToRgba(indices, w, h, colours, n, rgba) {
  const bits = bitsFor(n);
  const rowBytes = Math.ceil((w * bits) / 8);
  const mask = (1 << bits) - 1;
  for (let k = 0; k < n; k++) {
    const [r, g, b] = [colours[k * 3], colours[k * 3 + 1], colours[k * 3 + 2]];
    colourTable[k] = LITTLE_ENDIAN ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  const out = new Uint32Array(rgba.buffer, rgba.byteOffset, w * h);
  let o = 0;
  for (let y = 0; y < h; y++) {
    let at = y * rowBytes;
    if (bits === 8) {
      for (let x = 0; x < w; x++) {
        const i = indices[at++];
        if (i >= n) return false;
        out[o++] = colourTable[i];
      }
      continue;
    }
    for (let x = 0; x < w; at++) {
      const byte = indices[at];
      for (let shift = 8 - bits; shift >= 0 && x < w; shift -= bits, x++) {
        const i = (byte >> shift) & mask;
        if (i >= n) return false;
        out[o++] = colourTable[i];
      }
    }
  }
  return true;
}

export const paletteBytes = (w, h, n) => Math.ceil((w * bitsFor(n)) / 8) * h;

// Undoes the Paeth filter over 3-byte pixels in place (neighbours outside
// the rectangle are 0: the first row predicts from the left, a row's first
// pixel from above).
export function unpaeth(rgb, w, h) {
  const stride = w * 3;
  for (let i = 3; i < stride; i++) rgb[i] = (rgb[i] + rgb[i - 3]) & 0xff;
  for (let y = 1; y < h; y++) {
    const row = y * stride;
    const up = row - stride;
    for (let i = 0; i < 3; i++) rgb[row + i] = (rgb[row + i] + rgb[up + i]) & 0xff;
    for (let i = 3; i < stride; i++) {
      const a = rgb[row + i - 3];
      const b = rgb[up + i];
      const c = rgb[up + i - 3];
      // |p − a|, |p − b|, |p − c| with p = a + b − c.
      const pa = Math.abs(b - c);
      const pb = Math.abs(a - c);
      const pc = Math.abs(a + b - c - c);
      rgb[row + i] = (rgb[row + i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 0xff;
    }
  }
}

function rgbToRgba(rgb, rgba, count) {
  for (let i = 0, o = 0; i < count * 3; i += 3, o += 4) {
    rgba[o] = rgb[i];
    rgba[o + 1] = rgb[i + 1];
    rgba[o + 2] = rgb[i + 2];
    rgba[o + 3] = 255;
  }
}

// A cursorShape's pixels: { w, h, hotX, hotY, rgba } or null for the
// default arrow (w = 0, or a shape that does not inflate to w·h·4 bytes).
export function cursorPixels(msg) {
  if (msg.w === 0 || msg.h === 0) return null;
  try {
    const rgba = inflate(msg.zlib);
    if (rgba.length !== msg.w * msg.h * 4) return null;
    return { w: msg.w, h: msg.h, hotX: msg.hotX, hotY: msg.hotY, rgba };
  } catch {
    return null;
  }
}

export class Stream2Decoder {
  // onAck(seq): frame seq is on the picture; onFault(reason): the stream
  // broke its layout and drawing has stopped. chain: what must be drawn first.
  constructor(surface, { onAck = () => {}, onFault = () => {}, chain = Promise.resolve() } = {}) {
    this.surface = surface;
    this.onAck = onAck;
    this.onFault = onFault;
    this.drawn = chain;
    this.failed = false;
    this.w = 0;
    this.h = 0;
    this.tables = new Map();
    this.zlib = [new ZStream(), new ZStream()];
  }

  // A hello: a picture of w × h (kept when the size stays), new zlib
  // streams, no tables, no video.
  hello(w, h) {
    this.w = w;
    this.h = h;
    this.tables.clear();
    this.later(() => {
      this.zlib[0].reset();
      this.zlib[1].reset();
      this.surface.videoEnd();
      this.surface.resize(w, h);
    });
  }

  // An update message as decodeUpdate gives it. Tables are taken and JPEG
  // decoding starts as it arrives; drawing waits for everything before it.
  update(msg) {
    if (this.failed) return;
    if (msg.fault) {
      this.fail(msg.fault);
      return;
    }
    const steps = [];
    for (const op of msg.ops) {
      const fault = this.check(op);
      if (fault) {
        this.fail(fault);
        return;
      }
      if (op.op === Op.jpegTables) {
        this.tables.set(op.table, op.data.slice());
      } else if (op.op === Op.jpeg) {
        if (op.data.length < 2 || op.data[0] !== 0xff || op.data[1] !== 0xd8) {
          this.fail('jpeg without SOI');
          return;
        }
        const file = spliceJpeg(this.tables.get(op.table) ?? EMPTY, op.data);
        steps.push({ op, image: this.surface.decodeJpeg(file) });
      } else {
        steps.push({ op });
      }
    }
    this.later(async () => {
      for (const step of steps) {
        if (this.failed) return;
        const fault = await this.draw(step);
        if (fault) {
          this.fail(fault);
          return;
        }
      }
      if (msg.last) this.onAck(msg.seq);
    });
  }

  // Resolves once everything received so far is drawn.
  idle() {
    return this.drawn;
  }

  later(fn) {
    this.drawn = this.drawn.then(fn).catch((e) => this.fail(String(e?.message ?? e)));
  }

  // Draws nothing more (what was queued is dropped) and ends a video run.
  stop() {
    this.failed = true;
    this.later(() => this.surface.videoEnd());
  }

  fail(reason) {
    if (this.failed) return;
    this.failed = true;
    this.onFault(reason);
  }

  // The layout's rule for rectangles: inside the monitor (the video's
  // encoded size may pass it: its picture is cropped).
  check(op) {
    if (op.op === Op.videoConfig || op.op === Op.videoFrame) return null;
    if (op.x + op.w > this.w || op.y + op.h > this.h) return `op ${op.op} outside the picture`;
    if (op.op === Op.copy && (op.srcX + op.w > this.w || op.srcY + op.h > this.h)) return 'copy from outside the picture';
    return null;
  }

  // Draws one operation; returns a fault or null.
  async draw({ op, image }) {
    const s = this.surface;
    const { x, y, w, h } = op;
    switch (op.op) {
      case Op.fill:
        s.fill(x, y, w, h, op.r, op.g, op.b);
        return null;
      case Op.copy:
        s.copy(op.srcX, op.srcY, x, y, w, h);
        return null;
      case Op.palette: {
        const indices = this.zlib[0].inflate(op.data, paletteBytes(w, h, op.n));
        if (indices === null) return 'palette data does not inflate to its rectangle';
        if (w === 0 || h === 0) return null;
        if (!paletteToRgba(indices, w, h, op.colours, op.n, s.pixels(w, h))) return 'palette index past its colours';
        s.put(x, y, w, h);
        return null;
      }
      case Op.raw: {
        if (op.filter > 1) return `unknown filter ${op.filter}`;
        const rgb = this.zlib[1].inflate(op.data, w * h * 3);
        if (rgb === null) return 'raw data does not inflate to its rectangle';
        if (w === 0 || h === 0) return null;
        if (op.filter === 1) unpaeth(rgb, w, h);
        rgbToRgba(rgb, s.pixels(w, h), w * h);
        s.put(x, y, w, h);
        return null;
      }
      case Op.jpeg: {
        const bitmap = await image;
        if (bitmap !== null) s.drawImage(bitmap, x, y, w, h);
        return null;
      }
      case Op.videoConfig:
        s.videoConfig(op.codec, w, h);
        return null;
      case Op.videoFrame:
        await s.videoFrame(op.key, op.data);
        return null;
      case Op.videoEnd:
        s.videoEnd();
        return null;
      default:
        return null;
    }
  }
}
