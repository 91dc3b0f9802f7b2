// Tells the helper that a request came: a system notification when the
// browser permits one (else the page's title flashes), and a short beep.

const FLASH_MS = 1000;
const FLASH_TIMES = 60;

// Returns how the helper was told: 'notification' or 'title'.
// timers: { setTimer, clearTimer } for the title's flashing.
export function announce(title, body, { doc = document, NotificationImpl = globalThis.Notification, timers } = {}) {
  if (NotificationImpl?.permission === 'granted') {
    try {
      // The tag makes a burst of requests one notification, not a pile.
      new NotificationImpl(title, { body, tag: 'zintra-request' });
      return 'notification';
    } catch {
      // Some mobile browsers only notify from a service worker.
    }
  }
  flashTitle(doc, title, timers);
  return 'title';
}

let flashing = null;

// Alternates the tab's title with `text` until the page is looked at (or
// for a minute at most).
export function flashTitle(doc, text, { setTimer = setInterval, clearTimer = clearInterval } = {}) {
  if (flashing) return;
  const original = doc.title;
  let flips = 0;
  const stop = () => {
    clearTimer(flashing);
    flashing = null;
    doc.title = original;
    doc.removeEventListener('visibilitychange', onVisible);
  };
  const onVisible = () => {
    if (!doc.hidden && doc.hasFocus?.() !== false) stop();
  };
  flashing = setTimer(() => {
    flips += 1;
    if (flips >= FLASH_TIMES || (!doc.hidden && doc.hasFocus?.())) {
      stop();
      return;
    }
    doc.title = doc.title === original ? `(!) ${text}` : original;
  }, FLASH_MS);
  doc.addEventListener('visibilitychange', onVisible);
  doc.title = `(!) ${text}`;
}

let audio = null;

function audioContext(AudioContextImpl) {
  if (!AudioContextImpl) return null;
  audio ??= new AudioContextImpl();
  if (audio.state === 'suspended') audio.resume?.().catch(() => {});
  return audio;
}

// Browsers start sound only after a gesture on the page: a click calls this
// so that later beeps can play.
export function unlockSound(AudioContextImpl = globalThis.AudioContext) {
  try {
    audioContext(AudioContextImpl);
  } catch {
    // no sound here
  }
}

// A short two-tone beep made with WebAudio; false when there is no sound.
export function beep(AudioContextImpl = globalThis.AudioContext) {
  try {
    const ctx = audioContext(AudioContextImpl);
    if (ctx === null) return false;
    const t = ctx.currentTime;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.2, t + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.3);
    gain.connect(ctx.destination);
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(880, t);
    osc.frequency.setValueAtTime(1175, t + 0.12);
    osc.connect(gain);
    osc.start(t);
    osc.stop(t + 0.32);
    return true;
  } catch {
    return false;
  }
}
