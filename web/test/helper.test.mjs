import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeRequest, groupCode } from '../src/help/requests.js';
import { joinLink } from '../src/help/join_link.js';
import { canvasPoint, wheelDelta } from '../src/viewer/input.js';

const enc = (s) => new TextEncoder().encode(s);

test('help requests: fields read regardless of case, shown as text', () => {
  assert.deepEqual(decodeRequest(enc('{"Code":"ABCD12345","LINK":"https://h/zintra/#r.k","pc":"<b>PC</b>","ts":1765800000,"user":"Zoé"}')),
    { code: 'ABCD12345', link: 'https://h/zintra/#r.k', pc: '<b>PC</b>', user: 'Zoé', ts: 1765800000 });
  assert.equal(decodeRequest(enc('not json')), null);
  assert.equal(groupCode('ABCD12345'), 'ABC D12 345');
});

test('only a well-formed link to this site\'s own viewer gets a Join button', () => {
  const origin = 'https://relay.example';
  const room = 'AbCdEfGhIjKl';      // 9 bytes
  const key = 'QUFBQUFBQUFBQUFBQUFBQQ'; // 16 bytes
  const fragment = `${room}.${key}`;
  const own = `${origin}/zintra/#${fragment}`;
  const cases = [
    // link, expected href or refusal
    [own, { href: own }],
    [`HTTPS://RELAY.example:443/zintra/#${fragment}`, { href: own }],
    [`${origin}/zintra/x/../#${fragment}`, { href: own }],  // the same page once resolved; rebuilt plainly
    ['', { refused: 'none' }],
    [`https://evil.example/zintra/#${fragment}`, { refused: 'elsewhere', site: 'evil.example' }],
    [`http://relay.example/zintra/#${fragment}`, { refused: 'elsewhere', site: 'relay.example' }],
    [`https://relay.example:8443/zintra/#${fragment}`, { refused: 'elsewhere', site: 'relay.example:8443' }],
    [`https://relay.example.evil.example/zintra/#${fragment}`, { refused: 'elsewhere', site: 'relay.example.evil.example' }],
    [`https://relay.example@evil.example/zintra/#${fragment}`, { refused: 'elsewhere', site: 'evil.example' }],
    [`https://relay.example./zintra/#${fragment}`, { refused: 'elsewhere', site: 'relay.example.' }],
    [`https://relаy.example/zintra/#${fragment}`, { refused: 'elsewhere', site: 'xn--rely-73d.example' }],  // Cyrillic a
    ['javascript:alert(1)//relay.example/zintra/#x', { refused: 'elsewhere', site: 'javascript:' }],
    ['data:text/html,<script>alert(1)</script>', { refused: 'elsewhere', site: 'data:' }],
    [`//relay.example/zintra/#${fragment}`, { refused: 'malformed' }],
    [`/zintra/#${fragment}`, { refused: 'malformed' }],
    ['not a link', { refused: 'malformed' }],
    [`${origin}/zintra/view/../x#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra/%2e%2e/x#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra/help#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra//#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra/?next=https://evil.example#${fragment}`, { refused: 'malformed' }],
    [`https://user:pw@relay.example/zintra/#${fragment}`, { refused: 'malformed' }],
    [`${origin}/zintra/`, { refused: 'malformed' }],
    [`${origin}/zintra/#`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room}`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room}.${key}.x`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room}.${key.slice(1)}`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room.slice(1)}.${key}`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room}.${key}%22onclick=x`, { refused: 'malformed' }],
    [`${origin}/zintra/#${room}.${key.slice(0, -1)}+`, { refused: 'malformed' }],
  ];
  for (const [link, expected] of cases) assert.deepEqual(joinLink(link, origin), expected, link);
  // On loopback, as the browser tests serve it.
  const local = `http://127.0.0.1:8080/zintra/#${fragment}`;
  assert.deepEqual(joinLink(local, 'http://127.0.0.1:8080'), { href: local });
  assert.deepEqual(joinLink(local, 'http://127.0.0.1:8081'), { refused: 'elsewhere', site: '127.0.0.1:8080' });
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

