// A small W3C WebDriver client for WebKitWebDriver, and the sandbox every
// end-to-end test runs in: its own HOME and XDG folders, and every process
// it starts ended by process id.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program's own page origin.
export const OWN_ORIGIN = 'corvella-app://localhost/';

// Ends the run as skipped (77) where the desktop suites cannot run.
export function requireDesktopE2e() {
  if (!process.env.DISPLAY) {
    console.log('e2e: no display (run under xvfb-run); skipped');
    process.exit(77);
  }
  try {
    execFileSync('sh', ['-c', 'command -v WebKitWebDriver'], { stdio: 'ignore' });
  } catch {
    console.log('e2e: WebKitWebDriver missing (Debian package webkit2gtk-driver); skipped');
    process.exit(77);
  }
}

// Collects every event of `names` the page receives in window.__e2eEvents.
export async function collectEvents(session, ...names) {
  // The page installs its own event entry whenever it registers a
  // listener; keep ours in front of whatever it installs, so its later
  // registrations cannot take our events away.
  await session.run(`
    if (!window.__e2eHooked) {
      window.__e2eHooked = true;
      let page = window.__corvellaEvent;
      const ours = (handler, record) => {
        if (handler === 424242) (window.__e2eEvents ||= []).push(record);
        else if (page) page(handler, record);
      };
      Object.defineProperty(window, '__corvellaEvent', {
        configurable: true,
        get: () => ours,
        set: (fn) => { if (fn !== ours) page = fn; },
      });
    }`);
  for (const event of names) {
    const r = await session.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 424242 });
    if (!(r.ok && typeof r.v === 'number')) throw new Error(`listen ${event}: ${JSON.stringify(r)}`);
  }
}

export async function eventsNamed(session, name) {
  return (await session.run(`return (window.__e2eEvents || []).filter((e) => e.event === arguments[0]);`, name)) ?? [];
}

/** WebDriver key values of the keys the tests press. */
export const KEY = { ctrl: '\uE009', shift: '\uE008', alt: '\uE00A', enter: '\uE007', escape: '\uE00C' };

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Polls `probe` until it answers a truthy value or `ms` pass. */
export async function waitFor(what, probe, ms = 20000, every = 100) {
  const until = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(every);
  }
}

// Every process below `pid`, found through /proc, deepest last.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone already
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export class Sandbox {
  constructor(name) {
    this.root = mkdtempSync(join(tmpdir(), `corvella-e2e-${name}-`));
    const dir = (d) => {
      const p = join(this.root, d);
      mkdirSync(p, { recursive: true });
      return p;
    };
    this.env = {
      ...process.env,
      HOME: dir('home'),
      XDG_RUNTIME_DIR: dir('run'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'),
      NO_AT_BRIDGE: '1',
    };
    chmodSync(this.env.XDG_RUNTIME_DIR, 0o700);
    this.pids = [];
  }

  spawn(cmd, args, opts = {}) {
    const child = spawn(cmd, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    child.output = '';
    child.stdout.on('data', (d) => (child.output += d));
    child.stderr.on('data', (d) => (child.output += d));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    this.pids.push(child.pid);
    return child;
  }

  /** Processes below this sandbox's own whose name (comm, 15 characters at most) starts with `name`. */
  running(name) {
    const out = [];
    for (const pid of this.pids)
      for (const d of descendants(pid)) {
        try {
          if (readFileSync(`/proc/${d}/comm`, 'utf8').trim().startsWith(name.slice(0, 15))) out.push(d);
        } catch {
          // ended meanwhile
        }
      }
    return out;
  }

  async dispose() {
    // Ends what this sandbox started, and what those started, by pid.
    const all = [];
    for (const pid of this.pids) all.push(pid, ...descendants(pid));
    for (const pid of all.reverse()) if (alive(pid)) try { process.kill(pid, 'SIGTERM'); } catch {}
    await sleep(300);
    for (const pid of all) if (alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch {}
    rmSync(this.root, { recursive: true, force: true });
  }
}

export class Driver {
  static async start(sandbox) {
    const port = await freePort();
    const proc = sandbox.spawn('WebKitWebDriver', [`--port=${port}`]);
    const d = new Driver(`http://127.0.0.1:${port}`, proc);
    await waitFor('WebKitWebDriver', async () => (await d.request('GET', '/status')).value?.ready);
    return d;
  }

  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json;
  }

  async newSession(binary, args) {
    const caps = { 'webkitgtk:browserOptions': { binary, args } };
    const r = await this.request('POST', '/session', { capabilities: { alwaysMatch: caps } });
    return new Session(this, r.value.sessionId);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  async url() {
    return (await this.req('GET', '/url')).value;
  }
  async run(script, ...args) {
    return (await this.req('POST', '/execute/sync', { script, args })).value;
  }
  /** Runs an async page function `fn(...args)` and answers its result. */
  async call(fnSource, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fnSource})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e) }));`;
    return (await this.req('POST', '/execute/async', { script, args })).value;
  }
  /** One call over the page bridge: {ok, v} or {ok:false, e}. */
  invoke(cmd, args = {}) {
    return this.call(
      `async (cmd, args) => { const r = JSON.parse(await window.webkit.messageHandlers.corvella.postMessage(JSON.stringify({ cmd, args }))); if (!r.ok) throw r.error; return r.value; }`,
      cmd,
      args,
    );
  }
  /** One op of the program's test channel. */
  test(op, args = {}) {
    return this.call(
      `async (cmd, args) => { const r = JSON.parse(await window.webkit.messageHandlers.corvellaTest.postMessage(JSON.stringify({ cmd, args }))); if (!r.ok) throw r.error; return r.value; }`,
      op,
      args,
    );
  }
  /** Presses keys as a user would: each entry is a key value, held modifiers first. */
  async keys(...chords) {
    const actions = [];
    for (const chord of chords) {
      const parts = Array.isArray(chord) ? chord : [chord];
      for (const k of parts) actions.push({ type: 'keyDown', value: k });
      for (const k of [...parts].reverse()) actions.push({ type: 'keyUp', value: k });
    }
    await this.req('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.req('DELETE', '/actions');
  }
  /** Types text into whatever has the focus (a newline presses Enter). */
  async type(text) {
    await this.keys(...[...text].map((c) => (c === '\n' ? KEY.enter : c)));
  }
  async screenshot() {
    return Buffer.from((await this.req('GET', '/screenshot')).value, 'base64');
  }
  async close() {
    try {
      await this.req('DELETE', '');
    } catch {
      // the program may have ended already
    }
  }
}
