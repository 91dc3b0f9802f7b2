import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitScale, settleZoom, pinchOf, MAX_ZOOM } from '../src/viewer/fit.js';

test('the fitted picture is whole in the stage, limited by its tighter side', () => {
  const cases = [
    // stage, picture → CSS pixels per canvas pixel
    [[1000, 600], [1920, 1080], 1000 / 1920],
    [[1000, 400], [1920, 1080], 400 / 1080],
    [[390, 219], [1920, 1080], 219 / 1080],
    [[3840, 2160], [1280, 1024], 2160 / 1024],
    [[0, 600], [1920, 1080], 1],
    [[1000, 600], [0, 0], 1],
  ];
  for (const [[sw, sh], [w, h], expected] of cases) {
    const scale = fitScale(sw, sh, w, h);
    assert.equal(scale, expected, JSON.stringify([sw, sh, w, h]));
    if (w > 0 && sw > 0) assert.ok(w * scale <= sw + 1e-9 && h * scale <= sh + 1e-9);
  }
});

test('zooming stops at the fitted view below and at a limit above', () => {
  const cases = [
    // asked, fitted → shown (null: the fitted view)
    [1, 0.5, 1],
    [0.4, 0.5, null],
    [0.5, 0.5, null],
    [100, 0.5, MAX_ZOOM],
    [5, 3, MAX_ZOOM],
    // A picture smaller than the stage: 1:1 shows it smaller than fitted, no smaller.
    [1, 1.5, 1],
    [0.5, 1.5, 1],
    [1.2, 1.5, 1.2],
    [7, 6, null],
  ];
  for (const [zoom, fit, expected] of cases) assert.equal(settleZoom(zoom, fit), expected, JSON.stringify([zoom, fit]));
});

test('two fingers give their midpoint and spread', () => {
  assert.deepEqual(pinchOf({ x: 0, y: 0 }, { x: 30, y: 40 }), { x: 15, y: 20, distance: 50 });
});
