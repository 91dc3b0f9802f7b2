// A host that speaks whatever a test tells it, through the real relay: it
// runs in a browser tab of the relay's origin (WebSocket and WebCrypto are
// there), binds a room and seals messages with the link key, or the
// pairing's own key once the viewer asked for one, as `zintra` does. The test passes plaintexts as hex and reads back what the viewer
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
    // sent: every sealed message as it went out (hex), for replaying.
    const host = { received: [], controls: [], sent: [], key };
    window.fakeHost = host;
    host.ws = new WebSocket(url);
    host.ws.binaryType = 'arraybuffer';
    host.ws.onmessage = async (e) => {
      if (typeof e.data === 'string') {
        host.controls.push(e.data);
        if (JSON.parse(e.data).T === 'peer') host.key = key; // a new pairing starts under the link key
        return;
      }
      const bytes = new Uint8Array(e.data);
      let plain;
      try {
        plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, host.key, bytes.subarray(12)));
      } catch {
        return; // not sealed with the current key
      }
      if (plain[0] === 10) await bind(JSON.parse(new TextDecoder().decode(plain.subarray(1))).Bind);
      host.received.push(toHex(plain));
    };
    // As `zintra` does: a hello asking for binding gets `bound` under the
    // link key, and the pairing's own key from then on.
    const bind = async (b64) => {
      if (typeof b64 !== 'string' || host.key !== key) return;
      const viewerNonce = Uint8Array.from(atob(b64.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
      if (viewerNonce.length !== 32) return;
      const hostNonce = crypto.getRandomValues(new Uint8Array(32));
      const bound = new Uint8Array(65);
      bound[0] = 22;
      bound.set(viewerNonce, 1);
      bound.set(hostNonce, 33);
      const nonce = crypto.getRandomValues(new Uint8Array(12));
      const body = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, key, bound));
      host.ws.send(new Uint8Array([...nonce, ...body]));
      host.sent.push(toHex(new Uint8Array([...nonce, ...body])));
      const salt = new Uint8Array([...viewerNonce, ...hostNonce]);
      const ikm = await crypto.subtle.importKey('raw', raw, 'HKDF', false, ['deriveBits']);
      const info = new TextEncoder().encode('zintra pairing key v1');
      const bits = await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info }, ikm, 128);
      host.key = await crypto.subtle.importKey('raw', bits, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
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
          window.fakeHost.sent.push(Array.from(sealed, (v) => v.toString(16).padStart(2, '0')).join(''));
        }
      }, plains);
    },
    // Everything sealed so far, as it went out (hex).
    async sent() {
      return page.evaluate(() => window.fakeHost.sent.slice());
    },
    // Sends recorded messages again, byte for byte, as a relay could.
    async replay(list) {
      await page.evaluate((hexes) => {
        for (const h of hexes) window.fakeHost.ws.send(Uint8Array.from(h.match(/../g).map((b) => parseInt(b, 16))));
      }, list);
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
