// A small W3C WebDriver client for WebKitWebDriver, and the sandbox every
// end-to-end test runs in: its own HOME and XDG folders, a private home in
// the password database, and every process it caused ended by process id.

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program's own page origin.
export const OWN_ORIGIN = 'corvella-app://localhost/';

// The program takes its home from the password database, not from HOME,
// so a temporary HOME alone would leave it reading and writing the real
// ~/.claude and ~/.ssh. Each suite therefore runs in a mount namespace of
// its own, where a sandbox puts a copy of /etc/passwd naming the sandbox's
// home over the real one (mounting over the home itself would hide a
// checkout, a build or a Node.js kept inside it). Everything the suite
// starts (WebDriver, the program, its daemon, the shells, an sshd) sees
// the private home; nothing outside the namespace sees any of it.
const OUTER_NS = 'CORVELLA_E2E_OUTER_MOUNTS';

function mountNamespace() {
  return readlinkSync('/proc/self/ns/mnt');
}

function insidePrivateMounts() {
  const outer = process.env[OUTER_NS];
  return !!outer && outer !== mountNamespace();
}

// Runs this very script again inside a private mount namespace and ends
// with its exit code; answers only when already inside one.
function enterPrivateMounts() {
  if (insidePrivateMounts()) return;
  // Root mounts in a namespace of its own; anyone else in a user namespace
  // that keeps their own uid.
  const flags =
    process.getuid() === 0
      ? ['--mount', '--propagation', 'private']
      : ['--user', '--map-current-user', '--mount', '--propagation', 'private'];
  const probe = spawnSync('unshare', [...flags, 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    console.log(`e2e: no private mount namespace here (unshare ${flags.join(' ')}: ${
      probe.error?.message ?? probe.stderr.trim()}); skipped so the real home stays untouched`);
    process.exit(77);
  }
  const run = spawnSync('unshare', [...flags, '--', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, [OUTER_NS]: mountNamespace() },
  });
  process.exit(run.status ?? 1);
}

// Ends the run as skipped (77) where the desktop suites cannot run.
export function requireDesktopE2e() {
  enterPrivateMounts();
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
export async function waitFor(what, probe, ms = 60000, every = 100) {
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

// A process that has ended but is not yet reaped (or is gone) holds nothing.
function zombie(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// The processes whose environment names `root`: what a sandbox caused,
// including a daemon that detached itself from the process tree.
function processesNaming(root) {
  const out = [];
  const needle = Buffer.from(`=${root}/`);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`).includes(needle)) out.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return out;
}

/** A program's short name (comm). */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// The sandbox whose home the password database names now; one at a time.
let homeOwner = null;

export class Sandbox {
  /** `home`: a fixture folder copied into the sandbox's home. */
  constructor(name, { home } = {}) {
    // A script that makes its first sandbox before anything else (a
    // benchmark) is run again inside the private mount namespace here.
    enterPrivateMounts();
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
    if (home) cpSync(home, this.env.HOME, { recursive: true });
    chmodSync(this.env.XDG_RUNTIME_DIR, 0o700);
    this.pids = [];
    this.passwdMounted = false;
  }

  /**
   * Makes the password database name this sandbox's home for the current
   * user, for every process of this suite. Done before the first process
   * starts, so a fixture account made for a test (sshd's) is in the copy.
   */
  usePrivateHome() {
    if (this.passwdMounted) return;
    if (!insidePrivateMounts()) throw new Error('a sandbox needs the private mount namespace (requireDesktopE2e)');
    if (homeOwner) throw new Error('another sandbox holds the private home');
    const uid = process.getuid();
    const home = this.env.HOME;
    const lines = readFileSync('/etc/passwd', 'utf8').split('\n');
    let found = false;
    const patched = lines.map((line) => {
      const f = line.split(':');
      if (f.length < 7 || Number(f[2]) !== uid) return line;
      found = true;
      f[5] = home;
      return f.join(':');
    });
    if (!found) {
      // An account from a directory service: the files come first.
      const me = userInfo();
      patched.splice(patched.length - 1, 0, `${me.username}:x:${uid}:${process.getgid()}::${home}:${me.shell ?? '/bin/sh'}`);
    }
    const file = join(this.root, 'passwd');
    writeFileSync(file, patched.join('\n'), { mode: 0o644 });
    execFileSync('mount', ['--bind', file, '/etc/passwd']);
    homeOwner = this;
    this.passwdMounted = true;
    const seen = userInfo().homedir;
    if (seen !== home) throw new Error(`the password database still names ${seen} as the home, not ${home}`);
    this.startSessionBus();
  }

  /**
   * A D-Bus session bus of this sandbox's own: a service the bus starts on
   * demand (the keyring, when the program asks for a secret) runs with the
   * sandbox's home and folders, not with those of the caller's bus.
   */
  startSessionBus() {
    const socket = join(this.env.XDG_RUNTIME_DIR, 'bus');
    this.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${socket}`;
    const bus = this.spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`]);
    // Synchronously, so that whatever this sandbox starts next finds it.
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const until = Date.now() + 60000;
    while (!existsSync(socket)) {
      if (bus.exitCode !== null || Date.now() > until) throw new Error(`no session bus: ${bus.output}`);
      Atomics.wait(pause, 0, 0, 20);
    }
  }

  spawn(cmd, args, opts = {}) {
    this.usePrivateHome();
    const child = spawn(cmd, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    child.output = '';
    child.stdout.on('data', (d) => (child.output += d));
    child.stderr.on('data', (d) => (child.output += d));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    // Forgotten once reaped: on a busy machine its number soon belongs to
    // a process of someone else, which must never be ended for this test.
    this.pids.push(child.pid);
    child.on('exit', () => (this.pids = this.pids.filter((p) => p !== child.pid)));
    return child;
  }

  /** Processes below this sandbox's own whose name (comm, 15 characters at most) starts with `name`. */
  running(name) {
    const out = [];
    for (const pid of this.pids)
      for (const d of descendants(pid)) {
        if (processName(d)?.startsWith(name.slice(0, 15))) out.push(d);
      }
    return out;
  }

  /** Every live process this sandbox caused, detached ones too (zombies aside). */
  caused() {
    const all = new Set();
    for (const pid of this.pids) {
      all.add(pid);
      for (const d of descendants(pid)) all.add(d);
    }
    for (const pid of processesNaming(this.root)) {
      all.add(pid);
      for (const d of descendants(pid)) all.add(d);
    }
    return [...all].filter((pid) => !zombie(pid));
  }

  async dispose() {
    // Ends what this sandbox started, what those started, and what left
    // the tree on its own (a daemon that detached), by pid: politely first,
    // so the program can put its files away, then for good.
    for (const pid of this.caused().reverse()) try { process.kill(pid, 'SIGTERM'); } catch {}
    const politely = Date.now() + 10000;
    while (this.caused().length && Date.now() < politely) await sleep(100);
    const forcibly = Date.now() + 60000;
    for (let left = this.caused(); left.length; left = this.caused()) {
      for (const pid of left) try { process.kill(pid, 'SIGKILL'); } catch {}
      if (Date.now() > forcibly) throw new Error(`processes outlived their test: ${left.map((p) => `${p} ${processName(p)}`).join(', ')}`);
      await sleep(100);
    }
    if (this.passwdMounted) {
      execFileSync('umount', ['/etc/passwd']);
      this.passwdMounted = false;
      homeOwner = null;
    }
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
