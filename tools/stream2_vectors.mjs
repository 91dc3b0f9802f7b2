// Writes the hand-made stream-2 test vectors, tests/vectors/stream2/hand-*.json,
// and lends its operation builders to the browser suite.
// Each is built from a picture model that applies the intended effect of
// every operation directly, so the vectors check a decoder against the
// layout rather than against another decoder. Deterministic: running it
// again gives the same files. Usage: node tools/stream2_vectors.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(ROOT, 'web/package.json'));
const { Deflate, Z_SYNC_FLUSH } = require('pako');
const OUT = join(ROOT, 'tests/vectors/stream2');

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
export const u16 = (v) => [v & 0xff, (v >> 8) & 0xff];
export const u32 = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];

// A small deterministic generator (LCG) for picture content.
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s >>> 24;
  };
}

// The expected picture: RGBA, written the plain way.
export class Picture {
  constructor(w, h, rgba) {
    this.w = w;
    this.h = h;
    this.rgba = Uint8Array.from(rgba);
  }

  set(x, y, [r, g, b]) {
    this.rgba.set([r, g, b, 255], (y * this.w + x) * 4);
  }

  get(x, y) {
    const i = (y * this.w + x) * 4;
    return [this.rgba[i], this.rgba[i + 1], this.rgba[i + 2]];
  }
}

export function noise(w, h, seed) {
  const next = random(seed);
  const out = new Uint8Array(w * h * 4);
  for (let i = 0; i < out.length; i++) out[i] = i % 4 === 3 ? 255 : next();
  return out;
}

// The two persistent zlib streams of one session (0: palette, 1: raw).
export class Streams {
  constructor() {
    this.reset();
  }

  reset() {
    this.z = [0, 1].map(() => {
      const d = new Deflate({ level: 6 });
      d.chunks = [];
      d.onData = (c) => d.chunks.push(Uint8Array.from(c));
      return d;
    });
  }

  chunk(stream, bytes) {
    const d = this.z[stream];
    d.chunks = [];
    d.push(bytes, Z_SYNC_FLUSH);
    const out = Buffer.concat(d.chunks);
    if (out.subarray(-4).toString('hex') !== '0000ffff') throw new Error('chunk without its sync flush');
    return out;
  }
}

const header = (op, x, y, w, h) => [op, ...u16(x), ...u16(y), ...u16(w), ...u16(h)];

// Operation builders: each returns its bytes and draws its effect on pic.
export const ops = {
  fill(pic, x, y, w, h, rgb) {
    for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) pic.set(i, j, rgb);
    return [...header(1, x, y, w, h), ...rgb];
  },
  copy(pic, srcX, srcY, x, y, w, h) {
    const saved = [];
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) saved.push(pic.get(srcX + i, srcY + j));
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) pic.set(x + i, y + j, saved[j * w + i]);
    return [...header(2, x, y, w, h), ...u16(srcX), ...u16(srcY)];
  },
  // indices: w·h numbers below colours.length.
  palette(pic, z, x, y, w, h, colours, indices) {
    const n = colours.length;
    const bits = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    const rowBytes = Math.ceil((w * bits) / 8);
    const packed = new Uint8Array(rowBytes * h);
    for (let j = 0; j < h; j++) {
      for (let i = 0; i < w; i++) {
        const k = indices[j * w + i];
        const bit = i * bits;
        packed[j * rowBytes + (bit >> 3)] |= k << (8 - bits - (bit & 7));
        pic.set(x + i, y + j, colours[k]);
      }
    }
    const data = z.chunk(0, packed);
    return [...header(3, x, y, w, h), n - 1, ...colours.flat(), ...u32(data.length), ...data];
  },
  // rgb: w·h·3 bytes.
  raw(pic, z, x, y, w, h, rgb, filter) {
    if (rgb.length !== w * h * 3) throw new Error('raw pixels of another size');
    for (let j = 0; j < h; j++) {
      for (let i = 0; i < w; i++) pic.set(x + i, y + j, [...rgb.subarray((j * w + i) * 3, (j * w + i) * 3 + 3)]);
    }
    const body = filter === 1 ? paethFilter(rgb, w, h) : rgb;
    const data = z.chunk(1, body);
    return [...header(4, x, y, w, h), filter, ...u32(data.length), ...data];
  },
  jpegTables(table, bytes) {
    return [...header(6, 0, 0, 0, 0), table, ...u32(bytes.length), ...bytes];
  },
  // The video operations leave the model alone: their pictures are lossy.
  videoConfig(w, h, codec) {
    return [...header(7, 0, 0, w, h), codec.length, ...Buffer.from(codec, 'ascii')];
  },
  videoFrame(w, h, key, bytes) {
    return [...header(8, 0, 0, w, h), key ? 1 : 0, ...u32(bytes.length), ...bytes];
  },
  videoEnd() {
    return header(9, 0, 0, 0, 0);
  },
  jpeg(pic, x, y, w, h, table, bytes, levels) {
    // levels: the grey of each 8×8 block, left to right then down.
    const across = w / 8;
    for (let j = 0; j < h; j++) {
      for (let i = 0; i < w; i++) {
        const v = levels[Math.floor(j / 8) * across + Math.floor(i / 8)];
        pic.set(x + i, y + j, [v, v, v]);
      }
    }
    return [...header(5, x, y, w, h), table, ...u32(bytes.length), ...bytes];
  },
};

