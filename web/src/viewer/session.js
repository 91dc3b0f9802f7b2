// One attempt to reach a host through the relay: pairing (by link or by
// code), the consent request and the sealed session. Knows nothing of the
// page; it reports states and hands opened host messages to its owner.
import { concat } from '../common/bytes.js';
import { PAIRING_NONCE, SessionCipher, pairingKey } from '../common/cipher.js';
import * as spake2 from '../common/spake2.js';
import * as m from '../common/messages.js';

// Close statuses of the relay and what they mean for the page.
const CLOSE_STATES = {
  4404: ['wrong-code', null],
  4409: ['error', 'busy'],
  4001: ['error', 'replaced'],
  4429: ['error', 'limit'],
  4503: ['error', 'full'],
  4400: ['error', 'link'],
  4408: ['gone', 'final'],
};

export class ViewerSession {
  // options: { url, linkKey (16 bytes) or digits, name, h264, onState(state, detail), onMessage(msg), WebSocketImpl }
  constructor(options) {
    this.o = options;
    this.mode = options.linkKey ? 'link' : 'code';
    this.state = 'connecting';
    this.cipher = null;
    // The pairing: the key it started with, the page's nonce asking for a
    // key of its own, and whether the host has answered with its nonce.
    this.startKey = null;
    this.bindNonce = null;
    this.bound = false;
    this.pake = null;
    this.room = '';
    this.closing = false;
    this.retrySeconds = 0; // after a denial: when the page may ask again
    this.queue = Promise.resolve();
    this.sendChain = Promise.resolve();
  }

