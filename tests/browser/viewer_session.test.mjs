// A running session: input reaches the simulated desktop with the values
// Windows would get, clipboard text goes both ways, the monitor can be
// switched, and a busy screen goes to H.264 and back to tiles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startRelay, startHost, openBrowser, screenshot, waitState, canvasShows, canvasDistance, hexColour, eventually,
} from './harness.mjs';

const JPEG_TOLERANCE = 24;
const VIDEO_TOLERANCE = 40;
let relay;
let h;
let browser;
let page;

before(async () => {
  relay = await startRelay();
  h = await startHost(relay, {
    env: { ZINTRA_SIM: 'monitors 1920x1080+0+0* 1280x1024+1920+0; fill 3366cc' },
  });
  browser = await openBrowser({ permissions: ['clipboard-read', 'clipboard-write'], viewport: { width: 1280, height: 1000 } });
  page = browser.page;
  await page.goto(h.link);
  await page.fill('#name', 'Ada');
  await page.click('#join');
  await h.out.wait(/^consent /);
  h.write('y');
  await waitState(page, 'active');
  await canvasMatches('3366cc', JPEG_TOLERANCE);
});

after(async () => {
  await browser?.close();
  await h?.stop();
  await relay?.stop();
});

const canvasMatches = (hex, tolerance, region) => canvasShows(page, hex, tolerance, region);

// Client coordinates of canvas pixel (x, y), at the centre of that pixel.
async function clientPoint(x, y) {
  return page.evaluate(([x, y]) => {
    const c = document.getElementById('screen');
    const r = c.getBoundingClientRect();
    return [r.left + ((x + 0.5) * r.width) / c.width, r.top + ((y + 0.5) * r.height) / c.height];
  }, [x, y]);
}

// The input lines zintra printed since mark, as arrays of numbers; with
// kind, only the records of that kind (a pointer move the viewer sent late
// for an earlier step must not be taken for a key).
async function inputsSince(mark, count, kind) {
  const since = () => h.out.lines.slice(mark).filter((l) => l.startsWith('input '))
    .map((l) => l.split(' ').slice(1).map(Number)).filter((l) => kind === undefined || l[0] === kind);
  await eventually(() => since().length >= count,
    { what: `${count} input lines after: ${h.out.lines.slice(mark - 3).join(' | ')}` });
  return since();
}

// Clicks canvas pixel (x, y) and returns the input lines that followed, once there are `count`.
async function clickPixel(x, y, count) {
  const mark = h.out.mark;
  const [cx, cy] = await clientPoint(x, y);
  await page.mouse.click(cx, cy);
  return inputsSince(mark, count);
}

const KEYBOARD = 1;
const keyLine = (scan, up, extended) => [KEYBOARD, 0, 0, 0, 0x8 | (up ? 2 : 0) | (extended ? 1 : 0), 0, scan];

test('a click lands on the pixel under the pointer', async () => {
  const cases = [[0, 0], [960, 540], [1919, 1079], [123, 987]];
  for (const [x, y] of cases) {
    const lines = await clickPixel(x, y, 4);
    const down = lines.findIndex((l) => l[4] === 0x2);
    assert.ok(down > 0, `left down for ${x},${y}: ${JSON.stringify(lines)}`);
    const move = lines[down - 1];
    // Virtual desktop: 3200×1080 from (0, 0).
    assert.deepEqual(move, [0, Math.trunc((x * 65535) / 3199), Math.trunc((y * 65535) / 1079), 0, 0xc001, 0, 0], `${x},${y}`);
    assert.ok(lines.some((l) => l[4] === 0x4), 'left up');
  }
  const mark = h.out.mark;
  const [cx, cy] = await clientPoint(10, 10);
  await page.mouse.click(cx, cy, { button: 'right' });
  await page.mouse.move(cx, cy);
  await page.mouse.wheel(0, 100);
  const wheel = (l) => l[4] === 0x800;
  let lines = [];
  await eventually(async () => (lines = await inputsSince(mark, 1)).some(wheel), { what: 'a wheel record' });
  assert.ok(lines.some((l) => l[4] === 0x8), 'right down');
  assert.ok(lines.some((l) => l[4] === 0x10), 'right up');
  assert.equal(lines.find(wheel)[3], 4294967176, 'one notch towards the user');
});