function paethFilter(rgb, w, h) {
  const out = new Uint8Array(rgb.length);
  const at = (i, j, k) => (i < 0 || j < 0 ? 0 : rgb[(j * w + i) * 3 + k]);
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      for (let k = 0; k < 3; k++) {
        const a = at(i - 1, j, k);
        const b = at(i, j - 1, k);
        const c = at(i - 1, j - 1, k);
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        const pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[(j * w + i) * 3 + k] = (at(i, j, k) - pred) & 0xff;
      }
    }
  }
  return out;
}

export const update = (seq, last, body) => hex([20, ...u32(seq), last ? 1 : 0, ...body.flat()]);

// A greyscale baseline JPEG whose 8×8 blocks are flat greys (multiples of
// 8 away from 128, so that any decoder gives them back exactly), written
// as its tables (DQT, DHT) and the abbreviated image (SOI, SOF0, SOS, EOI).
export function greyJpeg(w, h, levels) {
  // DC differences of coefficients: 8 × each level's offset from 128 (quantiser 1).
  const dc = levels.map((v, i) => 8 * ((v - 128) - (i > 0 ? levels[i - 1] - 128 : 0)));
  const category = (v) => (v === 0 ? 0 : Math.floor(Math.log2(Math.abs(v))) + 1);
  const symbols = [...new Set(dc.map(category))].sort((a, b) => a - b);
  // Codes 0, 10, 110, ...: one code of each length.
  const code = new Map(symbols.map((s, k) => [s, { bits: ((1 << (k + 1)) - 2), len: k + 1 }]));
  const counts = new Array(16).fill(0);
  symbols.forEach((_, k) => { counts[k] = 1; });
  const segment = (marker, body) => [0xff, marker, ...[(body.length + 2) >> 8, (body.length + 2) & 0xff], ...body];
  const tables = [
    ...segment(0xdb, [0x00, ...new Array(64).fill(1)]),
    ...segment(0xc4, [0x00, ...counts, ...symbols]),
    ...segment(0xc4, [0x10, 1, ...new Array(15).fill(0), 0x00]),
  ];
  let acc = 0;
  let nbits = 0;
  const scan = [];
  const put = (bits, len) => {
    for (let b = len - 1; b >= 0; b--) {
      acc = (acc << 1) | ((bits >> b) & 1);
      if (++nbits === 8) {
        scan.push(acc);
        if (acc === 0xff) scan.push(0);
        acc = 0;
        nbits = 0;
      }
    }
  };
  for (const diff of dc) {
    const cat = category(diff);
    const c = code.get(cat);
    put(c.bits, c.len);
    if (cat > 0) put(diff > 0 ? diff : diff + (1 << cat) - 1, cat);
    put(0, 1); // end of block
  }
  while (nbits !== 0) put(1, 1);
  const image = [
    0xff, 0xd8,
    ...segment(0xc0, [8, h >> 8, h & 0xff, w >> 8, w & 0xff, 1, 1, 0x11, 0]),
    ...segment(0xda, [1, 1, 0x00, 0, 63, 0]),
    ...scan,
    0xff, 0xd9,
  ];
  return { tables, image, file: [0xff, 0xd8, ...tables, ...image.slice(2)] };
}

