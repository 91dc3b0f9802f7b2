// The page's surface for stream2_decoder.js: the screen canvas, JPEG
// through createImageBitmap, H.264 through WebCodecs.

// How long a video frame may stay in the decoder before the operations
// after it are drawn anyway (a decoder that holds frames must not stall the
// picture).
const VIDEO_GRACE_MS = 1000;
const KEPT_BUFFERS = 8;

export class CanvasSurface {
  constructor(canvas, ctx = canvas.getContext('2d', { alpha: false })) {
    this.canvas = canvas;
    this.ctx = ctx;
    this.images = new Map();
    this.image = null;
    this.video = null;
  }

  get width() {
    return this.canvas.width;
  }

  get height() {
    return this.canvas.height;
  }

  // A picture of another size starts black; one of the same size is kept
  // until the host draws over it.
  resize(w, h) {
    if (w <= 0 || h <= 0 || (this.canvas.width === w && this.canvas.height === h)) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.ctx.fillStyle = '#000';
    this.ctx.fillRect(0, 0, w, h);
  }

  fill(x, y, w, h, r, g, b) {
    this.ctx.fillStyle = `rgb(${r},${g},${b})`;
    this.ctx.fillRect(x, y, w, h);
  }

  // Drawing a canvas onto itself reads the source whole first, overlapping
  // or not (the browser suite checks all four directions).
  copy(srcX, srcY, x, y, w, h) {
    if (w === 0 || h === 0) return;
    this.ctx.drawImage(this.canvas, srcX, srcY, w, h, x, y, w, h);
  }

  // Image buffers are kept per size: the same rectangles come back often.
  pixels(w, h) {
    const key = w * 65536 + h;
    let image = this.images.get(key);
    if (!image) {
      if (this.images.size >= KEPT_BUFFERS) this.images.delete(this.images.keys().next().value);
      image = new ImageData(w, h);
      this.images.set(key, image);
    }
    this.image = image;
    return image.data;
  }

  put(x, y) {
    this.ctx.putImageData(this.image, x, y);
  }

  decodeJpeg(file) {
    return createImageBitmap(new Blob([file], { type: 'image/jpeg' })).catch(() => null);
  }

  drawImage(bitmap, x, y, w, h) {
    this.ctx.drawImage(bitmap, 0, 0, w, h, x, y, w, h);
    bitmap.close();
  }

  videoConfig(codec, w, h) {
    this.videoEnd();
    this.video = new Video(this.ctx, codec, w, h);
  }

  videoFrame(key, data) {
    return this.video ? this.video.decode(key, data) : Promise.resolve();
  }

  videoEnd() {
    this.video?.close();
    this.video = null;
  }
}

// One video run: each decoded picture is drawn at (0, 0) as it comes out;
// decode() resolves once its picture is drawn.
class Video {
  constructor(ctx, codec, w, h) {
    this.waiting = [];
    this.waitingForKey = true;
    this.timestamp = 0;
    this.failed = false;
    this.output = 0; // pictures drawn, for tests and measurements
    try {
      this.decoder = new VideoDecoder({
        output: (frame) => {
          ctx.drawImage(frame, 0, 0, frame.displayWidth, frame.displayHeight);
          frame.close();
          this.output += 1;
          this.waiting.shift()?.();
        },
        error: () => this.fail(),
      });
      this.decoder.configure({ codec, codedWidth: w, codedHeight: h, optimizeForLatency: true });
    } catch {
      this.fail();
    }
  }

  decode(key, data) {
    if (this.failed || this.decoder.state !== 'configured') return Promise.resolve();
    if (this.waitingForKey && !key) return Promise.resolve();
    this.waitingForKey = false;
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, VIDEO_GRACE_MS);
      this.waiting.push(() => {
        clearTimeout(timer);
        resolve();
      });
      try {
        this.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: this.timestamp, data }));
        this.timestamp += 16000;
      } catch {
        this.fail();
      }
    });
  }

  fail() {
    this.failed = true;
    for (const done of this.waiting.splice(0)) done();
  }

  close() {
    this.fail();
    try {
      if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    } catch {
      // already closed
    }
  }
}
