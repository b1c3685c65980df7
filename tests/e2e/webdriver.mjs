// A small W3C WebDriver client for WebKitWebDriver, and the sandbox every
// end-to-end test runs in: its own HOME and XDG folders, a private home in
// the password database, and every process it caused ended by process id.

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { know, ownDescendants, ownProcessesWhere, running, signalOwn } from '../support/own_process.mjs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { request as httpRequest } from 'node:http';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// With E2E_TIMING=1 the harness notes how long its own steps take (the
// sandbox, WebDriver, the program's start, sshd, the teardown), and the
// runners print them after each scenario, so that where a scenario's time
// goes is visible. Off by default: a step then costs nothing.
const TIMING = process.env.E2E_TIMING === '1';
const stepTimes = new Map();

function noteStep(step, began) {
  const [n, ms] = stepTimes.get(step) ?? [0, 0];
  stepTimes.set(step, [n + 1, ms + performance.now() - began]);
}

/** Runs `work` (sync or async) as the harness step `step`, timed under E2E_TIMING. */
export function timed(step, work) {
  if (!TIMING) return work();
  const began = performance.now();
  let result;
  try {
    result = work();
  } catch (err) {
    noteStep(step, began);
    throw err;
  }
  if (typeof result?.then !== 'function') {
    noteStep(step, began);
    return result;
  }
  return result.finally(() => noteStep(step, began));
}

// The waits on a condition that took a second or more, by what they waited for.
const slowWaits = new Map();

/** The steps and slow waits timed since the last call, as lines (none without E2E_TIMING). */
export function takeStepTimes() {
  const line = (times) =>
    [...times].map(([step, [n, ms]]) => `${step}${n > 1 ? ` ×${n}` : ''} ${(ms / 1000).toFixed(1)} s`).join(', ');
  const lines = [];
  if (stepTimes.size) lines.push(`  # steps: ${line(stepTimes)}`);
  if (slowWaits.size) lines.push(`  # slow waits: ${line(slowWaits)}`);
  stepTimes.clear();
  slowWaits.clear();
  return lines.join('\n');
}

// The program's own page origin.
export const OWN_ORIGIN = 'corvella-app://localhost/';

// The program takes its home from the password database, not from HOME,
// so a temporary HOME alone would leave it reading and writing the real
// ~/.claude and ~/.ssh. Each suite therefore runs in a mount namespace of
// its own, where a sandbox puts a copy of /etc whose passwd names the
// sandbox's home over the real one (mounting over the home itself would
// hide a checkout, a build or a Node.js kept inside it). Everything the
// suite starts (WebDriver, the program, its daemon, the shells, an sshd)
// sees the private home; nothing outside the namespace sees any of it.
// The whole folder is copied, not /etc/passwd alone: a file mounted over
// is taken off in every namespace as soon as the real file is replaced,
// which any account added meanwhile (by a test running beside) does.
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
  const display = ownDisplay();
  const run = spawnSync('unshare', [...flags, '--', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, [OUTER_NS]: mountNamespace(), ...(display ? { DISPLAY: display.name } : {}) },
  });
  display?.server.kill('SIGTERM');
  process.exit(run.status ?? 1);
}

// With CORVELLA_E2E_OWN_DISPLAY=1 (set by the test registrations) each suite
// gets an X server of its own, so suites can run side by side: focus, key
// grabs, the clipboard and screenshots of one never meet another's.
function ownDisplay() {
  if (process.env.CORVELLA_E2E_OWN_DISPLAY !== '1') return null;
  if (spawnSync('sh', ['-c', 'command -v Xvfb'], { stdio: 'ignore' }).status !== 0) return null;
  return startXServer();
}

/**
 * Starts an Xvfb and answers its display (`name`, `number`) and process
 * (`server`). The server picks a free display number itself (-displayfd),
 * which display numbers chosen by the caller could not do without a race.
 *
 * It runs with -noreset: an X server that resets itself when its last
 * client leaves drops, or never serves, a client that connects in that
 * moment, as a test's next program does when the one before has just quit
 * (x_reset_check.mjs shows it). `reset: true` leaves the flag out, for that
 * check alone.
 */
