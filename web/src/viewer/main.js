// The viewer page: joins a host by link or code, shows its screen and
// passes the helper's input on.
import { pageWords } from '../common/i18n.js';
import { parseFragment, parseCode } from '../common/identity.js';
import * as m from '../common/messages.js';
import { ViewerSession } from './session.js';
import { relaySocketUrl } from '../common/relay.js';
import { Screen, canDecodeH264 } from './screen.js';
import { CanvasInput } from './input.js';
import { StageView } from './fit.js';
import { drawPointer } from './pointer.js';
import { HostPointer } from './stream2_pointer.js';
import { applyWords, monitorLabel, adminNote } from './view.js';

const NAME_KEY = 'zintra.helperName';
const JOINABLE = new Set(['enter', 'wrong-code', 'declined', 'ended', 'gone', 'error']);
const CONNECTED = new Set(['connecting', 'no-host', 'pairing', 'asking', 'active', 'gone']);

const $ = (id) => document.getElementById(id);
const words = pageWords();
applyWords(words);

const el = {
  state: $('state'), name: $('name'), code: $('code'), codeRow: $('code-row'), join: $('join'), leave: $('leave'),
  monitor: $('monitor'), text: $('text'), sendText: $('send-text'), clipboard: $('clipboard'),
  sendClipboard: $('send-clipboard'), clipNote: $('clipboard-note'), screen: $('screen'), cursor: $('cursor'),
  fullscreen: $('fullscreen'), session: $('session'), stage: $('stage'), admin: $('admin-note'),
  fit: $('fit'), zoomIn: $('zoom-in'), zoomOut: $('zoom-out'),
};

const readFragment = () => (location.hash.length > 1 ? parseFragment(location.hash) : null);
let fragment = readFragment();
let linkKey = fragment && !fragment.error ? fragment.key : null;
const h264 = canDecodeH264();
let session = null;
// joinedAt: Join pressed; activeAt: the host's user accepted (performance.now()).
const timing = { joinedAt: 0, activeAt: 0 };
const hostPointer = new HostPointer(el.screen);

// Exposed for the measurement of the time from opening to the first picture.
window.zintraTiming = timing;

// After a denial the host asks nobody for a while: Join waits for it.
let retryTimer = null;
function countDownToRetry(seconds) {
  clearInterval(retryTimer);
  const until = performance.now() + seconds * 1000;
  const tick = () => {
    const left = Math.ceil((until - performance.now()) / 1000);
    if (left > 0) {
      el.state.textContent = words.states.declined_wait(left);
      el.state.dataset.retry = String(left);
      return;
    }
    clearInterval(retryTimer);
    show('declined');
  };
  retryTimer = setInterval(tick, 250);
  tick();
  el.join.disabled = true;
}

function show(state, detail) {
  clearInterval(retryTimer);
  delete el.state.dataset.retry;
  const stateKey = state === 'enter' && linkKey ? 'enter-link' : detail ? `${state}_${detail}` : state;
  el.state.dataset.state = state;
  const text = words.states[stateKey];
  el.state.textContent = typeof text === 'string' ? text : words.states[state];
  el.state.className = `state state-${state}`;
  el.join.disabled = !JOINABLE.has(state);
  el.leave.disabled = !CONNECTED.has(state);
  document.body.dataset.session = state === 'active' ? 'on' : 'off';
  if (state !== 'active') el.cursor.hidden = true;
  if (state !== 'active') hostPointer.hide();
}

function sendPlain(plain) {
  return session && session.state === 'active' ? session.send(plain) : Promise.resolve(false);
}

const screen = new Screen(el.screen, {
  onAck: (seq) => session?.send(m.ack(seq)),
  onHello: (hello) => {
    el.monitor.replaceChildren(
      ...hello.monitors.map((mon, i) => {
        const option = new Option(monitorLabel(words, mon, i), String(i));
        option.selected = i === hello.monitor;
        return option;
      }),
    );
    el.monitor.disabled = hello.monitors.length < 2;
    el.admin.textContent = adminNote(words, hello);
  },
  onCursor: (x, y) => {
    if (hostPointer.place(x, y)) {
      el.cursor.hidden = true;
      return;
    }
    const outside = x === 0xffff || y === 0xffff;
    el.cursor.hidden = outside;
    if (!outside) {
      el.cursor.style.left = `${((x + 0.5) / el.screen.width) * 100}%`;
      el.cursor.style.top = `${((y + 0.5) / el.screen.height) * 100}%`;
    }
  },
  onFrame: () => input.frameArrived(),
  onCursorShape: (shape) => hostPointer.setShape(shape),
  onFault: () => session?.leave('error', 'stream'),
});
window.zintraScreen = screen;

