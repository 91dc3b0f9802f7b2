// A picture in memory (RGBA bytes) with the surface interface of
// stream2_decoder.js, for tests and tools. It does not decode JPEG or
// video: it keeps the JPEG files it was given and counts the video frames.
export class MemorySurface {
  constructor(w = 0, h = 0) {
    this.resize(w, h);
    this.jpegFiles = [];
    this.videoFrames = 0;
    this.scratch = new Uint8ClampedArray(0);
  }

  // As the canvas: a new size starts black, the same size keeps the picture.
  resize(w, h) {
    if (this.rgba && this.width === w && this.height === h) return;
    this.width = w;
    this.height = h;
    this.rgba = new Uint8Array(w * h * 4);
    for (let i = 3; i < this.rgba.length; i += 4) this.rgba[i] = 255;
  }

  fill(x, y, w, h, r, g, b) {
    for (let row = y; row < y + h; row++) {
      for (let col = x; col < x + w; col++) this.rgba.set([r, g, b, 255], (row * this.width + col) * 4);
    }
  }

  copy(srcX, srcY, x, y, w, h) {
    const from = this.region(srcX, srcY, w, h);
    this.write(x, y, w, h, from);
  }

  region(x, y, w, h) {
    const out = new Uint8Array(w * h * 4);
    for (let row = 0; row < h; row++) {
      const at = ((y + row) * this.width + x) * 4;
      out.set(this.rgba.subarray(at, at + w * 4), row * w * 4);
    }
    return out;
  }

  write(x, y, w, h, rgba) {
    for (let row = 0; row < h; row++) {
      this.rgba.set(rgba.subarray(row * w * 4, (row + 1) * w * 4), ((y + row) * this.width + x) * 4);
    }
  }

  pixels(w, h) {
    if (this.scratch.length < w * h * 4) this.scratch = new Uint8ClampedArray(w * h * 4);
    return this.scratch;
  }

  put(x, y, w, h) {
    this.write(x, y, w, h, new Uint8Array(this.scratch.buffer, 0, w * h * 4));
  }

  decodeJpeg(file) {
    this.jpegFiles.push(file);
    return Promise.resolve(null);
  }

  drawImage() {}

  videoConfig() {}

  videoFrame() {
    this.videoFrames += 1;
    return Promise.resolve();
  }

  videoEnd() {}
}
