// Draws the host's picture into the canvas: JPEG tiles at their positions
// or H.264 through WebCodecs, and acknowledges each frame once it is drawn.
// A host that confirms the second stream in its hello is drawn by
// stream2_decoder.js instead.
import { T, STREAM } from '../common/messages.js';
import { Stream2Decoder, cursorPixels } from './stream2_decoder.js';
import { CanvasSurface } from './stream2_canvas.js';

const VIDEO_ACK_GRACE_MS = 1000;

export async function canDecodeH264() {
  if (typeof VideoDecoder === 'undefined') return false;
  try {
    const { supported } = await VideoDecoder.isConfigSupported({ codec: 'avc1.42E01F', optimizeForLatency: true });
    return supported === true;
  } catch {
    return false;
  }
}

export class Screen {
  // onAck(seq): a frame is drawn; onHello(hello); onCursor(x, y); onFrame(seq);
  // onCursorShape(shape or null for the default); onFault(reason): the stream broke
  constructor(canvas, {
    onAck, onHello, onCursor, onFrame, onCursorShape = () => {}, onFault = () => {}, now = () => performance.now(),
  }) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false });
    this.onAck = onAck;
    this.onHello = onHello;
    this.onCursor = onCursor;
    this.onFrame = onFrame ?? (() => {});
    this.now = now;
    this.drawn = Promise.resolve();
    this.video = null;
    this.firstPicture = null;
    this.onCursorShape = onCursorShape;
    this.onFault = onFault;
    this.stream2 = null;
    this.cursorAt = null;
  }

  handle(msg) {
    switch (msg.type) {
      case T.hello:
        return this.hello(msg);
      case T.tile:
        return this.tile(msg);
      case T.frameEnd:
        return this.frameEnd(msg.seq);
      case T.cursor:
        this.cursorAt = [msg.x, msg.y];
        // Stream 2 sends no frame while the picture rests: the pointer's
        // echo paces the next move instead.
        if (this.stream2) this.onFrame(null);
        return this.onCursor(msg.x, msg.y);
      case T.update:
        if (this.stream2 && msg.last) this.onFrame(msg.seq);
        return this.stream2?.update(msg);
      case T.cursorShape:
        if (!this.stream2) return undefined;
        this.onCursorShape(cursorPixels(msg));
        return this.cursorAt && this.onCursor(...this.cursorAt);
      case T.videoConfig:
        return this.videoConfig(msg);
      case T.videoFrame:
        return this.videoFrame(msg);
      case T.videoEnd:
        return this.stopVideo();
      default:
        return undefined;
    }
  }

  hello(msg) {
    this.stopVideo();
    this.onHello(msg);
    if (msg.stream === STREAM) {
      // A decoder that stopped on a fault (the page left that session) is
      // replaced for the next session.
      if (!this.stream2 || this.stream2.failed) {
        this.stream2 = new Stream2Decoder(new CanvasSurface(this.canvas, this.ctx), {
          onAck: (seq) => this.drawnFrame(seq),
          onFault: this.onFault,
          chain: this.stream2?.idle() ?? this.drawn,
        });
      }
      this.stream2.hello(msg.w, msg.h);
      return;
    }
    this.onCursorShape(null);
    if (this.stream2) {
      this.stream2.stop();
      this.drawn = this.stream2.idle();
      this.stream2 = null;
    }
    // After the tiles already queued, so none of the old monitor lands on the new one.
    this.drawn = this.drawn.then(() => {
      if (msg.w > 0 && msg.h > 0 && (this.canvas.width !== msg.w || this.canvas.height !== msg.h)) {
        this.canvas.width = msg.w;
        this.canvas.height = msg.h;
      }
      this.ctx.fillStyle = '#000';
      this.ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    });
  }

  tile({ x, y, w, h, jpeg }) {
    const decoded = createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' })).catch(() => null);
    // Decoding runs in parallel; drawing keeps the order the host sent.
    this.drawn = this.drawn.then(async () => {
      const bitmap = await decoded;
      if (bitmap === null) return;
      this.ctx.drawImage(bitmap, 0, 0, w, h, x, y, w, h);
      bitmap.close();
    });
  }

  frameEnd(seq) {
    this.onFrame(seq);
    if (this.video) {
      this.video.pendingAcks.push({ seq, after: this.video.submitted, at: this.now() });
      this.video.settle();
      return;
    }
    this.drawn = this.drawn.then(() => this.drawnFrame(seq));
  }

  drawnFrame(seq) {
    if (this.firstPicture === null) this.firstPicture = this.now();
    this.onAck(seq);
  }

  videoConfig({ codec, w, h }) {
    this.stopVideo();
    this.video = new VideoRun(this, codec, w, h);
  }

  videoFrame(msg) {
    this.video?.decode(msg);
  }

  stopVideo() {
    if (!this.video) return;
    this.video.close();
    this.video = null;
  }
}

// One run of video between videoConfig and videoEnd.
class VideoRun {
  constructor(screen, codec, w, h) {
    this.screen = screen;
    this.submitted = 0;
    this.output = 0;
    this.pendingAcks = [];
    this.waitingForKey = true;
    this.timestamp = 0;
    this.failed = false;
    this.decoder = new VideoDecoder({
      output: (frame) => {
        screen.ctx.drawImage(frame, 0, 0, frame.displayWidth, frame.displayHeight);
        frame.close();
        this.output += 1;
        this.settle();
      },
      error: () => {
        this.failed = true;
        this.settle();
      },
    });
    try {
      this.decoder.configure({ codec, codedWidth: w, codedHeight: h, optimizeForLatency: true });
    } catch {
      this.failed = true;
    }
    this.timer = setInterval(() => this.settle(), 250);
  }

  decode({ key, data }) {
    if (this.failed || this.decoder.state !== 'configured') return;
    if (this.waitingForKey && !key) return;
    this.waitingForKey = false;
    try {
      this.decoder.decode(
        new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: this.timestamp, data: new Uint8Array(data) }),
      );
      this.timestamp += 50000;
      this.submitted += 1;
    } catch {
      this.failed = true;
    }
  }

  // Acknowledges every frameEnd whose pictures have come out of the decoder;
  // one the decoder keeps for too long (or lost) is acknowledged anyway so
  // that the host's pace does not fall to its time-out.
  settle() {
    const now = this.screen.now();
    while (this.pendingAcks.length > 0) {
      const next = this.pendingAcks[0];
      const done = this.output >= next.after || this.failed || now - next.at > VIDEO_ACK_GRACE_MS;
      if (!done) break;
      this.pendingAcks.shift();
      if (this.screen.firstPicture === null && this.output > 0) this.screen.firstPicture = now;
      this.screen.onAck(next.seq);
    }
  }

  close() {
    clearInterval(this.timer);
    this.failed = true;
    this.settle();
    try {
      if (this.decoder.state !== 'closed') this.decoder.close();
    } catch {
      // already closed
    }
  }
}
