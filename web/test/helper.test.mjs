import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeRequest, safeLink, groupCode } from '../src/help/requests.js';
import { canvasPoint, wheelDelta } from '../src/viewer/input.js';

const enc = (s) => new TextEncoder().encode(s);

test('help requests: fields read regardless of case; only web links can be joined', () => {
  assert.deepEqual(decodeRequest(enc('{"Code":"ABCD12345","LINK":"https://h/zintra/#r.k","pc":"<b>PC</b>","ts":1765800000,"user":"Zoé"}')),
    { code: 'ABCD12345', link: 'https://h/zintra/#r.k', pc: '<b>PC</b>', user: 'Zoé', ts: 1765800000 });
  assert.equal(decodeRequest(enc('not json')), null);
  const links = [
    ['https://h/zintra/#r.k', 'https://h/zintra/#r.k'],
    ['http://127.0.0.1:8080/zintra/#r.k', 'http://127.0.0.1:8080/zintra/#r.k'],
    ['javascript:alert(1)', null],
    ['data:text/html,x', null],
    ['/zintra/#r.k', null],
  ];
  for (const [text, expected] of links) assert.equal(safeLink(text), expected, text);
  assert.equal(groupCode('ABCD12345'), 'ABC D12 345');
});

test('pointer positions map back to canvas pixels, scaled and letterboxed', () => {
  const cases = [
    // rect, canvas size, client point → pixel
    [{ left: 0, top: 0, width: 960, height: 540 }, [1920, 1080], [0, 0], { x: 0, y: 0 }],
    [{ left: 0, top: 0, width: 960, height: 540 }, [1920, 1080], [959.9, 539.9], { x: 1919, y: 1079 }],
    [{ left: 10, top: 20, width: 960, height: 540 }, [1920, 1080], [10.6, 20.4], { x: 1, y: 0 }],
    [{ left: 0, top: 0, width: 1920, height: 1080 }, [1920, 1080], [1000, 500], { x: 1000, y: 500 }],
    // full screen 1280×1024 on a 1920×1080 display: 1350-pixel wide picture centred
    [{ left: 0, top: 0, width: 1920, height: 1080 }, [1280, 1024], [285, 0], { x: 0, y: 0 }],
    [{ left: 0, top: 0, width: 1920, height: 1080 }, [1280, 1024], [960, 540], { x: 640, y: 512 }],
    [{ left: 0, top: 0, width: 1920, height: 1080 }, [1280, 1024], [5000, -5], { x: 1279, y: 0 }],
  ];
  for (const [rect, [w, h], [cx, cy], expected] of cases) {
    assert.deepEqual(canvasPoint(rect, w, h, cx, cy), expected, JSON.stringify([rect, w, h, cx, cy]));
  }
  assert.equal(canvasPoint({ left: 0, top: 0, width: 0, height: 0 }, 0, 0, 1, 1), null);
});

test('wheel deltas in Windows notches', () => {
  assert.equal(wheelDelta({ deltaMode: 0, deltaY: 100 }), -120);
  assert.equal(wheelDelta({ deltaMode: 0, deltaY: -100 }), 120);
  assert.equal(wheelDelta({ deltaMode: 1, deltaY: 3 }), -144);
  assert.equal(wheelDelta({ deltaMode: 0, deltaY: 1e9 }), -32768);
});
