// The relay playing one pairing's host messages into the next: the page
// asks for a key of each pairing's own, so a recorded "accepted" and
// recorded pictures of an earlier pairing do nothing while the host's user
// is being asked again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relayAndBrowser, waitState, eventually } from './harness.mjs';
import { startFakeHost, helloHex, stateHex } from './fake_host.mjs';

const shared = relayAndBrowser();

const hellos = async (host) => (await host.received()).filter((p) => p[0] === 10).map((p) => JSON.parse(p.subarray(1).toString()));

test('host messages recorded in one pairing are refused in the next', async () => {
  const host = await startFakeHost(shared.browser, shared.relay);
  const page = await shared.browser.context.newPage();
  await page.goto(host.link);
  await page.fill('#name', 'Ada');
  await page.click('#join');
  await eventually(async () => (await hellos(host)).length === 1, { what: 'the first viewHello' });
  await host.send(stateHex('accepted'), helloHex(8, 8, 0));
  await waitState(page, 'active');
  const recorded = await host.sent();

  // The helper joins again: a new pairing, whose question is on the user's screen.
  await page.click('#leave');
  await waitState(page, 'ended');
  await page.evaluate(() => {
    window.seenStates = [];
    new MutationObserver(() => window.seenStates.push(document.getElementById('state').dataset.state))
      .observe(document.getElementById('state'), { attributes: true, attributeFilter: ['data-state'] });
  });
  await page.click('#join');
  await eventually(async () => (await hellos(host)).length === 2, { what: 'the second viewHello' });

  await host.replay(recorded);
  // The page reads its messages in order: once the fresh denial shows, the
  // replayed ones before it have all been refused.
  await host.send(stateHex('denied'));
  await waitState(page, 'declined');
  const seen = await page.evaluate(() => window.seenStates);
  assert.ok(!seen.includes('active'), `states after the second join: ${seen.join(', ')}`);
  const [first, second] = await hellos(host);
  assert.notEqual(first.Bind, second.Bind, 'each pairing draws its own nonce');
  await page.close();
  await host.close();
});
