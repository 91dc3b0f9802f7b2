// The helper's pointer, wheel and keys on the canvas, as host messages.
import * as m from '../common/messages.js';
import { scanCodeFor } from '../common/scancodes.js';

const BUTTON_ACTIONS = [
  [m.MouseAction.leftDown, m.MouseAction.leftUp],
  [m.MouseAction.middleDown, m.MouseAction.middleUp],
  [m.MouseAction.rightDown, m.MouseAction.rightUp],
];
const MOVE_FALLBACK_MS = 100;

// Where a client point falls in canvas pixels, for a canvas drawn with
// object-fit: contain (letterboxed in full screen, plain when scaled to fit).
export function canvasPoint(rect, canvasWidth, canvasHeight, clientX, clientY) {
  const scale = Math.min(rect.width / canvasWidth, rect.height / canvasHeight);
  if (!(scale > 0)) return null;
  const left = rect.left + (rect.width - canvasWidth * scale) / 2;
  const top = rect.top + (rect.height - canvasHeight * scale) / 2;
  const x = Math.floor((clientX - left) / scale);
  const y = Math.floor((clientY - top) / scale);
  return {
    x: Math.min(Math.max(x, 0), canvasWidth - 1),
    y: Math.min(Math.max(y, 0), canvasHeight - 1),
  };
}

// Wheel deltas in Windows units (120 per notch, positive away from the user).
export function wheelDelta(event) {
  const perLine = 40;
  const pixels = event.deltaMode === 1 ? event.deltaY * perLine : event.deltaMode === 2 ? event.deltaY * 800 : event.deltaY;
  return Math.max(-32768, Math.min(32767, Math.round(-pixels * 1.2)));
}

export class CanvasInput {
  // send(plain) seals and sends; enabled() says whether a session runs;
  // onPaste(text) sends the pasted text as the host's clipboard.
  constructor(canvas, { send, enabled, onPaste, setTimer = (f, ms) => setTimeout(f, ms), clearTimer = (t) => clearTimeout(t) }) {
    this.canvas = canvas;
    this.send = send;
    this.enabled = enabled;
    this.onPaste = onPaste;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.pendingMove = null;
    this.moveInFlight = false;
    this.timer = null;
    this.held = new Map();
    this.pasteKey = null;

    canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
    canvas.addEventListener('pointerdown', (e) => this.pointerButton(e, 0));
    canvas.addEventListener('pointerup', (e) => this.pointerButton(e, 1));
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    canvas.addEventListener('keydown', (e) => this.keyEvent(e, true));
    canvas.addEventListener('keyup', (e) => this.keyEvent(e, false));
    canvas.addEventListener('blur', () => this.releaseKeys());
    canvas.addEventListener('paste', (e) => this.paste(e));
  }

  point(e) {
    return canvasPoint(this.canvas.getBoundingClientRect(), this.canvas.width, this.canvas.height, e.clientX, e.clientY);
  }

  pointerMove(e) {
    if (!this.enabled()) return;
    const p = this.point(e);
    if (p === null) return;
    this.pendingMove = p;
    if (!this.moveInFlight) this.flushMove();
  }

  // Moves go out at the host's pace: one, then the latest after the next
  // frame arrives (or a short while without frames).
  flushMove() {
    if (this.pendingMove === null) {
      this.moveInFlight = false;
      return;
    }
    const { x, y } = this.pendingMove;
    this.pendingMove = null;
    this.moveInFlight = true;
    this.send(m.mouse(m.MouseAction.move, x, y));
    this.clearTimer(this.timer);
    this.timer = this.setTimer(() => this.frameArrived(), MOVE_FALLBACK_MS);
  }

  frameArrived() {
    this.clearTimer(this.timer);
    this.timer = null;
    if (this.pendingMove !== null) this.flushMove();
    else this.moveInFlight = false;
  }

  pointerButton(e, up) {
    if (!this.enabled()) return;
    const actions = BUTTON_ACTIONS[e.button];
    if (!actions) return;
    e.preventDefault();
    if (!up) {
      this.canvas.focus();
      this.canvas.setPointerCapture?.(e.pointerId);
    }
    const p = this.point(e);
    if (p === null) return;
    this.pendingMove = null;
    this.send(m.mouse(actions[up], p.x, p.y));
  }

  wheel(e) {
    if (!this.enabled()) return;
    e.preventDefault();
    const delta = wheelDelta(e);
    const p = this.point(e);
    if (delta === 0 || p === null) return;
    // A move still waiting for the host's pace goes first: it happened
    // before the wheel and must not arrive after it.
    if (this.pendingMove !== null) this.flushMove();
    this.send(m.mouse(m.MouseAction.wheel, p.x, p.y, delta));
  }

  keyEvent(e, down) {
    if (!this.enabled()) return;
    const code = scanCodeFor(e.code);
    if (code === null) return;
    // Ctrl+V (or Cmd+V) is left to the browser, which then fires a paste
    // event: the helper's clipboard goes over first, then the key.
    if (down && e.code === 'KeyV' && (e.ctrlKey || e.metaKey) && !e.altKey) {
      this.pasteKey = code;
      return;
    }
    if (!down && this.pasteKey !== null && e.code === 'KeyV') {
      this.pasteKey = null;
      return;
    }
    e.preventDefault();
    if (down) this.held.set(e.code, code);
    else this.held.delete(e.code);
    this.send(m.key(down, code.scan, code.extended));
  }

  async paste(e) {
    if (!this.enabled()) return;
    e.preventDefault();
    const text = e.clipboardData?.getData('text/plain') ?? '';
    const key = this.pasteKey;
    this.pasteKey = null;
    if (text) await this.onPaste(text);
    if (key !== null) {
      this.send(m.key(true, key.scan, key.extended));
      this.send(m.key(false, key.scan, key.extended));
    }
  }

  // Keys still down when the canvas loses focus are let go at the host.
  releaseKeys() {
    if (this.enabled()) {
      for (const code of this.held.values()) this.send(m.key(false, code.scan, code.extended));
    }
    this.held.clear();
  }
}