  start() {
    const Impl = this.o.WebSocketImpl ?? WebSocket;
    this.setState('connecting');
    const ws = new Impl(this.o.url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.opened = false;
    ws.onopen = () => {
      this.opened = true;
    };
    ws.onmessage = (e) => {
      // One message at a time, in order: opening is asynchronous.
      this.queue = this.queue.then(() => this.receive(e.data)).catch(() => {});
    };
    ws.onclose = (e) => this.closed(e.code);
  }

  setState(state, detail = null) {
    this.state = state;
    this.o.onState(state, detail);
  }

  get live() {
    return this.ws && this.ws.readyState === 1;
  }

  // Seals and sends; messages leave in the order of the calls, since
  // sealing is asynchronous.
  send(plain) {
    const cipher = this.cipher;
    const sent = this.sendChain.then(async () => {
      if (!cipher || !this.live || cipher !== this.cipher) return false;
      const sealed = await cipher.seal(plain);
      if (!this.live) return false;
      this.ws.send(sealed);
      return true;
    });
    this.sendChain = sent.catch(() => false);
    return sent;
  }

  // The helper leaves: bye to the host (when keyed) and the connection
  // closes. The bye is sealed in advance, so that it also leaves with a
  // closing tab, where nothing asynchronous finishes. The page leaves with
  // an error state when the host's picture stream broke.
  leave(state = 'ended', detail = 'self') {
    if (this.closing) return;
    if (this.cipher && this.preparedBye && this.live) this.ws.send(this.preparedBye);
    this.finish(state, detail);
  }

  async useCipher(cipher) {
    this.cipher = cipher;
    this.preparedBye = await cipher.seal(m.bye());
  }

  finish(state, detail) {
    this.closing = true;
    this.cipher = null;
    this.preparedBye = null;
    try {
      this.ws?.close(1000);
    } catch {
      // already closed
    }
    this.setState(state, detail);
  }

  closed(code) {
    if (this.closing) return;
    this.closing = true;
    this.cipher = null;
    const mapped = CLOSE_STATES[code];
    if (mapped) this.setState(mapped[0], mapped[1]);
    else if (!this.opened) this.setState('error', 'relay');
    else if (this.state === 'gone') this.setState('gone', 'final');
    else this.setState('error', 'lost');
  }

  async receive(data) {
    if (this.closing) return;
    if (typeof data === 'string') return this.control(data);
    const bytes = new Uint8Array(data);
    if (bytes.length === 0) return;
    // A sealed message's nonce may begin with a pairing type byte: whatever
    // opens is sealed.
    const plain = this.cipher ? await this.cipher.open(bytes) : null;
    if (plain !== null) return this.sealed(plain);
    if (this.mode === 'code') await this.pairing(bytes);
  }

  // Returns a promise when the message starts asynchronous work, so that
  // the next message waits for it.
  control(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    switch (msg.T) {
      case 'joined':
        this.room = typeof msg.Room === 'string' ? msg.Room : '';
        if (msg.Host) return this.hostThere();
        this.setState('no-host');
        break;
      case 'host':
        return this.hostThere();
      case 'gone':
        if (this.mode === 'code') this.cipher = null;
        // Whatever the ended pairing sealed stays closed from now on.
        this.bindNonce = null;
        this.bound = false;
        this.pake = null;
        this.setState('gone');
        break;
      default:
        break;
    }
    return undefined;
  }

  // A host is bound to the room and knows about this viewer.
  async hostThere() {
    if (this.mode === 'link') {
      this.startKey = this.o.linkKey;
      await this.useCipher(await SessionCipher.fromRaw(this.o.linkKey));
      await this.askConsent();
    } else {
      this.cipher = null;
      this.setState('pairing');
    }
  }

  // The hello carries a fresh nonce: the host answers with its own, and
  // both derive the key of this pairing, under which nothing recorded in
  // another pairing opens.
  async askConsent() {
    this.setState('asking');
    this.bound = false;
    this.bindNonce = crypto.getRandomValues(new Uint8Array(PAIRING_NONCE));
    await this.send(m.viewHello(this.o.name, this.o.h264, this.bindNonce));
  }

  // Until the host's `bound` answers this page's nonce, nothing else sealed
  // under the starting key counts: it may be a recording of another pairing.
  async bind(plain) {
    const nonce = this.bindNonce;
    if (nonce === null || plain[0] !== m.T.bound || plain.length !== 1 + 2 * PAIRING_NONCE) return;
    if (!plain.subarray(1, 1 + PAIRING_NONCE).every((b, i) => b === nonce[i])) return;
    const raw = await pairingKey(this.startKey, nonce, plain.subarray(1 + PAIRING_NONCE));
    if (this.closing || this.bindNonce !== nonce) return;
    this.bound = true;
    await this.useCipher(await SessionCipher.fromRaw(raw));
  }

  async pairing(bytes) {
    if (bytes[0] === m.PAKE_A && bytes.length === 66) {
      this.setState('pairing');
      const { state, message } = await spake2.start(this.room, this.o.digits);
      const keys = await spake2.finish(state, bytes.subarray(1));
      if (keys === null) return;
      this.pake = keys;
      if (this.live) this.ws.send(concat([m.PAKE_B], message, keys.own));
    } else if (bytes[0] === m.PAKE_CONFIRM && bytes.length === 33) {
      const keys = this.pake;
      this.pake = null;
      if (keys === null) return;
      if (!spake2.confirmationMatches(keys.expected, bytes.subarray(1))) {
        this.finish('wrong-code', null);
        return;
      }
      this.startKey = keys.key;
      await this.useCipher(await SessionCipher.fromRaw(keys.key));
      await this.askConsent();
    } else if (bytes[0] === m.PAKE_FAIL && bytes.length === 1) {
      this.pake = null;
      this.finish('wrong-code', null);
    }
  }

  sealed(plain) {
    if (!this.bound) return this.bind(plain);
    const msg = m.decodeHostMessage(plain);
    if (msg === null) return;
    if (msg.type === m.T.state) {
      if (msg.state === 'accepted') this.setState('active');
      else if (msg.state === 'denied') {
        // The host asks nobody for this invitation for a while after a refusal.
        this.retrySeconds = msg.retry;
        this.finish('declined', msg.retry > 0 ? 'wait' : null);
      }
      else if (msg.state === 'stopped') this.finish('ended', 'host');
      return;
    }
    this.o.onMessage(msg);
  }
}
