// Pairing by link and by code, consent, and the states a helper sees.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startRelay, startHost, openBrowser, screenshot, waitState, canvasShows, eventually,
} from './harness.mjs';

const JPEG_TOLERANCE = 24;
let relay;
const cleanups = [];

before(async () => {
  relay = await startRelay();
});

after(async () => {
  for (const clean of cleanups.reverse()) await clean();
  await relay?.stop();
});

async function host(options) {
  const h = await startHost(relay, options);
  cleanups.push(() => h.stop());
  return h;
}

async function browser(options) {
  const b = await openBrowser(options);
  cleanups.push(() => b.close());
  return b;
}

async function joinAs(page, name, code) {
  await page.fill('#name', name);
  if (code !== undefined) await page.fill('#code', code);
  await page.click('#join');
}

const expectFill = (page, hex) => canvasShows(page, hex, JPEG_TOLERANCE);

test('by link: consent, first picture, a change, then the host stops the session', async () => {
  const h = await host({ env: { ZINTRA_SIM: 'fill 3366cc' } });
  const { page } = await browser();
  const opened = Date.now();
  await page.goto(h.link);
  await waitState(page, 'enter');
  assert.equal(await page.isVisible('#code'), false, 'a link needs no code');
  await screenshot(page, 'en-viewer-enter-link');
  const mark = h.out.mark;
  await joinAs(page, 'Ada Helper');
  const [, question] = await h.out.wait(/^consent (.+)$/, { from: mark });
  assert.match(question, /"Ada Helper" asks to see your screen/);
  await waitState(page, 'asking');
  await screenshot(page, 'en-viewer-asking');
  h.write('y');
  await waitState(page, 'active');
  await expectFill(page, '3366cc');
  const size = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return [c.width, c.height];
  });
  assert.deepEqual(size, [1920, 1080], 'the canvas has the monitor\'s size');
  const [firstPicture, joinedAt] = await page.evaluate(() => [window.zintraScreen.firstPicture, window.zintraTiming.joinedAt]);
  console.log(`link opened → first picture: ${Math.round(firstPicture)} ms (Join pressed → first picture, consent included: ${Math.round(firstPicture - joinedAt)} ms; ${Date.now() - opened} ms wall)`);
  // From the host's "accepted" to the first drawn picture: measured, not judged.
  const activeAt = await page.evaluate(() => window.zintraTiming.activeAt);
  console.log(`first-picture-ms: ${Math.round(firstPicture - activeAt)}`);
  await screenshot(page, 'en-viewer-active');

  h.write('sim fill cc3311');
  await expectFill(page, 'cc3311');

  h.write('press stop');
  await waitState(page, 'ended');
  assert.match(await page.textContent('#state'), /stopped the session/);
  await screenshot(page, 'en-viewer-ended-by-host');
  assert.equal(await page.isEnabled('#join'), true);
});

test('by code: a wrong code, then the right one typed loosely; declined, then accepted', async () => {
  const h = await host({ env: { ZINTRA_SIM: 'fill 20a040' }, lang: 'fr_FR.UTF-8' });
  const { page } = await browser({ locale: 'fr-FR' });
  await page.goto(relay.base);
  await waitState(page, 'enter');
  assert.equal(await page.getAttribute('html', 'lang'), 'fr');
  await screenshot(page, 'fr-viewer-enter');

  const compact = h.code.replace(/\s/g, '');
  const wrongDigits = compact.slice(-5).replace(/./g, (d, i) => (i === 0 ? String((Number(d) + 1) % 10) : d));
  await joinAs(page, 'Basile', `${compact.slice(0, -5)}${wrongDigits}`);
  await waitState(page, 'wrong-code');
  assert.match(await page.textContent('#state'), /faux/);
  await screenshot(page, 'fr-viewer-wrong-code');

  // Lower case, dashes and extra blanks are forgiven.
  const loose = `${compact.slice(0, 3).toLowerCase()}-${compact.slice(3, 6)} ${compact.slice(6)} `;
  let mark = h.out.mark;
  await joinAs(page, 'Basile', loose);
  await h.out.wait(/^consent /, { from: mark });
  await waitState(page, 'asking');
  await screenshot(page, 'fr-viewer-asking');
  h.write('n');
  await waitState(page, 'declined');
  // The host asks nobody for 10 s after a refusal: the page counts them down.
  assert.match(await page.textContent('#state'), /redemander dans \d+ s/);
  assert.ok(await page.isDisabled('#join'));
  await screenshot(page, 'fr-viewer-declined');

  mark = h.out.mark;
  await page.click('#join', { timeout: 20000 }); // waits for the button to come back
  assert.equal(await page.getAttribute('#state', 'data-retry'), null);
  await h.out.wait(/^consent /, { from: mark });
  h.write('yes');
  await waitState(page, 'active');
  await expectFill(page, '20a040');
  await screenshot(page, 'fr-viewer-active');

  mark = h.out.mark;
  await page.click('#leave');
  await waitState(page, 'ended');
  await h.out.wait(/^active 0$/, { from: mark });
  await screenshot(page, 'fr-viewer-ended');
});

