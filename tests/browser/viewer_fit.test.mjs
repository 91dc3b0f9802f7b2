// How the picture sits in the window: fitted whole by default at desktop
// and phone sizes, 1:1 and zoom on demand, two-finger pinch and pan on a
// touch screen; clicks land on the aimed pixel in every view, and the
// remote pointer shows on any picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay, startHost, openBrowser, screenshot, waitState, canvasShows, eventually } from './harness.mjs';

let relay;
let h;
let browser;
let page;

before(async () => {
  relay = await startRelay();
  h = await startHost(relay);
  browser = await openBrowser({ viewport: { width: 1280, height: 720 } });
  page = browser.page;
  await page.goto(h.link);
  await page.fill('#name', 'Ada');
  await page.click('#join');
  await h.out.wait(/^consent /);
  h.write('y');
  await waitState(page, 'active');
  await eventually(() => page.evaluate(() => window.zintraScreen.firstPicture !== null), { what: 'first picture' });
});

after(async () => {
  await browser?.close();
  await h?.stop();
  await relay?.stop();
});

// Client coordinates of the centre of canvas pixel (x, y).
async function clientPoint(x, y) {
  return page.evaluate(([x, y]) => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    return [r.left + ((x + 0.5) * r.width) / c.width, r.top + ((y + 0.5) * r.height) / c.height];
  }, [x, y]);
}

const geometry = () => page.evaluate(() => {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const stage = document.getElementById('stage');
  return {
    canvas: box(document.getElementById('screen')),
    stage: { ...box(stage), scrollLeft: stage.scrollLeft, scrollTop: stage.scrollTop, zoom: stage.dataset.zoom },
    page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
  };
});

// The input records zintra printed since mark, as arrays of numbers
// (type, dx, dy, mouseData, flags, vk, scan).
const inputLines = (mark) => h.out.lines.slice(mark).filter((l) => l.startsWith('input '))
  .map((l) => l.split(' ').slice(1).map(Number));
const MOVE = 0xc001;
const LEFT_DOWN = 0x2;
const LEFT_UP = 0x4;
// Absolute coordinates as Windows gets them, on the one 1920×1080 monitor.
const absolute = (x, y) => [Math.trunc((x * 65535) / 1919), Math.trunc((y * 65535) / 1079)];

async function clickPixel(x, y) {
  const mark = h.out.mark;
  const [cx, cy] = await clientPoint(x, y);
  await page.mouse.click(cx, cy);
  await eventually(() => inputLines(mark).some((l) => l[4] === LEFT_UP), { what: 'left button up' });
  return inputLines(mark);
}

// The button's down and up each come right after a move to the aimed pixel.
function assertClickAt(lines, x, y, what) {
  const expected = [0, ...absolute(x, y), 0, MOVE, 0, 0];
  for (const flags of [LEFT_DOWN, LEFT_UP]) {
    const at = lines.findIndex((l) => l[4] === flags);
    assert.ok(at > 0, `${what}: ${JSON.stringify(lines)}`);
    assert.deepEqual(lines[at - 1], expected, `${what} (${flags === LEFT_DOWN ? 'down' : 'up'})`);
  }
}

const FITS = [
  [1280, 720],
  [1920, 1080],
  [390, 844],
];

test('the whole remote screen fits the window at desktop and phone sizes', async () => {
  try {
    for (const [width, height] of FITS) {
      await page.setViewportSize({ width, height });
      const g = await eventually(async () => {
        const now = await geometry();
        const inside = now.canvas.left >= 0 && now.canvas.top >= 0 && now.canvas.right <= width + 0.5 && now.canvas.bottom <= height + 0.5;
        // Fitted anew to this size (after a resize the page lays out on its next frame).
        const fitted = Math.max(now.canvas.width / now.stage.width, now.canvas.height / now.stage.height) > 0.99;
        return inside && fitted && now.canvas.width > 0 ? now : null;
      }, { what: `picture fitted inside ${width}×${height}` });
      const name = `${width}x${height}`;
      assert.equal(g.stage.zoom, 'fit', name);
      assert.ok(g.page.width <= width, `${name}: no sideways scrolling (${g.page.width})`);
      if (width > height) assert.ok(g.page.height <= height, `${name}: nothing below the fold (${g.page.height})`);
      // As large as the stage allows: one side of the picture touches it.
      const fill = Math.max(g.canvas.width / g.stage.width, g.canvas.height / g.stage.height);
      assert.ok(fill > 0.99, `${name}: the picture fills the stage (${fill})`);
      assert.ok(g.canvas.width >= width * 0.7, `${name}: a picture ${g.canvas.width} wide`);
      assert.ok(Math.abs(g.canvas.width / g.canvas.height - 1920 / 1080) < 0.01, `${name}: aspect kept`);
      await screenshot(page, `en-viewer-fit-${name}`);
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 720 });
  }
});