test('a request repeated by the same computer and user shortly after is the same entry', async () => {
  const { repeatOf, REPEAT_WINDOW_S } = await import('../src/help/requests.js');
  const shown = [
    { pc: 'PC1', user: 'zoe', ts: 10_000 },
    { pc: 'PC1', user: 'max', ts: 9_000 },
  ];
  const cases = [
    [{ pc: 'PC1', user: 'zoe', ts: 10_030 }, shown[0]],
    [{ pc: 'PC1', user: 'zoe', ts: 10_000 + REPEAT_WINDOW_S }, shown[0]],
    [{ pc: 'PC1', user: 'zoe', ts: 9_990 }, shown[0]],
    [{ pc: 'PC1', user: 'zoe', ts: 10_001 + REPEAT_WINDOW_S }, null],
    [{ pc: 'PC2', user: 'zoe', ts: 10_030 }, null],
    [{ pc: 'PC1', user: 'max', ts: 9_100 }, shown[1]],
    // The key keeps the two fields apart: no joining of "a b" + "c" with "a" + "b c".
    [{ pc: 'PC1zoe', user: '', ts: 10_000 }, null],
  ];
  for (const [request, expected] of cases) assert.equal(repeatOf(shown, request), expected, JSON.stringify(request));
});

test('the program download is looked up with HEAD, or a GET whose body is cancelled', async () => {
  const { programAvailable } = await import('../src/help/download.js');
  // Each case: the status the relay gives to HEAD and to GET (null: GET never made).
  const cases = [
    ['HEAD answered', 200, null, true],
    ['no HEAD support', 405, 200, true],
    ['HEAD taken for an unknown path', 404, 200, true],
    ['no program', 404, 404, false],
    ['HEAD fails on the network', 'throw', 200, true],
    ['nothing answers', 'throw', 'throw', false],
  ];
  for (const [name, headStatus, getStatus, expected] of cases) {
    const calls = [];
    let cancelled = false;
    const fetchImpl = async (path, options) => {
      const method = options?.method ?? 'GET';
      calls.push(method);
      const status = method === 'HEAD' ? headStatus : getStatus;
      if (status === 'throw') throw new TypeError('network');
      return {
        ok: status >= 200 && status < 300,
        status,
        body: method === 'HEAD' ? null : { cancel: async () => { cancelled = true; } },
      };
    };
    assert.equal(await programAvailable('/zintra/download/Zintra_x.exe', fetchImpl), expected, name);
    assert.deepEqual(calls, getStatus === null ? ['HEAD'] : ['HEAD', 'GET'], name);
    assert.equal(cancelled, getStatus !== null && getStatus !== 'throw', `${name}: the body is not read`);
  }
});

test('a new request notifies when permitted and flashes the title otherwise', async () => {
  const { announce } = await import('../src/help/alerts.js');
  const shown = [];
  class Granted {
    static permission = 'granted';
    constructor(title, options) {
      shown.push([title, options.body]);
    }
  }
  class Throws {
    static permission = 'granted';
    constructor() {
      throw new TypeError('use a service worker');
    }
  }
  const fakeDoc = () => ({ title: 'Zintra', hidden: true, addEventListener() {}, removeEventListener() {}, hasFocus: () => false });
  const cases = [
    [Granted, 'notification'],
    [class { static permission = 'default'; }, 'title'],
    [class { static permission = 'denied'; }, 'title'],
    [Throws, 'title'],
    [undefined, 'title'],
  ];
  for (const [NotificationImpl, how] of cases) {
    const doc = fakeDoc();
    let tick = null;
    const timers = { setTimer: (fn) => { tick = fn; return 1; }, clearTimer: () => { tick = null; } };
    assert.equal(announce('Help request', 'zoe on PC1 asks for help.', { doc, NotificationImpl, timers }), how);
    assert.equal(doc.title, how === 'title' ? '(!) Help request' : 'Zintra');
    if (how === 'title') {
      // Looking at the page ends the flash and brings the title back.
      doc.hidden = false;
      doc.hasFocus = () => true;
      tick();
      assert.equal(doc.title, 'Zintra');
      assert.equal(tick, null, 'the flashing stopped');
    }
  }
  assert.deepEqual(shown, [['Help request', 'zoe on PC1 asks for help.']]);
});
