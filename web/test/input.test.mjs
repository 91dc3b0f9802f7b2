import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CanvasInput } from '../src/viewer/input.js';
import * as m from '../src/common/messages.js';

// A 1920×1080 canvas shown at half size. Focusing it without preventScroll
// scrolls it up by `scrollOnFocus` pixels, as a browser does with a canvas
// partly out of view.
class FakeCanvas {
  constructor({ scrollOnFocus = 0 } = {}) {
    this.width = 1920;
    this.height = 1080;
    this.rect = { left: 0, top: 0, width: 960, height: 540 };
    this.scrollOnFocus = scrollOnFocus;
    this.listeners = {};
  }

  addEventListener(type, fn) {
    this.listeners[type] = fn;
  }

  getBoundingClientRect() {
    return this.rect;
  }

  focus(options) {
    if (!options?.preventScroll) this.rect = { ...this.rect, top: this.rect.top - this.scrollOnFocus };
  }

  fire(type, fields = {}) {
    const event = { preventDefault() {}, pointerId: 1, isPrimary: true, pointerType: 'mouse', button: 0, ...fields };
    return this.listeners[type](event);
  }
}

function setup({ canvas = new FakeCanvas(), onPaste = async () => {}, gesture = { on: false } } = {}) {
  const sent = [];
  const input = new CanvasInput(canvas, {
    send: (plain) => sent.push(Array.from(plain)),
    enabled: () => true,
    onPaste: async (text) => {
      sent.push(`paste ${text}`);
      await onPaste();
    },
    inGesture: () => gesture.on,
    setTimer: () => 0,
    clearTimer: () => {},
  });
  return { canvas, input, sent, gesture };
}

const key = (down, scan) => Array.from(m.key(down, scan, false));
const mouse = (action, x, y) => Array.from(m.mouse(action, x, y));
const A = m.MouseAction;
const CTRL = 0x1d;
const V = 0x2f;

test('Ctrl+V sends the text, then one V down and one V up, however the events interleave', async () => {
  const pasteEvent = { clipboardData: { getData: () => 'hello' } };
  // The usual order: the paste event comes before V is let go.
  {
    const { canvas, sent } = setup();
    canvas.fire('keydown', { code: 'ControlLeft', ctrlKey: true });
    canvas.fire('keydown', { code: 'KeyV', ctrlKey: true });
    await canvas.fire('paste', pasteEvent);
    canvas.fire('keyup', { code: 'KeyV', ctrlKey: true });
    canvas.fire('keyup', { code: 'ControlLeft' });
    assert.deepEqual(sent, [key(true, CTRL), 'paste hello', key(true, V), key(false, V), key(false, CTRL)]);
  }
  // V let go while the text is still going over.
  {
    let release;
    const { canvas, sent } = setup({ onPaste: () => new Promise((r) => { release = r; }) });
    canvas.fire('keydown', { code: 'KeyV', ctrlKey: true });
    const pasting = canvas.fire('paste', pasteEvent);
    canvas.fire('keyup', { code: 'KeyV' });
    release();
    await pasting;
    assert.deepEqual(sent, ['paste hello', key(true, V), key(false, V)]);
  }
  // No paste event at all: a later plain V is a normal key again.
  {
    const { canvas, sent } = setup();
    canvas.fire('keydown', { code: 'KeyV', ctrlKey: true });
    canvas.fire('keyup', { code: 'KeyV' });
    canvas.fire('keydown', { code: 'KeyV' });
    canvas.fire('keyup', { code: 'KeyV' });
    assert.deepEqual(sent, [key(true, V), key(false, V)]);
  }
});

test('a key let go over the canvas goes up only when the host saw it go down', () => {
  const { canvas, sent } = setup();
  canvas.fire('keyup', { code: 'KeyA' });
  canvas.fire('keydown', { code: 'KeyB' });
  canvas.fire('keyup', { code: 'KeyB' });
  canvas.fire('keyup', { code: 'KeyB' });
  assert.deepEqual(sent, [key(true, 0x30), key(false, 0x30)]);
});

test('a click lands where aimed even when focusing would scroll the canvas', () => {
  const { canvas, sent } = setup({ canvas: new FakeCanvas({ scrollOnFocus: 11 }) });
  canvas.fire('pointermove', { clientX: 26.6, clientY: 16.2 });
  canvas.fire('pointerdown', { clientX: 26.6, clientY: 16.2 });
  canvas.fire('pointerup', { clientX: 26.6, clientY: 16.2 });
  assert.deepEqual(sent, [mouse(A.move, 53, 32), mouse(A.leftDown, 53, 32), mouse(A.leftUp, 53, 32)]);
});

test('one finger taps and drags as the left button; a pinch clicks nothing', () => {
  const touch = (fields) => ({ pointerType: 'touch', ...fields });
  // A tap: move, press and release where the finger was.
  {
    const { canvas, sent } = setup();
    canvas.fire('pointerdown', touch({ clientX: 100, clientY: 50 }));
    canvas.fire('pointermove', touch({ clientX: 102, clientY: 51 }));
    assert.deepEqual(sent, [], 'nothing before the finger lifts or moves away');
    canvas.fire('pointerup', touch({ clientX: 102, clientY: 51 }));
    assert.deepEqual(sent, [mouse(A.move, 200, 100), mouse(A.leftDown, 200, 100), mouse(A.leftUp, 204, 102)]);
  }
  // A drag presses where it started.
  {
    const { canvas, sent } = setup();
    canvas.fire('pointerdown', touch({ clientX: 100, clientY: 50 }));
    canvas.fire('pointermove', touch({ clientX: 150, clientY: 50 }));
    canvas.fire('pointerup', touch({ clientX: 150, clientY: 50 }));
    assert.deepEqual(sent, [mouse(A.move, 200, 100), mouse(A.leftDown, 200, 100), mouse(A.move, 300, 100), mouse(A.leftUp, 300, 100)]);
  }
  // A second finger turns it into a pinch: nothing reaches the host.
  {
    const { canvas, sent, gesture } = setup();
    canvas.fire('pointerdown', touch({ clientX: 100, clientY: 50 }));
    gesture.on = true;
    canvas.fire('pointerdown', touch({ pointerId: 2, isPrimary: false, clientX: 200, clientY: 50 }));
    canvas.fire('pointermove', touch({ clientX: 60, clientY: 50 }));
    canvas.fire('pointerup', touch({ clientX: 60, clientY: 50 }));
    assert.deepEqual(sent, []);
  }
});
