import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scanCodeFor } from '../src/common/scancodes.js';

// Scan codes as Windows documents them for the PS/2 set-1 keyboard
// ("Keyboard scan codes" table; E0-prefixed keys are the extended ones).
const DOCUMENTED = [
  ['KeyA', 0x1e, false], ['KeyQ', 0x10, false], ['KeyZ', 0x2c, false], ['KeyM', 0x32, false],
  ['Digit1', 0x02, false], ['Digit0', 0x0b, false], ['Escape', 0x01, false], ['Backspace', 0x0e, false],
  ['Tab', 0x0f, false], ['Enter', 0x1c, false], ['Space', 0x39, false], ['CapsLock', 0x3a, false],
  ['ShiftLeft', 0x2a, false], ['ShiftRight', 0x36, false], ['ControlLeft', 0x1d, false], ['ControlRight', 0x1d, true],
  ['AltLeft', 0x38, false], ['AltRight', 0x38, true], ['MetaLeft', 0x5b, true], ['MetaRight', 0x5c, true],
  ['ContextMenu', 0x5d, true], ['F1', 0x3b, false], ['F10', 0x44, false], ['F11', 0x57, false], ['F12', 0x58, false],
  ['ArrowUp', 0x48, true], ['ArrowLeft', 0x4b, true], ['ArrowRight', 0x4d, true], ['ArrowDown', 0x50, true],
  ['Insert', 0x52, true], ['Delete', 0x53, true], ['Home', 0x47, true], ['End', 0x4f, true],
  ['PageUp', 0x49, true], ['PageDown', 0x51, true], ['PrintScreen', 0x37, true], ['ScrollLock', 0x46, false],
  ['NumLock', 0x45, true], ['NumpadDivide', 0x35, true], ['NumpadMultiply', 0x37, false],
  ['NumpadSubtract', 0x4a, false], ['NumpadAdd', 0x4e, false], ['NumpadEnter', 0x1c, true],
  ['Numpad7', 0x47, false], ['Numpad0', 0x52, false], ['NumpadDecimal', 0x53, false],
  ['Minus', 0x0c, false], ['Equal', 0x0d, false], ['BracketLeft', 0x1a, false], ['BracketRight', 0x1b, false],
  ['Backslash', 0x2b, false], ['Semicolon', 0x27, false], ['Quote', 0x28, false], ['Backquote', 0x29, false],
  ['Comma', 0x33, false], ['Period', 0x34, false], ['Slash', 0x35, false], ['IntlBackslash', 0x56, false],
  ['AudioVolumeMute', 0x20, true], ['MediaPlayPause', 0x22, true],
];

test('KeyboardEvent codes map to the documented set-1 scan codes and extended flags', () => {
  for (const [code, scan, extended] of DOCUMENTED) {
    assert.deepEqual(scanCodeFor(code), { scan, extended }, code);
  }
});

test('keys without a scan code are not sent', () => {
  for (const code of ['', 'Unidentified', 'Fn', 'Pause', 'toString', 'constructor']) {
    assert.equal(scanCodeFor(code), null, code);
  }
});