test('1:1 and zoom show the picture larger; a click after it was scrolled lands where aimed', async () => {
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.click('#fit');
  let g = await geometry();
  assert.equal(g.stage.zoom, 'zoom');
  assert.equal(g.canvas.width, 1920, '1:1');
  // Scroll the picture partly out of view, and take the focus elsewhere:
  // the click that gives the canvas focus must not scroll it.
  await page.evaluate(() => {
    const stage = document.getElementById('stage');
    stage.scrollLeft = 600;
    stage.scrollTop = 300;
  });
  await page.focus('#text');
  const before = await geometry();
  const lines = await clickPixel(900, 500);
  assertClickAt(lines, 900, 500, '1:1, scrolled');
  g = await geometry();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen');
  assert.deepEqual([g.stage.scrollLeft, g.stage.scrollTop], [before.stage.scrollLeft, before.stage.scrollTop], 'focus did not scroll');
  await screenshot(page, 'en-viewer-one-to-one');

  await page.click('#zoom-in');
  g = await geometry();
  assert.ok(Math.abs(g.canvas.width - 1920 * 1.25) < 1, `zoomed in: ${g.canvas.width}`);
  for (const [x, y] of [[1000, 600], [1917, 1078]]) {
    await page.evaluate(([x, y]) => {
      const stage = document.getElementById('stage');
      const c = document.getElementById('screen');
      const s = c.getBoundingClientRect().width / c.width;
      stage.scrollLeft = x * s - stage.clientWidth / 2;
      stage.scrollTop = y * s - stage.clientHeight / 2;
    }, [x, y]);
    assertClickAt(await clickPixel(x, y), x, y, `zoomed, ${x},${y}`);
  }

  await page.click('#fit');
  g = await geometry();
  assert.equal(g.stage.zoom, 'fit');
  assert.ok(g.canvas.right <= g.stage.right + 0.5 && g.canvas.bottom <= g.stage.bottom + 0.5, 'fitted again');
  assertClickAt(await clickPixel(123, 987), 123, 987, 'fitted');
});

test('a click on a picture partly scrolled out of a small window lands where aimed', async () => {
  // Short enough that the page scrolls, with the picture half above the top.
  await page.setViewportSize({ width: 390, height: 400 });
  try {
    await eventually(async () => (await geometry()).canvas.right <= 390.5, { what: 'fitted to the window' });
    const top = await page.evaluate(() => document.getElementById('screen').getBoundingClientRect().top + window.scrollY);
    await page.evaluate((y) => window.scrollTo(0, y), top + 100);
    await page.focus('#text');
    await page.evaluate((y) => window.scrollTo(0, y), top + 100);
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.ok(scrolled > top, `the page scrolled past the picture's top (${scrolled}, ${top})`);
    // Pixel 960, 800 sits a little below the window's top edge.
    const lines = await clickPixel(960, 800);
    const down = lines.findIndex((l) => l[4] === LEFT_DOWN);
    const [ax, ay] = absolute(960, 800);
    // One CSS pixel is about five picture pixels here.
    const near = (l) => Math.abs(l[1] - ax) <= 6 * 35 && Math.abs(l[2] - ay) <= 6 * 61;
    assert.ok(down > 0 && near(lines[down - 1]), `down where aimed: ${JSON.stringify(lines)}`);
    assert.equal(await page.evaluate(() => window.scrollY), scrolled, 'focusing the picture did not scroll the page');
  } finally {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.setViewportSize({ width: 1280, height: 720 });
  }
});

// Touch pointers as a touch screen sends them.
async function touches(steps) {
  await page.evaluate((steps) => {
    const canvas = document.getElementById('screen');
    for (const [type, id, x, y] of steps) {
      canvas.dispatchEvent(new PointerEvent(type, {
        pointerId: id, pointerType: 'touch', isPrimary: id === 1, clientX: x, clientY: y,
        bubbles: true, cancelable: true, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1,
      }));
    }
  }, steps);
}

