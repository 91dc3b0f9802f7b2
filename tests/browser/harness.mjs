// Starts the real parts a helper and a user would use, on loopback: our
// relay serving the built pages, `zintra` with its simulated desktop, and
// Debian's chromium driven by playwright-core. Every process is ended by
// its id when the test file is done. The pages run under the relay's
// Content-Security-Policy: every test fails on a violation any of its pages
// reports, unless the test takes it with takeViolations().
import { after, afterEach, before } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../../web/package.json'));
const { chromium } = require('playwright-core');

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');
export const ARTIFACTS = join(ROOT, 'build/artifacts/web');
const RELAY = join(ROOT, 'build/zintra-relay');
const HOST = join(ROOT, 'build/zintra');
const CHROMIUM = process.env.ZINTRA_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Lines of a child's stdout, with waits on them.
class LineLog {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    createInterface({ input: stream }).on('line', (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w.check());
    });
  }

  // The first line from index `from` on that matches, as a RegExp match.
  wait(pattern, { from = 0, timeout = 15000 } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.lines.length; i++) {
          const match = this.lines[i].match(pattern);
          if (match) {
            clearTimeout(timer);
            resolve(match);
            return true;
          }
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w.check !== check);
        reject(new Error(`no line matching ${pattern} within ${timeout} ms; last lines:\n${this.lines.slice(-15).join('\n')}`));
      }, timeout);
      if (!check()) this.waiters.push({ check });
    });
  }

  get mark() {
    return this.lines.length;
  }
}

class Child {
  constructor(command, args, env) {
    this.proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.out = new LineLog(this.proc.stdout);
    this.err = new LineLog(this.proc.stderr);
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }

  write(line) {
    this.proc.stdin.write(`${line}\n`);
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

export async function startRelay(extra = []) {
  const child = new Child(RELAY, [
    '--listen', '127.0.0.1:0', '--pages', join(ROOT, 'web/dist'),
    '--code-lookups-per-minute', '0', '--connections-per-minute', '0', '--code-joins-per-room', '0', ...extra,
  ]);
  const [, port] = await child.out.wait(/listening on http:\/\/127\.0\.0\.1:(\d+)\//);
  return {
    child,
    port: Number(port),
    base: `http://127.0.0.1:${port}/zintra/`,
    ws: `ws://127.0.0.1:${port}/zintra/ws`,
    stop: () => child.stop(),
  };
}

export async function relayHelp() {
  const child = new Child(RELAY, ['--help']);
  await child.exited;
  return [...child.out.lines, ...child.err.lines].join('\n');
}

// `zintra` against the relay; resolves once it shows its link and code.
export async function startHost(relay, { args = [], env = {}, lang = 'C.UTF-8' } = {}) {
  const child = new Child(HOST, ['-relay', relay.ws, '-site', relay.base, ...args], {
    LC_ALL: lang, LANG: lang, ...env,
  });
  const [, link] = await child.out.wait(/^link (.+)$/);
  const [, code] = await child.out.wait(/^code (.+)$/);
  return Object.assign(child, { link, code, fragment: link.slice(link.indexOf('#') + 1) });
}

// Content-Security-Policy violations reported by any page of any browser
// opened here since the last test ended, as text.
const violations = [];

afterEach(() => {
  if (violations.length > 0) throw new Error(`Content-Security-Policy violations:\n${takeViolations().join('\n')}`);
});

// For a test that provokes a violation on purpose: the ones reported so far.
export const takeViolations = () => violations.splice(0);

// Both ways a page tells of a violation: the securitypolicyviolation event
// and chromium's console message (which also covers what the event misses).
async function watchPolicy(context) {
  await context.exposeBinding('zintraPolicyViolation', ({ page }, text) => {
    violations.push(`${page?.url()}: ${text}`);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.zintraPolicyViolation(`${e.effectiveDirective} refused ${e.blockedURI || 'inline'} at ${e.sourceFile}:${e.lineNumber}`);
    });
  });
  context.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(`${message.page()?.url()}: ${message.text()}`);
  });
}

// A fresh chromium profile per call; locale picks the pages' language.
export async function openBrowser({ locale = 'en-US', viewport = { width: 1280, height: 860 }, permissions = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'zintra-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    locale,
    viewport,
    permissions,
  });
  await watchPolicy(context);
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
}

export async function waitState(page, state, timeout = 15000) {
  await page.waitForFunction((s) => document.getElementById('state').dataset.state === s, state, { timeout });
}

// The largest difference of any colour channel between the canvas pixels of
// a rectangle (default: all of it) and an expected colour; null while the
// canvas is still empty. Computed in the page: the pixels stay there.
export async function canvasDistance(page, colour, { x = 0, y = 0, w, h } = {}) {
  return page.evaluate(({ colour, x, y, w, h }) => {
    const c = document.getElementById('screen');
    if (c.width === 0 || c.height === 0) return null;
    const width = w ?? c.width;
    const height = h ?? c.height;
    const copy = document.createElement('canvas');
    copy.width = width;
    copy.height = height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(c, x, y, width, height, 0, 0, width, height);
    const data = ctx.getImageData(0, 0, width, height).data;
    let worst = 0;
    for (let i = 0; i < data.length; i += 4) {
      for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(data[i + k] - colour[k]));
    }
    return worst;
  }, { colour, x, y, w, h });
}

// Waits until the canvas shows one colour within the tolerance.
export async function canvasShows(page, hex, tolerance, region) {
  const colour = hexColour(hex);
  let last = null;
  await eventually(async () => {
    last = await canvasDistance(page, colour, region);
    return last !== null && last <= tolerance;
  }, { what: `canvas showing ${hex} within ${tolerance}`, every: 100 });
}

export const hexColour = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));

// Polls fn until it returns a truthy value.
export async function eventually(fn, { timeout = 15000, every = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`${what} not met within ${timeout} ms (last: ${JSON.stringify(last)})`);
}

// A relay and a browser for every test of a file: started before the first,
// ended after the last. The returned object holds them once started.
export function relayAndBrowser(browserOptions) {
  const shared = { relay: undefined, browser: undefined };
  before(async () => {
    shared.relay = await startRelay();
    shared.browser = await openBrowser(browserOptions);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.relay?.stop();
  });
  return shared;
}
