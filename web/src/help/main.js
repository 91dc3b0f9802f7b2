// The helper page: keeps the helper's channel and shows help requests.
import { pageWords } from '../common/i18n.js';
import { applyWords } from '../viewer/view.js';
import { base64urlEncode } from '../common/bytes.js';
import { relaySocketUrl } from '../common/relay.js';
import { createChannel, channelText, downloadPath, loadChannel, saveChannel, openSealed } from './channel.js';
import { decodeRequest, safeLink, groupCode } from './requests.js';

const RECONNECT_MS = [1000, 2000, 5000, 10000];

const $ = (id) => document.getElementById(id);
const words = pageWords().help;
applyWords(words);

const el = {
  create: $('create'), box: $('channel-box'), channel: $('channel'), download: $('download'),
  downloadNote: $('download-note'), problem: $('problem'), requests: $('requests'), none: $('none'),
  linkState: $('link-state'),
};
const seen = new Set();
const timeFormat = new Intl.DateTimeFormat(document.documentElement.lang, { dateStyle: 'medium', timeStyle: 'medium' });

function problem(text) {
  el.problem.textContent = text;
  el.problem.hidden = false;
}

async function offerDownload(channel) {
  const path = downloadPath(channel);
  const controller = new AbortController();
  let available = false;
  try {
    const response = await fetch(path, { method: 'HEAD', signal: controller.signal, cache: 'no-store' });
    available = response.ok;
    controller.abort();
  } catch {
    available = false;
  }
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

function showRequest(request) {
  const item = document.createElement('li');
  item.className = 'request';
  item.dataset.computer = request.pc;
  item.dataset.user = request.user;
  item.dataset.time = String(request.ts);
  const details = document.createElement('dl');
  details.append(
    ...row(words.computer, request.pc),
    ...row(words.user, request.user),
    ...row(words.time, timeFormat.format(new Date(request.ts * 1000))),
  );
  if (request.code) details.append(...row(words.code, groupCode(request.code)));
  item.append(details);
  const href = safeLink(request.link);
  if (href !== null) {
    const join = document.createElement('a');
    join.className = 'join button primary';
    join.href = href;
    join.target = '_blank';
    join.rel = 'noopener noreferrer';
    join.textContent = words.joinButton;
    item.append(join);
  }
  // Newest first.
  const later = [...el.requests.children].find((other) => Number(other.dataset.time) <= request.ts);
  el.requests.insertBefore(item, later ?? null);
  el.none.hidden = true;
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

start();