drawPointer(el.cursor);

const input = new CanvasInput(el.screen, {
  send: sendPlain,
  enabled: () => session?.state === 'active',
  onPaste: (text) => sendClipboardText(text),
  inGesture: () => view.inGesture,
});

const view = new StageView(el.stage, el.screen.parentElement, el.screen, {
  onGestureStart: () => input.cancelTouch(),
  onChange: (v) => {
    el.fit.textContent = v.fitted ? words.actualSize : words.fit;
    el.fit.title = v.fitted ? words.actualSizeHint : words.fitHint;
    el.fit.setAttribute('aria-pressed', String(v.fitted));
  },
});

async function sendClipboardText(text) {
  if (!text) return;
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > m.MAX_CLIPBOARD_BYTES) return;
  await sendPlain(m.clipboard(text));
}

async function hostClipboard(text) {
  el.clipboard.value = text;
  try {
    await navigator.clipboard.writeText(text);
    el.clipNote.textContent = words.clipboardCopied;
  } catch {
    el.clipNote.textContent = words.clipboardManual;
  }
}

async function join() {
  const name = el.name.value.trim();
  if (!name) {
    show('error', 'name');
    el.name.focus();
    return;
  }
  localStorage.setItem(NAME_KEY, name);
  let query;
  let digits = null;
  if (linkKey) {
    query = `role=viewer&room=${encodeURIComponent(fragment.room)}`;
  } else {
    const code = parseCode(el.code.value);
    if (code === null) {
      show('error', 'code');
      el.code.focus();
      return;
    }
    query = `role=viewer&code=${encodeURIComponent(code.shortCode)}`;
    digits = code.digits;
  }
  if (!globalThis.crypto?.subtle) {
    show('error', 'insecure');
    return;
  }
  // A new attempt always starts on a new connection; the old one falls silent.
  const previous = session;
  session = null;
  previous?.finish('ended', 'self');
  timing.joinedAt = performance.now();
  timing.activeAt = 0;
  screen.firstPicture = null;
  const s = new ViewerSession({
    url: relaySocketUrl(location, query),
    linkKey,
    digits,
    name,
    h264: await h264,
    onState: (state, detail) => {
      if (s !== session) return;
      show(state, detail);
      if (state === 'declined' && detail === 'wait') countDownToRetry(s.retrySeconds);
      if (state === 'active') {
        timing.activeAt = performance.now();
        el.screen.focus({ preventScroll: true });
      }
    },
    onMessage: (msg) => {
      if (msg.type === m.T.clipboard) hostClipboard(msg.text);
      else screen.handle(msg);
    },
  });
  session = s;
  s.start();
}

el.join.addEventListener('click', join);
for (const field of [el.name, el.code]) {
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !el.join.disabled) join();
  });
}
el.leave.addEventListener('click', () => session?.leave());
el.monitor.addEventListener('change', () => sendPlain(m.selectMonitor(Number(el.monitor.value))));
el.sendText.addEventListener('click', async () => {
  const text = el.text.value;
  if (!text) return;
  for (const plain of m.textMessages(text)) await sendPlain(plain);
  el.text.value = '';
});
el.text.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') el.sendText.click();
});
el.sendClipboard.addEventListener('click', async () => {
  try {
    const text = await navigator.clipboard.readText();
    await sendClipboardText(text);
    el.clipNote.textContent = '';
  } catch {
    el.clipNote.textContent = words.clipboardDenied;
  }
});
el.fullscreen.addEventListener('click', () => {
  el.stage.requestFullscreen?.().then(() => el.screen.focus({ preventScroll: true })).catch(() => {});
});
el.fit.addEventListener('click', () => (view.fitted ? view.oneToOne() : view.fit()));
el.zoomIn.addEventListener('click', () => view.zoomIn());
el.zoomOut.addEventListener('click', () => view.zoomOut());
// A new invitation link in the address bar of an open page: leave the
// current session (the host hears bye) and join the new one.
window.addEventListener('hashchange', () => {
  const next = readFragment();
  if (next === null) return;
  fragment = next;
  linkKey = next.error ? null : next.key;
  el.codeRow.hidden = linkKey !== null;
  const previous = session;
  session = null;
  previous?.leave();
  if (next.error) show('error', 'link');
  else if (el.name.value.trim()) join();
  else {
    show('enter');
    el.name.focus();
  }
});
window.addEventListener('pagehide', () => {
  session?.leave();
});

el.name.value = localStorage.getItem(NAME_KEY) ?? '';
el.codeRow.hidden = linkKey !== null;
if (fragment?.error) show('error', 'link');
else show('enter');
(el.name.value && linkKey ? el.join : el.name.value ? el.code : el.name).focus();