test('keys go out as scan codes while the canvas has focus, and only then', async () => {
  await page.focus('#screen');
  const cases = [
    ['KeyA', 'a', 0x1e, false],
    ['Enter', 'Enter', 0x1c, false],
    ['ArrowRight', 'ArrowRight', 0x4d, true],
    ['ControlRight', 'ControlRight', 0x1d, true],
    ['Tab', 'Tab', 0x0f, false],
  ];
  for (const [code, key, scan, extended] of cases) {
    const mark = h.out.mark;
    await page.keyboard.press(key === 'a' ? 'KeyA' : code);
    const lines = await inputsSince(mark, 2, KEYBOARD);
    assert.deepEqual(lines.slice(0, 2), [keyLine(scan, false, extended), keyLine(scan, true, extended)], code);
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen', 'Tab stays in the canvas');

  const mark = h.out.mark;
  await page.focus('#text');
  await page.keyboard.press('KeyB');
  await page.fill('#text', '');
  await page.focus('#screen');
  await page.keyboard.press('KeyC');
  const lines = await inputsSince(mark, 2, KEYBOARD);
  assert.deepEqual(lines.slice(0, 2), [keyLine(0x2e, false, false), keyLine(0x2e, true, false)], 'no B from the text field');
});

test('typed text with accents and an emoji arrives as UTF-16 units', async () => {
  const mark = h.out.mark;
  await page.fill('#text', 'Çé😀');
  await page.click('#send-text');
  const units = [0xc7, 0xe9, 0xd83d, 0xde00];
  const lines = await inputsSince(mark, units.length * 2, KEYBOARD);
  assert.deepEqual(lines.slice(0, units.length * 2),
    units.flatMap((u) => [[KEYBOARD, 0, 0, 0, 4, 0, u], [KEYBOARD, 0, 0, 0, 6, 0, u]]));
  assert.equal(await page.inputValue('#text'), '');
});

test('clipboard text goes both ways', async () => {
  h.write('sim clipboard from the host ✓');
  await eventually(async () => (await page.inputValue('#clipboard')) === 'from the host ✓', { what: 'host clipboard shown' });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'from the host ✓');

  let mark = h.out.mark;
  await page.evaluate(() => navigator.clipboard.writeText('from the helper\nline 2'));
  await page.click('#send-clipboard');
  await h.out.wait(/^clipboard from the helper\\nline 2$/, { from: mark });

  // A paste into the canvas sends the text, then the paste key.
  mark = h.out.mark;
  await page.evaluate(() => navigator.clipboard.writeText('pasted'));
  await page.focus('#screen');
  await page.keyboard.press('Control+KeyV');
  await h.out.wait(/^clipboard pasted$/, { from: mark });
  const lines = await inputsSince(mark, 4);
  assert.ok(lines.some((l) => l[6] === 0x2f && l[4] === 0x8), 'V pressed after the paste');
  await screenshot(page, 'en-viewer-clipboard');
});

test('the monitor choice switches the picture', async () => {
  const options = await page.$$eval('#monitor option', (o) => o.map((x) => [x.value, x.textContent, x.selected]));
  assert.ok(options.length >= 2, JSON.stringify(options));
  assert.equal(options[0][2], true);
  await page.selectOption('#monitor', '1');
  await eventually(() => page.evaluate(() => {
    const c = document.getElementById('screen');
    return c.width === 1280 && c.height === 1024;
  }), { what: 'canvas 1280×1024' });
  await canvasMatches('3366cc', JPEG_TOLERANCE);
  assert.equal(await page.$eval('#monitor', (s) => s.value), '1');
  await screenshot(page, 'en-viewer-second-monitor');

  const lines = await clickPixel(0, 0, 2);
  const move = lines.find((l) => l[4] === 0xc001);
  assert.equal(move[1], Math.trunc((1920 * 65535) / 3199), 'pixel 0 of the second monitor');
  await page.selectOption('#monitor', '0');
  await eventually(() => page.evaluate(() => document.getElementById('screen').width === 1920), { what: 'back to 1920' });

  // The desktop picture: taskbar and windows differ from the plain fill.
  h.write('sim desktop');
  await eventually(async () => (await canvasDistance(page, hexColour('3366cc'))) > 64, { what: 'desktop drawn' });
  await screenshot(page, 'en-viewer-desktop');
});

test('a busy screen goes to H.264 and the canvas keeps matching; calm brings tiles back', async (t) => {
  const h264 = await page.evaluate(async () => typeof VideoDecoder !== 'undefined'
    && (await VideoDecoder.isConfigSupported({ codec: 'avc1.42E01F' })).supported);
  if (!h264) {
    t.skip('this chromium cannot decode H.264 with WebCodecs');
    return;
  }
  // The video run of either stream: the first stream's, or the second's surface.
  const video = () => page.evaluate(() => {
    const screen = window.zintraScreen;
    const run = screen.stream2 ? screen.stream2.surface.video : screen.video;
    return run ? { output: run.output } : null;
  });
  const secondStream = await page.evaluate(() => window.zintraScreen.stream2 !== null);
  if (secondStream) {
    // The second stream keeps video for photographic motion; the simulated
    // busy screen is few-coloured and goes out exactly, frame after frame.
    h.write('sim busy');
    await eventually(async () => (await canvasDistance(page, hexColour('22aa55'))) > 64, { what: 'busy frames drawn' });
    h.write('sim calm');
    h.write('sim fill 22aa55');
    await canvasMatches('22aa55', 0);
    return;
  }
  h.write('sim busy');
  await eventually(async () => (await video())?.output > 0, { what: 'decoded video frames' });
  h.write('sim calm');
  h.write('sim fill 22aa55');
  // The next video frames show the fill before the host returns to tiles (the
  // second stream may leave video before this looks: its pictures are exact).
  await eventually(async () => {
    const inVideo = secondStream || (await video()) !== null;
    const worst = await canvasDistance(page, hexColour('22aa55'));
    return inVideo && worst !== null && worst <= VIDEO_TOLERANCE;
  }, { what: 'video frame with the fill' });
  await eventually(async () => (await video()) === null, { what: 'back to tiles' });
  await canvasMatches('22aa55', JPEG_TOLERANCE);
});

test('on a phone-sized screen the picture fits the width and clicks still map exactly', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    // Once the page has laid out the new size (on its next frame).
    const widths = () => page.evaluate(() => [document.documentElement.scrollWidth, document.getElementById('screen').getBoundingClientRect().width]);
    await eventually(async () => {
      const [page, picture] = await widths();
      return page <= 390 && picture <= 390;
    }, { what: 'no wider than the phone' });
    await screenshot(page, 'en-phone-viewer-active');
    const lines = await clickPixel(1000, 500, 2);
    const move = lines.find((l) => l[4] === 0xc001);
    // A CSS pixel covers about five canvas pixels here.
    assert.ok(Math.abs(move[1] - Math.trunc((1000 * 65535) / 3199)) <= 5 * 21, JSON.stringify(move));
  } finally {
    await page.setViewportSize({ width: 1280, height: 1000 });
  }
});