let built = null;

function vector(name, description, w, h, initial, build) {
  const pic = new Picture(w, h, initial);
  const z = new Streams();
  const out = { description, width: w, height: h, initial: hex(initial), messages: [] };
  build({ pic, z, out });
  out.expected = hex(pic.rgba);
  built.set(`hand-${name}.json`, `${JSON.stringify(out, null, 1)}\n`);
}

// File name → text of every hand-made vector.
export function handVectors() {
  built = new Map();
  buildAll();
  return built;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  mkdirSync(OUT, { recursive: true });
  for (const [name, text] of handVectors()) writeFileSync(join(OUT, name), text);
}

function buildAll() {
  vector('fill', 'fills: the whole picture, a corner pixel, an edge strip, one over another', 19, 11, noise(19, 11, 1),
    ({ pic, out }) => {
      out.messages.push(update(1, true, [ops.fill(pic, 0, 0, 19, 11, [10, 20, 30])]));
      out.messages.push(update(2, true, [
        ops.fill(pic, 18, 10, 1, 1, [255, 0, 128]),
        ops.fill(pic, 0, 3, 19, 2, [1, 2, 3]),
        ops.fill(pic, 4, 0, 5, 11, [200, 201, 202]),
        ops.fill(pic, 5, 4, 0, 3, [9, 9, 9]),
      ]));
    });

  vector('copy-overlap', 'copies whose source and destination overlap, in each of the four directions and diagonally',
    24, 20, noise(24, 20, 2), ({ pic, out }) => {
      out.messages.push(update(7, true, [
        ops.copy(pic, 2, 1, 5, 1, 10, 6), // right
        ops.copy(pic, 6, 8, 3, 8, 12, 5), // left
        ops.copy(pic, 15, 2, 15, 5, 7, 9), // down
        ops.copy(pic, 1, 12, 1, 9, 9, 8), // up
        ops.copy(pic, 3, 3, 5, 6, 11, 11), // down and right
        ops.copy(pic, 9, 9, 6, 7, 10, 10), // up and left
        ops.copy(pic, 0, 0, 0, 0, 24, 20), // onto itself
      ]));
    });

  vector('palette', 'palettes of 1, 2, 4, 16 and 200 colours over odd widths, several in one zlib chunk sequence',
    40, 24, noise(40, 24, 3), ({ pic, z, out }) => {
      const next = random(4);
      const colours = (n) => Array.from({ length: n }, () => [next(), next(), next()]);
      const indices = (w, h, n) => Array.from({ length: w * h }, () => next() % n);
      const cases = [[1, 0, 0, 3, 2], [2, 3, 0, 13, 5], [4, 0, 6, 7, 9], [16, 17, 0, 5, 11], [200, 8, 12, 11, 7],
        [16, 20, 14, 19, 10], [2, 1, 20, 1, 4], [256, 30, 15, 9, 9]];
      const body = cases.map(([n, x, y, w, h]) => ops.palette(pic, z, x, y, w, h, colours(n), indices(w, h, n)));
      out.messages.push(update(1, true, body.slice(0, 5)));
      out.messages.push(update(2, true, body.slice(5)));
    });

  vector('raw', 'raw pixels without a filter and with the Paeth filter, over noise, gradients and odd sizes',
    33, 17, noise(33, 17, 5), ({ pic, z, out }) => {
      const next = random(6);
      const gradient = (w, h) => Uint8Array.from({ length: w * h * 3 }, (_, i) => {
        const p = Math.floor(i / 3);
        return ((p % w) * 7 + Math.floor(p / w) * 13 + (i % 3) * 50) & 0xff;
      });
      const noisy = (w, h) => Uint8Array.from({ length: w * h * 3 }, () => next());
      out.messages.push(update(1, true, [
        ops.raw(pic, z, 0, 0, 7, 5, noisy(7, 5), 0),
        ops.raw(pic, z, 8, 0, 25, 9, gradient(25, 9), 1),
        ops.raw(pic, z, 1, 9, 13, 8, noisy(13, 8), 1),
        ops.raw(pic, z, 20, 10, 13, 7, gradient(13, 7), 0),
        ops.raw(pic, z, 32, 16, 1, 1, noisy(1, 1), 1),
      ]));
    });

  vector('zlib-across-messages', 'each zlib stream continues across frames: the second chunks repeat the first ones and lean on their dictionary',
    32, 16, noise(32, 16, 7), ({ pic, z, out }) => {
      const next = random(8);
      const rgb = Uint8Array.from({ length: 16 * 8 * 3 }, () => next());
      const colours = [[1, 1, 1], [250, 0, 0], [0, 250, 0], [0, 0, 250]];
      const indices = Array.from({ length: 16 * 8 }, () => next() % 4);
      out.messages.push(update(41, true, [ops.raw(pic, z, 0, 0, 16, 8, rgb, 0), ops.palette(pic, z, 16, 0, 16, 8, colours, indices)]));
      const second = [ops.raw(pic, z, 16, 8, 16, 8, rgb, 0), ops.palette(pic, z, 0, 8, 16, 8, colours, indices)];
      // Without the first chunk's dictionary these could not be this short.
      if (second[0].length > 9 + 5 + 40) throw new Error('second raw chunk does not refer back');
      out.messages.push(update(42, true, second));
    });

  vector('split-frame', 'one frame in three messages with the same seq; only the last has flag bit 0 set; other flag bits ignored',
    16, 16, noise(16, 16, 9), ({ pic, z, out }) => {
      out.messages.push(update(0xfffffffe, false, [ops.fill(pic, 0, 0, 16, 8, [40, 50, 60])]));
      out.messages.push(update(0xfffffffe, false, [ops.copy(pic, 0, 4, 0, 8, 16, 8)]));
      const last = ops.raw(pic, z, 4, 4, 8, 8, Uint8Array.from({ length: 8 * 8 * 3 }, (_, i) => i), 1);
      out.messages.push(hex([20, ...u32(0xfffffffe), 0xfd, ...last]));
      out.messages.push(update(0xffffffff, true, [ops.fill(pic, 15, 15, 1, 1, [7, 7, 7])]));
    });

  vector('reset', 'a hello in the middle: both zlib streams start anew (with their headers) and tables are dropped; the picture is drawn whole after it',
    24, 8, noise(24, 8, 10), ({ pic, z, out }) => {
      const next = random(11);
      const rgb = (h) => Uint8Array.from({ length: 24 * h * 3 }, () => next());
      out.messages.push(update(1, true, [ops.raw(pic, z, 0, 0, 24, 8, rgb(8), 1)]));
      out.messages.push({ reset: true });
      z.reset();
      out.messages.push(update(2, true, [
        ops.raw(pic, z, 0, 0, 24, 4, rgb(4), 0),
        ops.palette(pic, z, 0, 4, 24, 4, [[5, 6, 7], [8, 9, 10]], Array.from({ length: 96 }, () => next() % 2)),
      ]));
    });

  vector('jpeg-splice', 'abbreviated JPEGs completed with the tables stored under their number, one table replaced between two images',
    32, 16, noise(32, 16, 12), ({ pic, out }) => {
      const a = greyJpeg(16, 8, [64, 192]);
      const b = greyJpeg(16, 16, [128, 24, 232, 128]);
      const c = greyJpeg(8, 8, [16]);
      out.jpegFiles = [];
      const image = (x, y, w, h, table, jpeg, levels) => {
        out.jpegFiles.push(hex(jpeg.file));
        return ops.jpeg(pic, x, y, w, h, table, jpeg.image, levels);
      };
      out.messages.push(update(1, true, [
        ops.jpegTables(5, a.tables),
        ops.jpegTables(0, b.tables),
        image(0, 0, 16, 8, 5, a, [64, 192]),
        image(16, 0, 16, 16, 0, b, [128, 24, 232, 128]),
      ]));
      out.messages.push(update(2, true, [
        ops.jpegTables(5, c.tables),
        image(8, 8, 8, 8, 5, c, [16]),
        ops.fill(pic, 0, 8, 8, 8, [3, 4, 5]),
      ]));
    });
}
