// The helper page: keeps the helper's channel and shows help requests.
import { pageWords } from '../common/i18n.js';
import { applyWords } from '../viewer/view.js';
import { base64urlEncode } from '../common/bytes.js';
import { relaySocketUrl } from '../common/relay.js';
import { createChannel, channelText, downloadPath, loadChannel, saveChannel, openSealed } from './channel.js';
import { decodeRequest, groupCode, repeatOf } from './requests.js';
import { joinLink } from './join_link.js';
import { announce, beep, unlockSound } from './alerts.js';
import { programAvailable } from './download.js';

const RECONNECT_MS = [1000, 2000, 5000, 10000];
// Requests coming in a burst (those kept while the page was closed) make one alert.
const ALERT_GAP_MS = 3000;

const $ = (id) => document.getElementById(id);
const words = pageWords().help;
applyWords(words);

const el = {
  create: $('create'), box: $('channel-box'), channel: $('channel'), download: $('download'),
  downloadNote: $('download-note'), problem: $('problem'), requests: $('requests'), none: $('none'),
  linkState: $('link-state'), notify: $('notify'),
};
const seen = new Set();
// The shown requests, newest first: { request, item }.
const entries = [];
let lastAlert = -Infinity;
const timeFormat = new Intl.DateTimeFormat(document.documentElement.lang, { dateStyle: 'medium', timeStyle: 'medium' });

function problem(text) {
  el.problem.textContent = text;
  el.problem.hidden = false;
}

async function offerDownload(channel) {
  const path = downloadPath(channel);
  const available = await programAvailable(path);
  if (available) {
    // The relay stamps the program with the helper's name (?name= on this page).
    const name = new URLSearchParams(location.search).get('name');
    el.download.href = name ? `${path}?helper=${encodeURIComponent(name)}` : path;
    el.download.download = path.slice(path.lastIndexOf('/') + 1);
    el.download.hidden = false;
    el.downloadNote.textContent = words.downloadHint;
  } else {
    el.download.hidden = true;
    el.download.removeAttribute('href');
    el.downloadNote.textContent = words.noDownload;
  }
}

function row(label, value) {
  const dt = document.createElement('dt');
  dt.textContent = label;
  const dd = document.createElement('dd');
  dd.textContent = value;
  return [dt, dd];
}

function paragraph(className, text) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

// Everything a request says is the sender's word: it is shown as a claim,
// and Join is offered only for a link to this site's own viewer.
function requestItem(request) {
  const item = document.createElement('li');
  item.className = 'request';
  item.dataset.computer = request.pc;
  item.dataset.user = request.user;
  item.dataset.time = String(request.ts);
  item.append(paragraph('claim', words.claim(request.pc, request.user)));
  const details = document.createElement('dl');
  details.append(...row(words.time, timeFormat.format(new Date(request.ts * 1000))));
  if (request.code) details.append(...row(words.code, groupCode(request.code)));
  item.append(details);
  const link = joinLink(request.link, location.origin);
  if (link.href !== undefined) {
    const join = document.createElement('a');
    join.className = 'join button primary';
    join.href = link.href;
    join.target = '_blank';
    join.rel = 'noopener noreferrer';
    join.textContent = words.joinButton;
    item.append(join);
  } else {
    const why = words.noJoin[link.refused];
    item.append(paragraph('note no-join', typeof why === 'function' ? why(link.site) : why));
  }
  item.append(paragraph('note claim-note', words.claimNote));
  return item;
}

// A request repeated by the same computer and user shortly after shows as
// one entry with the newest time, link and code.
function showRequest(request) {
  const repeated = repeatOf(entries.map((e) => e.request), request);
  if (repeated !== null) {
    const entry = entries.find((e) => e.request === repeated);
    if (request.ts < repeated.ts) return;
    entry.item.remove();
    entries.splice(entries.indexOf(entry), 1);
  }
  const item = requestItem(request);
  // Newest first.
  const at = entries.findIndex((other) => other.request.ts <= request.ts);
  const index = at < 0 ? entries.length : at;
  el.requests.insertBefore(item, entries[index]?.item ?? null);
  entries.splice(index, 0, { request, item });
  el.none.hidden = true;
  alertHelper(request);
}

function alertHelper(request) {
  const now = performance.now();
  if (now - lastAlert < ALERT_GAP_MS) return;
  lastAlert = now;
  announce(words.newRequest, words.newRequestBody(request.pc, request.user));
  beep();
}

function offerNotifications() {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  el.notify.hidden = false;
  el.notify.addEventListener('click', async () => {
    unlockSound();
    try {
      await Notification.requestPermission();
    } finally {
      el.notify.hidden = Notification.permission !== 'default';
    }
  });
}

async function received(channel, data) {
  const bytes = new Uint8Array(data);
  const id = base64urlEncode(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
  if (seen.has(id)) return;
  seen.add(id);
  const plain = await openSealed(channel.privateKey, bytes);
  const request = plain && decodeRequest(plain);
  if (request) showRequest(request);
}

function listen(channel, attempt = 0) {
  const ws = new WebSocket(relaySocketUrl(location, `role=helper&ch=${channel.id}`));
  ws.binaryType = 'arraybuffer';
  let queue = Promise.resolve();
  ws.onopen = () => {
    attempt = 0;
    el.linkState.textContent = words.online;
  };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') queue = queue.then(() => received(channel, e.data)).catch(() => {});
  };
  ws.onclose = () => {
    el.linkState.textContent = words.offline;
    setTimeout(() => listen(channel, attempt + 1), RECONNECT_MS[Math.min(attempt, RECONNECT_MS.length - 1)]);
  };
}

function showChannel(channel) {
  el.create.hidden = true;
  el.box.hidden = false;
  el.channel.value = channelText(channel);
  offerDownload(channel);
  offerNotifications();
  listen(channel);
}

async function start() {
  if (!globalThis.crypto?.subtle || !globalThis.indexedDB) {
    problem(words.unsupported);
    return;
  }
  let channel = null;
  try {
    channel = await loadChannel();
  } catch {
    channel = null;
  }
  if (channel) {
    showChannel(channel);
    return;
  }
  el.create.hidden = false;
  el.linkState.textContent = '';
  el.create.addEventListener('click', async () => {
    el.create.disabled = true;
    unlockSound();
    try {
      const made = await createChannel();
      await saveChannel(made);
      showChannel(made);
    } catch {
      problem(words.unsupported);
      el.create.disabled = false;
    }
  });
  el.create.focus();
}

// Sound may play only after the helper has touched the page once.
document.addEventListener('pointerdown', () => unlockSound(), { once: true });
start();