export function startXServer({ reset = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'corvella-e2e-x-'));
  const file = join(dir, 'display');
  const fd = openSync(file, 'w');
  const args = ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', ...(reset ? [] : ['-noreset'])];
  const server = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'ignore', fd], detached: false });
  closeSync(fd);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const until = Date.now() + 60000;
  let number = '';
  while (!/^\d+\n/.test(number)) {
    if (server.exitCode !== null || Date.now() > until) {
      server.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
      throw new Error('Xvfb gave no display number');
    }
    Atomics.wait(pause, 0, 0, 20);
    number = readFileSync(file, 'utf8');
  }
  rmSync(dir, { recursive: true, force: true });
  return { name: `:${number.trim()}`, number: Number(number.trim()), server };
}

const SANDBOX_GONE = 'the sandbox was taken down (its scenario ran out of its time)';

/** Thrown by a test that cannot run on this machine: it is reported skipped, never passed. */
export class Skipped extends Error {}

/** Ends the calling test as skipped, saying why. */
export function skip(why) {
  throw new Skipped(why);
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

/**
 * `css` matching only elements of the live page: a closed dialog leaves an
 * inert copy of itself in place while it fades (class kx-leaving), which
 * holds the same classes and the text it had.
 */
export const live = (css) => `${css}:not(.kx-leaving, .kx-leaving *)`;

/** WebDriver key values of the keys the tests press. */
export const KEY = {
  ctrl: '\uE009',
  shift: '\uE008',
  alt: '\uE00A',
  enter: '\uE007',
  escape: '\uE00C',
  tab: '\uE004',
  right: '\uE014',
  left: '\uE012',
  up: '\uE013',
  down: '\uE015',
  f6: '\uE036',
  f10: '\uE03A',
};

// The kernel hands out its ephemeral ports (ip_local_port_range) to every
// connection made without a port of its own: one taken with bind(0) and let
// go for a server to bind later may be some connection's local port by then,
// and the server fails to listen (a WebKitWebDriver did, with the tests
// beside it connecting busily). Ports are therefore taken below that range,
// where only a listener that names its port lands, at random so that the
// test processes running side by side seldom pick the same one, and never
// twice in one process.
const portsHandedOut = new Set();

function ephemeralLow() {
  try {
    const [low] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (low > 12000) return low;
  } catch {}
  return 32768;
}

function bindable(port) {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

/** A loopback port free now, outside the kernel's ephemeral range, not handed out before by this process. */
export async function freePort() {
  const low = 10000;
  const high = ephemeralLow();
  for (;;) {
    const port = low + Math.floor(Math.random() * (high - low));
    if (portsHandedOut.has(port)) continue;
    if (!(await bindable(port))) continue;
    portsHandedOut.add(port);
    return port;
  }
}

/** Polls `probe` until it answers a truthy value or `ms` pass. */
export async function waitFor(what, probe, ms = 60000, every = 100) {
  if (!TIMING) return waitUntil(what, probe, ms, every);
  const began = performance.now();
  try {
    return await waitUntil(what, probe, ms, every);
  } finally {
    if (performance.now() - began >= 1000) {
      const [n, sum] = slowWaits.get(what) ?? [0, 0];
      slowWaits.set(what, [n + 1, sum + performance.now() - began]);
    }
  }
}

async function waitUntil(what, probe, ms, every) {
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

/**
 * The finished lines of a file another process appends to (a fake's log),
 * without their newlines; none while the file is missing. A line may reach
 * the file in more than one write, and a read between them would see its
 * start alone: an unfinished last line is left for a later read.
 */
export function completeLines(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
  return text.split('\n').slice(0, -1);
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

// Whether a process ignores SIGTERM, as an interactive shell does: waiting
// for it to end politely would only wait out the grace period.
function ignoresTerm(pid) {
  try {
    const ignored = /^SigIgn:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return !!ignored && ((BigInt(`0x${ignored[1]}`) >> 14n) & 1n) === 1n;
  } catch {
    return true; // gone meanwhile
  }
}

// The processes whose environment names `root`: what a sandbox caused,
// including a daemon that detached itself from the process tree.
function processesNaming(root) {
  const needle = Buffer.from(`=${root}/`);
  return ownProcessesWhere((pid) => readFileSync(`/proc/${pid}/environ`).includes(needle));
}

/** A program's short name (comm). */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

/**
 * Held by every test that changes the password files (useradd, chpasswd,
 * userdel): those tools refuse to run beside each other, and their
 * temporary files come and go under a copy of /etc made meanwhile.
 */
export const ACCOUNT_LOCK = '/tmp/corvella-sshtest-account.lock';

// A copy of /etc at `to`, as faithful as this user can make it: root keeps
// owners (sshd and PAM check them); anyone else copies what they can read.
// It is made under the account lock, so no test's account change is half
// done in it. Lock files of the account tools are left behind: a copied
// lock would name a process of the real /etc and hold the copy's accounts
// shut.
function copyEtc(to) {
  const args = process.getuid() === 0 ? ['-a'] : ['-r', '--preserve=mode,timestamps,links'];
  const copy = spawnSync('flock', [ACCOUNT_LOCK, 'cp', ...args, '/etc/.', to], { encoding: 'utf8' });
  if (copy.status !== 0 && process.getuid() === 0) throw new Error(`copying /etc failed: ${copy.stderr.trim()}`);
  for (const name of readdirSync(to)) if (name.endsWith('.lock')) rmSync(join(to, name), { force: true });
}

// The sandbox whose home the password database names now; one at a time.
let homeOwner = null;

// The copy of /etc is mounted over the folder, so replacing a file in the
// real /etc cannot take it away; should anything else unmount it, what the
// test started afterwards may have seen the real home.
const PRIVATE_HOME_LOST = 'the private home was lost: the password database no longer names the sandbox\'s home';

// Every sandbox made and not yet disposed of, so that a scenario that ran
// out of its time can be taken down whole, the sandboxes it made itself too.
const liveSandboxes = new Set();

/**
 * Ends every sandbox still live (see Sandbox.dispose) and answers what each
 * one's processes printed before, newest last; for a scenario that ran out
 * of its time, whose own teardown will never run.
 */
export async function disposeEverySandbox() {
  const printed = [];
  const errors = [];
  for (const box of [...liveSandboxes]) {
    printed.push(...box.printed());
    await box.dispose().catch((err) => errors.push(err));
  }
  if (errors.length) throw errors[0];
  return printed;
}

export class Sandbox {
  /**
   * `home`: a fixture folder copied into the sandbox's home. `ownMounts`:
   * its processes see its home in a mount namespace of their own, so that
   * two sandboxes can run programs side by side, each with its own home in
   * the password database. `net`: a NetNamespace its processes run in.
   */
  constructor(name, { home, ownMounts = false, net = null } = {}) {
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
    // What it spawned, each as an own process: forgotten once reaped.
    this.owns = [];
    // Everything spawned, with what it printed, for a scenario that hung.
    this.children = [];
    this.disposing = null;
    liveSandboxes.add(this);
    this.passwdMounted = false;
    this.ownMounts = ownMounts;
    this.net = net;
    // Clean-ups that must wait until the password database is the real one again.
    this.afterDispose = [];
  }

  /**
   * Makes the password database name this sandbox's home for the current
   * user, for every process of this suite. Done before the first process
   * starts, so a fixture account made for a test (sshd's) is in the copy.
   */
  usePrivateHome() {
    if (this.disposing) throw new Error(SANDBOX_GONE);
    if (this.passwdMounted) return;
    if (!insidePrivateMounts()) throw new Error('a sandbox needs the private mount namespace (requireDesktopE2e)');
    if (homeOwner && !this.ownMounts) throw new Error('another sandbox holds the private home');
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
    const etc = join(this.root, 'etc');
    timed('copy of /etc', () => copyEtc(etc));
    writeFileSync(join(etc, 'passwd'), patched.join('\n'), { mode: 0o644 });
    if (this.ownMounts) {
      // Mounted by each process's own start (spawn), never here.
      this.passwdMounted = true;
      timed('session bus', () => this.startSessionBus());
      return;
    }
    execFileSync('mount', ['--bind', etc, '/etc']);
    homeOwner = this;
    this.passwdMounted = true;
    const seen = userInfo().homedir;
    if (seen !== home) throw new Error(`the password database still names ${seen} as the home, not ${home}`);
    timed('session bus', () => this.startSessionBus());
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
    // A scenario taken down for running out of its time may still be going
    // on: it starts nothing more.
    if (this.disposing) throw new Error(SANDBOX_GONE);
    this.usePrivateHome();
    if (!this.ownMounts && !this.holdsPrivateHome()) throw new Error(PRIVATE_HOME_LOST);
    [cmd, args] = this.wrapped(cmd, args);
    const child = spawn(cmd, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    child.output = '';
    child.stdout.on('data', (d) => (child.output += d));
    child.stderr.on('data', (d) => (child.output += d));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    // Forgotten once reaped: on a busy machine its number soon belongs to
    // a process of someone else, which must never be ended for this test.
    const own = know(child.pid);
    if (own) this.owns.push(own);
    child.own = own;
    child.on('exit', () => (this.owns = this.owns.filter((o) => o !== own)));
    child.command = [cmd, ...args].join(' ');
    this.children.push(child);
    return child;
  }

  // The command as started in this sandbox's network namespace and its own
  // mount namespace, each where it has one; the wrappers exec the command,
  // so its process id is the one spawn answers.
  wrapped(cmd, args) {
    if (this.ownMounts) {
      const mountThenRun = 'mount --bind "$1" /etc && shift && exec "$@"';
      [cmd, args] = ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c', mountThenRun, 'sh', join(this.root, 'etc'), cmd, ...args]];
    }
    if (this.net) [cmd, args] = ['nsenter', [`--net=${this.net.path}`, '--', cmd, ...args]];
    return [cmd, args];
  }

  /** Processes below this sandbox's own whose name (comm, 15 characters at most) starts with `name`. */
  running(name) {
    return this.runningOwn(name).map((own) => own.pid);
  }

  /** The same, each as an own process, for a test that signals one (own_process.mjs). */
  runningOwn(name) {
    const out = [];
    for (const own of this.owns)
      for (const d of ownDescendants(own)) {
        if (processName(d.pid)?.startsWith(name.slice(0, 15))) out.push(d);
      }
    return out;
  }

  /** The processes this sandbox spawned that still run. */
  get pids() {
    return this.owns.filter(running).map((own) => own.pid);
  }

  /** Every live process this sandbox caused, detached ones too (zombies aside), each as an own process. */
  caused() {
    const all = new Map();
    const add = (own) => all.set(`${own.pid}:${own.started}`, own);
    for (const own of [...this.owns, ...processesNaming(this.root)]) {
      add(own);
      for (const d of ownDescendants(own)) add(d);
    }
    return [...all.values()].filter(running);
  }

  /** What each process this sandbox spawned printed (its last 6000 characters), a text each. */
  printed() {
    return this.children.map((child) => {
      const status = child.exitCode !== null ? `exit ${child.exitCode}` : child.signalCode ? child.signalCode : 'running';
      const tail = child.output.length > 6000 ? `…${child.output.slice(-6000)}` : child.output;
      return `${child.command.slice(0, 200)} (${status}) printed:\n${tail.trimEnd() || '(nothing)'}`;
    });
  }

  /** Ends everything this sandbox caused and removes its folder; a second call answers the first's promise. */
  dispose() {
    this.disposing ??= timed('teardown', () => this.#dispose()).finally(() => liveSandboxes.delete(this));
    return this.disposing;
  }

  async #dispose() {
    // Ends what this sandbox started, what those started, and what left
    // the tree on its own (a daemon that detached), by pid: politely first,
    // so the program can put its files away, then for good.
    for (const own of this.caused().reverse()) signalOwn(own, 'SIGTERM');
    const politely = Date.now() + 10000;
    for (let left = this.caused(); left.length && !left.every((own) => ignoresTerm(own.pid)) && Date.now() < politely; left = this.caused())
      await sleep(100);
    const stubborn = TIMING ? this.caused().map((own) => processName(own.pid)).filter(Boolean) : [];
    if (stubborn.length) noteStep(`SIGKILL of ${stubborn.join(' ')}`, performance.now());
    const forcibly = Date.now() + 60000;
    for (let left = this.caused(); left.length; left = this.caused()) {
      for (const own of left) signalOwn(own, 'SIGKILL');
      if (Date.now() > forcibly) throw new Error(`processes outlived their test: ${left.map((o) => `${o.pid} ${processName(o.pid)}`).join(', ')}`);
      await sleep(100);
    }
    let lost = false;
    if (this.passwdMounted && this.ownMounts) this.passwdMounted = false;
    if (this.passwdMounted) {
      this.passwdMounted = false;
      homeOwner = null;
      lost = !this.holdsPrivateHome();
      if (!lost) await unmountEtc();
    }
    rmSync(this.root, { recursive: true, force: true });
    for (const clean of this.afterDispose.splice(0)) clean();
    // Left for the next test to mount afresh, but this one fails: what it
    // started may have seen the real home since.
    if (lost) throw new Error(PRIVATE_HOME_LOST);
  }

  /** Whether the password database still names this sandbox's home. */
  holdsPrivateHome() {
    return userInfo().homedir === this.env.HOME;
  }
}

// A process killed a moment ago may still be letting go of its files under
// /etc (its exit is not over when it leaves the process table): the copy is
// taken off once nothing holds it, within a generous limit.
async function unmountEtc() {
  const until = Date.now() + 30000;
  for (;;) {
    try {
      execFileSync('umount', ['/etc'], { stdio: ['ignore', 'ignore', 'pipe'] });
      return;
    } catch (error) {
      if (Date.now() > until) throw error;
    }
    await sleep(100);
  }
}

// Passes each connection to a socket file on to a port of this namespace's loopback.
const RELAY = `const net = require('node:net');
const [path, port] = process.argv.slice(1);
net.createServer((c) => {
  const to = net.connect(Number(port), '127.0.0.1');
  c.pipe(to).pipe(c);
  c.on('error', () => to.destroy());
  to.on('error', () => c.destroy());
}).listen(path);`;

/**
 * A network namespace of the test's own: its loopback, and a device with a
 * private address that carries the default route, so that programs
 * in it find a LAN address and reach each other on it, and nothing else.
 * Throws Skipped where namespaces cannot be made.
 */
export class NetNamespace {
  static ADDRESS = '10.233.0.1';

  /** `lan`: false leaves out the device, so that programs in it find no LAN address at all. */
  constructor({ lan = true } = {}) {
    const probe = spawnSync('unshare', ['--net', 'true'], { encoding: 'utf8' });
    if (probe.status !== 0)
      throw new Skipped(`no network namespace here (unshare --net: ${probe.error?.message ?? probe.stderr.trim()})`);
    // A process that only holds the namespace while the test runs.
    this.holder = spawn('unshare', ['--net', '--', 'sleep', 'infinity'], { stdio: 'ignore' });
    this.path = `/proc/${this.holder.pid}/ns/net`;
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const until = Date.now() + 60000;
    while (readlinkSync(this.path) === readlinkSync('/proc/self/ns/net')) {
      if (this.holder.exitCode !== null || Date.now() > until) {
        this.dispose();
        throw new Error('the network namespace did not come up');
      }
      Atomics.wait(pause, 0, 0, 20);
    }
    const run = (args) => spawnSync('nsenter', [`--net=${this.path}`, '--', 'ip', ...args], { encoding: 'utf8' });
    const ip = (...args) => {
      const r = run(args);
      if (r.status !== 0) {
        this.dispose();
        throw new Skipped(`cannot set up the network namespace (ip ${args.join(' ')}: ${r.error?.message ?? r.stderr.trim()})`);
      }
    };
    ip('link', 'set', 'lo', 'up');
    if (!lan) return;
    // A kernel without the dummy device (a container's) still has veth:
    // a pair whose other end only needs to be up for the link to be.
    if (run(['link', 'add', 'lan0', 'type', 'dummy']).status !== 0) {
      ip('link', 'add', 'lan0', 'type', 'veth', 'peer', 'name', 'lan1');
      ip('link', 'set', 'lan1', 'up');
    }
    ip('addr', 'add', `${NetNamespace.ADDRESS}/24`, 'dev', 'lan0');
    ip('link', 'set', 'lan0', 'up');
    ip('route', 'add', 'default', 'dev', 'lan0');
  }

  dispose() {
    this.holder.kill('SIGKILL');
  }
}

export class Driver {
  /** `target`: the inspector address of a program already running (its WEBKIT_INSPECTOR_SERVER). */
  static start(sandbox, target = null) {
    return timed('WebKitWebDriver', () => Driver.#start(sandbox, target));
  }

  static async #start(sandbox, target) {
    const port = await Driver.#port(sandbox.net);
    const proc = sandbox.spawn('WebKitWebDriver', [`--port=${port}`, ...(target ? [`--target=${target}`] : [])]);
    // A driver in another network namespace is reached through a socket
    // file that a relay inside that namespace passes on to its port.
    let socketPath = null;
    if (sandbox.net) {
      socketPath = join(sandbox.root, `driver-${port}.sock`);
      sandbox.spawn(process.execPath, ['-e', RELAY, socketPath, String(port)]);
    }
    const d = new Driver(`http://127.0.0.1:${port}`, proc, socketPath);
    await waitFor('WebKitWebDriver', async () => (await d.request('GET', '/status')).value?.ready).catch((err) => {
      // Whether the driver ran at all, and what it said, tell a driver that
      // could not listen from one that answered as busy.
      throw new Error(`${err.message}; the driver (exit ${proc.exitCode}) printed: ${proc.output.slice(-2000)}`);
    });
    return d;
  }

  /**
   * A port for a driver. freePort finds one free in this process's network
   * namespace; a driver in a namespace of a test's own binds it there, where
   * another driver of the same test may already hold it (its program then
   * answers for the second one, and has a session already). Ports a
   * namespace's drivers took are not handed out again in it.
   */
  static async #port(net) {
    for (;;) {
      const port = await freePort();
      if (!net) return port;
      net.driverPorts ??= new Set();
      if (net.driverPorts.has(port)) continue;
      net.driverPorts.add(port);
      return port;
    }
  }

  constructor(base, proc, socketPath = null) {
    this.base = base;
    this.proc = proc;
    this.socketPath = socketPath;
  }

  // Plain node:http rather than fetch: fetch gives up on a reply whose
  // headers take five minutes, and a new session on a heavily loaded
  // machine (the driver starting the whole program) can take that long.
  // `limitMs`: how long the reply may keep the line silent before the
  // request fails; none by default.
  async request(method, path, body, { limitMs = 0 } = {}) {
    const data = body ? JSON.stringify(body) : undefined;
    const { status, text } = await new Promise((resolve, reject) => {
      const req = httpRequest(this.base + path, {
        method,
        ...(this.socketPath ? { socketPath: this.socketPath } : {}),
        headers: data ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } : {},
      });
      if (limitMs) req.setTimeout(limitMs, () => req.destroy(new Error(`${method} ${path}: no reply in ${limitMs} ms`)));
      req.on('response', (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(data);
    });
    const json = JSON.parse(text);
    if (status < 200 || status >= 300) {
      // A session that is gone means the program (or its page) ended under
      // the test: what the driver and the program printed says why.
      const gone = json.value?.error === 'invalid session id' && !this.goneShown;
      if (gone) {
        this.goneShown = true;
        console.error(`the session ended; the driver and the program printed (last 6000 characters):\n${this.proc.output.slice(-6000)}`);
      }
      throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    }
    return json;
  }

  /**
   * A session of a program this driver starts, or without `binary` of its
   * target's; `limitMs` as for request.
   */
  async newSession(binary, args, { limitMs = 0 } = {}) {
    const caps = binary ? { 'webkitgtk:browserOptions': { binary, args } } : {};
    const r = await timed('new session', () =>
      this.request('POST', '/session', { capabilities: { alwaysMatch: caps } }, { limitMs }),
    );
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
  /** The WebDriver reference of the first element matching `css`. */
  async find(css) {
    const r = await this.req('POST', '/element', { using: 'css selector', value: css });
    return r.value;
  }
  /**
   * Clicks the first element matching `css` as a user would: brought to the
   * middle of its view (WebDriver would scroll it only to the bottom edge,
   * where toasts show), once nothing lies over it, as a user waits for a
   * toast to go. A render can replace the element while it is looked up or
   * before the click ("stale element reference"): it is looked up again. An
   * element not there yet (a part of the page that loads on first use) is
   * waited for, as a user waits for it to appear.
   */
  async click(css) {
    const stale = (err) => /stale element/.test(String(err?.message ?? err));
    for (let tries = 1; ; tries++) {
      try {
        const element = await waitFor(`${css} on the page`, () => this.find(css));
        const free = await waitFor(`${css} free to click`, async () => {
          try {
            return await this.run(
              `const el = arguments[0];
               el.scrollIntoView({ block: 'center', inline: 'center' });
               const r = el.getBoundingClientRect();
               const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
               return !!top && (el === top || el.contains(top) || (el.labels && [...el.labels].some((l) => l.contains(top))));`,
              element,
            );
          } catch (err) {
            if (stale(err)) return 'stale';
            throw err;
          }
        });
        if (free === 'stale') throw new Error('stale element');
        await this.req('POST', `/element/${Object.values(element)[0]}/click`, {});
        return;
      } catch (err) {
        if (!stale(err) || tries >= 20) throw err;
      }
    }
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
    return this.whilePainting(async () => Buffer.from((await this.req('GET', '/screenshot')).value, 'base64'));
  }
  /** A PNG of the first element matching `css` alone. */
  async elementScreenshot(css) {
    const element = await this.find(css);
    return this.whilePainting(async () =>
      Buffer.from((await this.req('GET', `/element/${Object.values(element)[0]}/screenshot`)).value, 'base64'),
    );
  }
  /**
   * Runs `take` while the page paints every frame. A capture waits for the
   * page's next paint, and a still page in a window drawn without
   * compositing (no GPU) may not paint for minutes: one corner pixel,
   * changed by one level each frame, keeps the paints coming.
   */
  async whilePainting(take) {
    await this.run(`if (!window.__paintTicker) {
        const dot = document.createElement('div');
        dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
        document.documentElement.appendChild(dot);
        let on = true;
        let odd = false;
        const tick = () => {
          if (!on) return;
          odd = !odd;
          dot.style.background = odd ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        window.__paintTicker = () => { on = false; dot.remove(); delete window.__paintTicker; };
      }
      return true;`);
    try {
      return await take();
    } finally {
      await this.run(`window.__paintTicker?.(); return true;`).catch(() => {});
    }
  }
  async close() {
    try {
      await this.req('DELETE', '');
    } catch {
      // the program may have ended already
    }
  }
}
