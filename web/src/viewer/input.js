// The helper's pointer, wheel and keys on the canvas, as host messages.
import * as m from '../common/messages.js';
import { scanCodeFor } from '../common/scancodes.js';

const BUTTON_ACTIONS = [
  [m.MouseAction.leftDown, m.MouseAction.leftUp],
  [m.MouseAction.middleDown, m.MouseAction.middleUp],
  [m.MouseAction.rightDown, m.MouseAction.rightUp],
];
const MOVE_FALLBACK_MS = 100;
// A finger that moves less than this (CSS pixels) before lifting is a tap.
const TAP_SLOP = 8;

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
  // onPaste(text) sends the pasted text as the host's clipboard;
  // inGesture() says whether two fingers are zooming or panning the picture.
  constructor(canvas, {
    send, enabled, onPaste, inGesture = () => false,
    setTimer = (f, ms) => setTimeout(f, ms), clearTimer = (t) => clearTimeout(t),
  }) {
    this.canvas = canvas;
    this.send = send;
    this.enabled = enabled;
    this.onPaste = onPaste;
    this.inGesture = inGesture;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.pendingMove = null;
    this.moveInFlight = false;
    this.timer = null;
    this.held = new Map();
    this.pasteKey = null;
    this.touch = null;

    canvas.addEventListener('pointermove', (e) => (e.pointerType === 'touch' ? this.touchMove(e) : this.pointerMove(e)));
    canvas.addEventListener('pointerdown', (e) => (e.pointerType === 'touch' ? this.touchDown(e) : this.pointerButton(e, 0)));
    canvas.addEventListener('pointerup', (e) => (e.pointerType === 'touch' ? this.touchUp(e) : this.pointerButton(e, 1)));
    canvas.addEventListener('pointercancel', (e) => {
      if (e.pointerType === 'touch') this.cancelTouch();
    });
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
    // The position comes from this event against the canvas as it is now;
    // focusing must not scroll the picture away under the pointer.
    const p = this.point(e);
    if (!up) {
      this.canvas.focus({ preventScroll: true });
      this.canvas.setPointerCapture?.(e.pointerId);
    }
    if (p === null) return;
    this.pendingMove = null;
    this.send(m.mouse(actions[up], p.x, p.y));
  }

  // One finger is the left button. Its press waits until the finger has
  // moved (a drag) or lifted (a tap), so that a second finger starting a
  // pinch has clicked nothing.
  touchDown(e) {
    if (!this.enabled() || !e.isPrimary || this.inGesture()) return;
    e.preventDefault();
    const p = this.point(e);
    if (p === null) return;
    this.canvas.focus({ preventScroll: true });
    this.touch = { id: e.pointerId, x: e.clientX, y: e.clientY, at: p, last: p, pressed: false };
  }

  touchMove(e) {
    const t = this.touch;
    if (!t || t.id !== e.pointerId || !this.enabled()) return;
    if (this.inGesture()) {
      this.cancelTouch();
      return;
    }
    const p = this.point(e);
    if (p === null) return;
    t.last = p;
    if (!t.pressed) {
      if (Math.hypot(e.clientX - t.x, e.clientY - t.y) < TAP_SLOP) return;
      this.press(t);
    }
    this.pointerMove(e);
  }

  touchUp(e) {
    const t = this.touch;
    if (!t || t.id !== e.pointerId) return;
    this.touch = null;
    if (!this.enabled() || this.inGesture()) return;
    if (!t.pressed) this.press(t);
    const p = this.point(e) ?? t.last;
    this.pendingMove = null;
    this.send(m.mouse(m.MouseAction.leftUp, p.x, p.y));
  }

  press(t) {
    t.pressed = true;
    this.pendingMove = null;
    this.send(m.mouse(m.MouseAction.move, t.at.x, t.at.y));
    this.send(m.mouse(m.MouseAction.leftDown, t.at.x, t.at.y));
  }

  // A pinch began (or the browser took the touch): a press already sent is
  // let go where the finger was; one not yet sent never will be.
  cancelTouch() {
    const t = this.touch;
    this.touch = null;
    if (t?.pressed && this.enabled()) this.send(m.mouse(m.MouseAction.leftUp, t.last.x, t.last.y));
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
    // event: the helper's clipboard goes over first, then V goes down; it
    // goes up with the key itself.
    if (down && e.code === 'KeyV' && (e.ctrlKey || e.metaKey) && !e.altKey) {
      this.pasteKey = { code, released: false };
      return;
    }
    if (e.code === 'KeyV' && this.pasteKey !== null) {
      // Let go before the text went over: the paste sends both. Another
      // press means the paste never came.
      if (!down && !this.pasteKey.released) {
        this.pasteKey.released = true;
        return;
      }
      this.pasteKey = null;
    }
    e.preventDefault();
    if (down) {
      this.held.set(e.code, code);
    } else {
      // Only keys the host saw going down go up: one down, one up.
      if (!this.held.has(e.code)) return;
      this.held.delete(e.code);
    }
    this.send(m.key(down, code.scan, code.extended));
  }

  async paste(e) {
    if (!this.enabled()) return;
    e.preventDefault();
    const text = e.clipboardData?.getData('text/plain') ?? '';
    // The paste key stays noted while the text goes over, so that its
    // release in the meantime is seen.
    const key = this.pasteKey;
    if (text) await this.onPaste(text);
    if (key === null) return;
    if (this.pasteKey === key) this.pasteKey = null;
    this.send(m.key(true, key.code.scan, key.code.extended));
    if (key.released) this.send(m.key(false, key.code.scan, key.code.extended));
    else this.held.set('KeyV', key.code);
  }

  // Keys still down when the canvas loses focus are let go at the host.
  releaseKeys() {
    if (this.enabled()) {
      for (const code of this.held.values()) this.send(m.key(false, code.scan, code.extended));
    }
    this.held.clear();
  }
}