for (const [locale, brokenText] of [['en-US', /link is broken/], ['fr-FR', /lien d'invitation est abîmé/]]) {
  const lang = locale.slice(0, 2);
  test(`${lang}: an unknown short code is a wrong code; a broken link says so`, async () => {
    const { page } = await browser({ locale });
    await page.goto(relay.base);
    await joinAs(page, 'Ada', 'ZZZ Z12 345');
    await waitState(page, 'wrong-code');
    await screenshot(page, `${lang}-viewer-wrong-code-unknown`);
    await page.goto(`${relay.base}#not-a-link`);
    await page.reload();
    await waitState(page, 'error');
    assert.match(await page.textContent('#state'), brokenText);
    await screenshot(page, `${lang}-viewer-error-link`);
  });
}

test('a second helper: told that someone is already connected, or the first told it was replaced', async () => {
  const h = await host({ env: { ZINTRA_SIM: 'fill 101010' } });
  const first = (await browser()).page;
  await first.goto(h.link);
  await joinAs(first, 'First');
  await h.out.wait(/^consent /);
  h.write('y');
  await waitState(first, 'active');

  const second = (await browser()).page;
  await second.goto(h.link);
  await joinAs(second, 'Second');
  // The relay keeps a viewer that answers its pings (close 4409 for the
  // newcomer); a relay without that rule replaces it (close 4001).
  const outcome = await eventually(async () => {
    const [a, b] = await Promise.all([first, second].map((p) => p.getAttribute('#state', 'data-state')));
    if (b === 'error') return 'busy';
    if (a === 'error') return 'replaced';
    return null;
  }, { what: 'one of the two viewers refused' });
  if (outcome === 'busy') {
    assert.match(await second.textContent('#state'), /already connected/);
    assert.equal(await first.getAttribute('#state', 'data-state'), 'active');
    await screenshot(second, 'en-viewer-error-busy');
  } else {
    assert.match(await first.textContent('#state'), /another window or tab/);
    await screenshot(first, 'en-viewer-error-replaced');
  }
});

test('the host goes away and comes back with the same link', async () => {
  const h = await host({ env: { ZINTRA_SIM: 'fill 884422' } });
  const { page } = await browser();
  await page.goto(h.link);
  await joinAs(page, 'Ada');
  await h.out.wait(/^consent /);
  h.write('y');
  await waitState(page, 'active');

  await h.stop();
  await waitState(page, 'gone');
  assert.match(await page.textContent('#state'), /comes back/);
  await screenshot(page, 'en-viewer-gone');

  const digits = h.code.replace(/\s/g, '').slice(-5);
  const again = await host({ args: ['-resume', h.fragment, '-secret', digits], env: { ZINTRA_SIM: 'fill 224488' } });
  assert.equal(again.link, h.link);
  await again.out.wait(/^consent /);
  await waitState(page, 'asking');
  again.write('y');
  await waitState(page, 'active');
  await expectFill(page, '224488');

  // Closing the tab says bye: the host ends the session at once.
  const mark = again.out.mark;
  await page.close();
  await again.out.wait(/^status 0 Session ended \(the helper ended the session\)/, { from: mark });
});

test('a new invitation link pasted into the open page leaves the current session and joins it', async () => {
  const first = await host({ env: { ZINTRA_SIM: 'fill 3366cc' } });
  const second = await host({ env: { ZINTRA_SIM: 'fill cc3311' } });
  const { page } = await browser();
  // Opened bare: a link put into the address bar afterwards is taken at once.
  await page.goto(first.link.slice(0, first.link.indexOf('#')));
  await page.fill('#name', 'Ada');
  assert.equal(await page.isVisible('#code'), true);
  let mark = first.out.mark;
  await page.goto(first.link);
  await first.out.wait(/^consent /, { from: mark });
  assert.equal(await page.isVisible('#code'), false, 'the link needs no code');
  first.write('y');
  await waitState(page, 'active');
  await expectFill(page, '3366cc');

  // During a session: the first host hears bye, the second is asked.
  mark = first.out.mark;
  const secondMark = second.out.mark;
  await page.goto(second.link);
  await first.out.wait(/^active 0$/, { from: mark });
  await second.out.wait(/^consent "Ada" /, { from: secondMark });
  await waitState(page, 'asking');
  second.write('y');
  await waitState(page, 'active');
  await expectFill(page, 'cc3311');
});

test('waiting for a host that is not there yet', async () => {
  const { page } = await browser({ locale: 'fr-FR' });
  // A link to a room no host has bound yet.
  await page.goto(`${relay.base}#AAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAA`);
  await joinAs(page, 'Basile');
  await waitState(page, 'no-host');
  await screenshot(page, 'fr-viewer-no-host');
  await page.click('#leave');
  await waitState(page, 'ended');
});

test('the states before a host answers, in both languages, on a phone-sized screen', async () => {
  for (const locale of ['en-US', 'fr-FR']) {
    const lang = locale.slice(0, 2);
    const { page } = await browser({ locale, viewport: { width: 390, height: 844 } });
    await page.goto(relay.base);
    await waitState(page, 'enter');
    await screenshot(page, `${lang}-phone-viewer-enter`);
    await page.click('#join');
    await waitState(page, 'error');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'name', 'the missing name gets the focus');
    await screenshot(page, `${lang}-phone-viewer-error-name`);
    await joinAs(page, 'Zoé', 'ZZZ Z12 345');
    await waitState(page, 'wrong-code');
    await screenshot(page, `${lang}-phone-viewer-wrong-code`);
    await page.goto(`${relay.base}#${lang.toUpperCase().repeat(6)}.AAAAAAAAAAAAAAAAAAAAAB`);
    await page.reload();
    // The remembered name is filled in; Enter in it joins.
    assert.equal(await page.inputValue('#name'), 'Zoé');
    await page.press('#name', 'Enter');
    await waitState(page, 'no-host');
    await screenshot(page, `${lang}-phone-viewer-no-host`);
  }
});