test('two fingers zoom and pan without clicking; one finger taps', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await eventually(async () => (await geometry()).canvas.right <= 390.5, { what: 'fitted to the phone' });
    const before = await geometry();
    const cx = (before.stage.left + before.stage.right) / 2;
    const cy = (before.stage.top + before.stage.bottom) / 2;
    const pixelAt = (g, x, y) => [(x - g.canvas.left) * (1920 / g.canvas.width), (y - g.canvas.top) * (1080 / g.canvas.height)];
    const under = pixelAt(before, cx, cy);
    const mark = h.out.mark;
    // Spread from 60 to 180 pixels apart: three times larger.
    await touches([
      ['pointerdown', 1, cx - 30, cy], ['pointerdown', 2, cx + 30, cy],
      ['pointermove', 1, cx - 60, cy], ['pointermove', 2, cx + 60, cy],
      ['pointermove', 1, cx - 90, cy], ['pointermove', 2, cx + 90, cy],
    ]);
    const zoomed = await geometry();
    assert.equal(zoomed.stage.zoom, 'zoom');
    assert.ok(Math.abs(zoomed.canvas.width / before.canvas.width - 3) < 0.01, `${zoomed.canvas.width} vs ${before.canvas.width}`);
    const still = pixelAt(zoomed, cx, cy);
    assert.ok(Math.hypot(still[0] - under[0], still[1] - under[1]) < 4, `the point under the fingers stays: ${under} → ${still}`);
    // Both fingers move right: the picture follows them.
    await touches([['pointermove', 1, cx - 50, cy], ['pointermove', 2, cx + 130, cy]]);
    const panned = await geometry();
    assert.ok(Math.abs(panned.canvas.left - zoomed.canvas.left - 40) < 1, `panned by 40: ${zoomed.canvas.left} → ${panned.canvas.left}`);
    await touches([['pointerup', 2, cx + 130, cy], ['pointermove', 1, cx + 20, cy + 40], ['pointerup', 1, cx + 20, cy + 40]]);
    await screenshot(page, 'en-phone-viewer-pinched');

    // A tap afterwards: the first input since the pinch is the tap's own move.
    const [tx, ty] = await clientPoint(700, 400);
    await touches([['pointerdown', 1, tx, ty], ['pointerup', 1, tx, ty]]);
    await eventually(() => inputLines(mark).some((l) => l[4] === LEFT_UP), { what: 'the tap' });
    const lines = inputLines(mark);
    const [ax, ay] = absolute(700, 400);
    // Within a pixel: the tap's client point is the centre of pixel 700, 400.
    assert.equal(lines[0][4], MOVE, JSON.stringify(lines));
    assert.ok(Math.abs(lines[0][1] - ax) <= 35 && Math.abs(lines[0][2] - ay) <= 61, JSON.stringify(lines));
    assert.deepEqual(lines.map((l) => l[4]).filter((f) => f !== MOVE), [LEFT_DOWN, LEFT_UP], 'one click, nothing from the pinch');
    await page.click('#fit');
  } finally {
    await page.setViewportSize({ width: 1280, height: 720 });
  }
});

// Dark and light pixels of the page's own rendering around the pointer.
// The pointer shown: the host's own shape when it sent one, else the page's arrow.
const SHOWN_POINTER = '#cursor:not([hidden]), .host-cursor:not([hidden])';

async function pointerPixels() {
  const box = await page.locator(SHOWN_POINTER).first().boundingBox();
  const png = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    let light = 0;
    for (let i = 0; i < data.length; i += 4) {
      const lo = Math.min(data[i], data[i + 1], data[i + 2]);
      const hi = Math.max(data[i], data[i + 1], data[i + 2]);
      if (hi < 64) dark += 1;
      if (lo > 192) light += 1;
    }
    return { dark, light };
  }, png.toString('base64'));
}

test('the remote pointer shows on a white and on a black picture', async () => {
  h.write('sim cursor 500 300');
  await page.waitForSelector(SHOWN_POINTER);
  for (const [fill, name] of [['ffffff', 'white'], ['000000', 'black']]) {
    h.write(`sim fill ${fill}`);
    await canvasShows(page, fill, 24, { x: 400, y: 200, w: 200, h: 200 });
    const { dark, light } = await pointerPixels();
    // An outline on white, a body on black: both a good part of the arrow
    // (the host's shape is scaled with the fitted picture, so it is smaller).
    assert.ok(dark >= 12 && light >= 12, `on ${name}: ${dark} dark, ${light} light pixels`);
    await screenshot(page, `en-viewer-pointer-on-${name}`);
  }
  h.write('sim desktop');
});
