// A host that speaks whatever a test tells it, through the real relay: it
// runs in a browser tab of the relay's origin (WebSocket and WebCrypto are
// there), binds a room and seals messages with the link key as `zintra`
// does. The test passes plaintexts as hex and reads back what the viewer
// sent, opened.
import { randomBytes } from 'node:crypto';

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

export async function startFakeHost(browser, relay) {
  const room = b64url(randomBytes(9));
  const key = randomBytes(16);
  const page = await browser.context.newPage();
  // A plain file of the relay's origin: loopback counts as secure, so WebCrypto works.
  await page.goto(`${relay.base}zintra.css`);
  await page.evaluate(async ({ url, keyHex }) => {
    const raw = Uint8Array.from(keyHex.match(/../g).map((h) => parseInt(h, 16)));
    const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    const toHex = (b) => Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('');
    const host = { received: [], controls: [], key };
    window.fakeHost = host;
    host.ws = new WebSocket(url);
    host.ws.binaryType = 'arraybuffer';
    host.ws.onmessage = async (e) => {
      if (typeof e.data === 'string') {
        host.controls.push(e.data);
        return;
      }
      const bytes = new Uint8Array(e.data);
      try {
        const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
        host.received.push(toHex(new Uint8Array(plain)));
      } catch {
        // not sealed with the link key
      }
    };
    await new Promise((resolve, reject) => {
      host.ws.onopen = resolve;
      host.ws.onerror = reject;
    });
  }, { url: `${relay.ws}?role=host&room=${room}`, keyHex: key.toString('hex') });

  const api = {
    page,
    link: `${relay.base}#${room}.${b64url(key)}`,
    // Sends plaintexts (hex, type byte first) sealed, in order.
    async send(...plains) {
      await page.evaluate(async (list) => {
        for (const hexText of list) {
          const plain = Uint8Array.from(hexText.match(/../g).map((h) => parseInt(h, 16)));
          const nonce = crypto.getRandomValues(new Uint8Array(12));
          const body = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, window.fakeHost.key, plain));
          const sealed = new Uint8Array(12 + body.length);
          sealed.set(nonce);
          sealed.set(body, 12);
          window.fakeHost.ws.send(sealed);
        }
      }, plains);
    },
    // The viewer's opened messages so far, as byte arrays.
    async received() {
      const list = await page.evaluate(() => window.fakeHost.received);
      return list.map((h) => Buffer.from(h, 'hex'));
    },
    async close() {
      await page.close();
    },
  };
  return api;
}

const json = (type, obj) => Buffer.concat([Buffer.of(type), Buffer.from(JSON.stringify(obj))]).toString('hex');
export const helloHex = (w, h, stream = 2) => json(1, {
  admin: false, h, monitor: 0, monitors: [{ H: h, Primary: true, W: w, X: 0, Y: 0 }], os: 'linux',
  ...(stream ? { stream } : {}), ver: 'test', w,
});
export const stateHex = (state) => json(5, { state });
