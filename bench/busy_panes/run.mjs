// Fifty busy panes in one page, hosted by the daemon and in the window (run by hand):
//   node bench/busy_panes/run.mjs <corvella-desktop> [--seconds N] [--hostings daemon,window] [--cores 0-7]
//   (under xvfb-run without a display)
// The real program opens a tab per pane; in 45 of them a program prints 200
// numbered lines a second, in 5 one prints them as fast as its terminal
// takes them, for N seconds (300 unless told). The last tab opened is the
// one shown: a flat-out pane on screen, every other pane hidden behind it.
// Each hosting runs in turn: the daemon's panes, then panes the window's
// own process hosts.
// Its peer, measured in the same run by the same program under the same X
// server and with the same hosting: the 5 flat-out panes alone, for as long.
// The whole run (this script, the program, its web process, the daemon and
// the producers) is held to the cores given (0-7 unless told; "all" for
// every core), so that the bounds are measured on as many cores as they
// are meant for, not on whatever a larger machine has.
// Figures per case:
//   written   the bytes the programs wrote (each "\n" reaches the terminal as
//             "\r\n": the bytes each terminal is to parse)
//   parsed    the bytes the terminals parsed between each program's start and
//             end lines, counted after the terminal parsed them (the page's
//             output tap), every byte checked against the line it belongs to
//             and each pane's line count against the one its program printed
//   discards  the widget's "write data discarded" errors on the page's console
//   memory    the web process's peak resident size (VmHWM), and its resident
//             size at the start and at the end of the printing, in decimal
//             units (1 GB = 1e9 bytes, as the aim is set)
//   rate      the bytes parsed a second by all terminals together, from a
//             warm-up to the end of the printing
//   load      the machine's load averages at the case's start and end: the
//             rate is worth only as much as the quiet it was measured in
// Aims, for each hosting: every byte parsed, no discard, the web process's
// peak under 1.5 GB, and the rate with 50 panes at least 0.8x the rate with 5.

import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BASE_SETTINGS, openLocalPane, writeFixtureStore } from '../../tests/e2e/tab_tests.mjs';
import { Driver, Sandbox, requireDesktopE2e, sleep, waitFor } from '../../tests/e2e/webdriver.mjs';

const argv = process.argv.slice(2);
const binary = argv[0];
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at > 0 ? argv[at + 1] : fallback;
};
const SECONDS = Number(option('--seconds', '300'));
const HOSTINGS = option('--hostings', 'daemon,window').split(',');
const CORES = option('--cores', '0-7');
if (!binary || !(SECONDS > 0) || !HOSTINGS.every((h) => h === 'daemon' || h === 'window')) {
  console.error('usage: node bench/busy_panes/run.mjs <corvella-desktop> [--seconds N] [--hostings daemon,window] [--cores 0-7|all]');
  process.exit(2);
}
requireDesktopE2e();

const SLOW_PANES = 45;
const FAST_PANES = 5;
const SLOW_RATE = 200;
// The rate counts from here on: the tabs are open and every program prints.
const WARM_S = Math.min(30, SECONDS / 5);
// Once the programs stop, what they wrote has this long to be parsed.
const DRAIN_MS = 20 * 60_000;
const SAMPLE_MS = 2000;
const PRODUCER = join(dirname(fileURLToPath(import.meta.url)), 'producer.py');
// Kept in step with producer.py: each line as the terminal gets it.
const FILL = 'the quick brown fox jumps over the lazy dog 0123456789';

const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;
// The aim for the web process's peak, in bytes: 1.5 GB, decimal.
const PEAK_AIM = 1.5e9;
const RATE_AIM = 0.8;

/** This process and every one it starts from now on, held to `cores`; answers the cores held to. */
function holdToCores(cores) {
  if (cores !== 'all') {
    try {
      execFileSync('taskset', ['-a', '-p', '-c', cores, String(process.pid)], { stdio: 'ignore' });
    } catch (err) {
      throw new Error(`could not hold the run to cores ${cores} (taskset): ${err.message}`);
    }
  }
  return coresOf('self');
}

/** The cores a process may run on, as /proc lists them. */
function coresOf(pid) {
  try {
    return /^Cpus_allowed_list:\s*(\S+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? '?';
  } catch {
    return '?';
  }
}

/** The load averages over 1, 5 and 15 minutes. */
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');


/**
 * The page's count: a tap on every pane's output after its terminal parsed
 * it, checking each byte between a pane's start and end lines against the
 * numbered line it belongs to, and the widget's discards on the console.
 */
const CHECKER = `
  const FILL = ${JSON.stringify(FILL)};
  const enc = new TextEncoder();
  const B = (window.__busy = { panes: {}, discards: 0, logged: 0 });
  for (const level of ['error', 'warn', 'log']) {
    const was = console[level].bind(console);
    console[level] = (...args) => {
      B.logged++;
      if (args.some((a) => String(a?.message ?? a).includes('write data discarded'))) B.discards++;
      was(...args);
    };
  }
  const BEGIN = enc.encode('BEGIN\\r\\n');
  const digits = (p) => {
    let n = p.seq;
    for (let i = 12; i >= 4; i--) { p.line[i] = 48 + (n % 10); n = Math.floor(n / 10); }
  };
  B.add = (paneId, name) => {
    const p = { name, phase: 0, seek: 0, col: 0, seq: 0, line: enc.encode(name + ' 000000000 ' + FILL + '\\r\\n'),
      bytes: 0, bad: 0, end: '', lines: -1 };
    B.panes[paneId] = p;
  };
  const feed = (p, c) => {
    let i = 0;
    for (; p.phase === 0 && i < c.length; i++) {
      p.seek = c[i] === BEGIN[p.seek] ? p.seek + 1 : c[i] === BEGIN[0] ? 1 : 0;
      if (p.seek === BEGIN.length) p.phase = 1;
    }
    const line = p.line;
    const L = line.length;
    for (; p.phase === 1 && i < c.length; i++) {
      const b = c[i];
      if (p.col === 0 && b === 69) { p.phase = 2; break; }
      if (b !== line[p.col]) p.bad++;
      p.bytes++;
      if (++p.col === L) { p.col = 0; p.seq++; digits(p); }
    }
    for (; p.phase === 2 && i < c.length; i++) {
      if (c[i] === 10) { p.phase = 3; p.lines = Number(/^END (\\d+)\\r$/.exec(p.end)?.[1] ?? -2); }
      else if (p.end.length < 40) p.end += String.fromCharCode(c[i]);
    }
  };
  window.__corvellaTest.outputTap((paneId, chunk) => {
    const p = B.panes[paneId];
    if (p && p.phase < 3) feed(p, chunk);
  });
  // How late a 20 ms timer runs, added up: time the page's thread was held by other work.
  B.late = 0;
  let due = performance.now() + 20;
  setInterval(() => {
    const now = performance.now();
    B.late += Math.max(0, now - due);
    due = now + 20;
  }, 20);
  B.read = () => {
    const all = Object.values(B.panes);
    return { late: B.late, bytes: all.reduce((s, p) => s + p.bytes, 0), done: all.filter((p) => p.phase === 3).length, discards: B.discards, logged: B.logged };
  };
`;

/** Resident sizes of the sandbox's web processes, in bytes: now and at their peak. */
function webMemory(box) {
  let rss = 0;
  let peak = 0;
  for (const pid of box.running('WebKitWebProcess')) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0) * 1024;
      rss = Math.max(rss, kb('VmRSS'));
      peak = Math.max(peak, kb('VmHWM'));
    } catch {
      // Gone meanwhile.
    }
  }
  return { rss, peak };
}

async function runCase(hosting, label, slow, fast) {
  const box = new Sandbox('bench-busy');
  try {
    writeFixtureStore(box, { ...BASE_SETTINGS, useDaemon: hosting === 'daemon', startupMode: 'none' });
    const producer = join(box.root, 'producer.py');
    copyFileSync(PRODUCER, producer);
    const counts = join(box.root, 'counts');
    mkdirSync(counts);
    const driver = await Driver.start(box);
    const s = await driver.newSession(binary, ['--automation']);
    await s.req('POST', '/timeouts', { script: 600000 });
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));

    // The slow panes first: the last tab opened, shown, is a flat-out one.
    const plan = [...Array(slow).fill(SLOW_RATE), ...Array(fast).fill(0)];
    const panes = [];
    for (const [i, rate] of plan.entries()) {
      const pane = await openLocalPane(s);
      const daemon = await s.invoke('session_is_daemon', { sessionId: pane.sessionId });
      if (!daemon.ok || daemon.v !== (hosting === 'daemon'))
        throw new Error(`pane ${i} is not hosted ${hosting === 'daemon' ? 'by the daemon' : 'in the window'}: ${JSON.stringify(daemon)}`);
      panes.push({ ...pane, name: `P${String(i).padStart(2, '0')}`, rate });
    }
    await s.run(CHECKER);
    for (const p of panes) await s.run(`window.__busy.add(arguments[0], arguments[1]);`, p.id, p.name);
    await s.run(`for (const [id, p] of Object.entries(window.__busy.panes)) p.frames0 = window.__corvellaTest.framesDrawn(id);`);

    const size = await s.run(`const p = window.__corvellaTest.state().tabs.at(-1).layout.pane; return p.cols + 'x' + p.rows;`);
    const web = box.running('WebKitWebProcess');
    console.log(`${label}: terminals of ${size}, ${slow + fast} tabs opened; web process on cores ${web.map(coresOf).join(', ') || '?'}`);
    const loadBefore = load();
    const before = webMemory(box);
    const started = Date.now();
    for (const p of panes) {
      const command = `python3 ${producer} ${p.name} ${p.rate} ${SECONDS} ${join(counts, p.name)}\r`;
      const sent = await s.invoke('ssh_send', { sessionId: p.sessionId, b64: Buffer.from(command).toString('base64') });
      if (!sent.ok) throw new Error(`ssh_send: ${sent.e}`);
    }
    const read = () => s.run(`return window.__busy.read();`);
    // Sampled until the printing ends; the rate is taken between the warm-up and the end.
    let warm = null;
    let last = null;
    let peakRss = before.rss;
    const endAt = started + SECONDS * 1000;
    while (Date.now() < endAt) {
      await sleep(Math.min(SAMPLE_MS, Math.max(0, endAt - Date.now())));
      const at = Date.now();
      const got = await read();
      peakRss = Math.max(peakRss, webMemory(box).rss);
      last = { at, bytes: got.bytes, late: got.late };
      if (!warm && at - started >= WARM_S * 1000) warm = last;
    }
    const atEnd = webMemory(box);
    const loadAfter = load();
    const held = warm && last.at > warm.at ? (last.late - warm.late) / (last.at - warm.at) : NaN;
    const rate = warm && last.at > warm.at ? ((last.bytes - warm.bytes) * 1000) / (last.at - warm.at) : NaN;
    const drained = await waitFor(
      'every pane to parse its end line',
      async () => {
        const got = await read();
        return got.done === panes.length && panes.every((p) => existsSync(join(counts, p.name))) ? got : null;
      },
      DRAIN_MS,
      500,
    ).catch(async (err) => {
      const got = await read().catch(() => null);
      throw new Error(`${err.message}: ${JSON.stringify(got)}`);
    });
    const drainS = (Date.now() - endAt) / 1000;
    const memory = webMemory(box);
    const per = await s.run(
      `return Object.entries(window.__busy.panes).map(([id, p]) => ({ id, bytes: p.bytes, bad: p.bad, lines: p.lines, seq: p.seq, col: p.col,
        frames: window.__corvellaTest.framesDrawn(id) - p.frames0 }));`,
    );
    let written = 0;
    let expected = 0;
    let parsed = 0;
    const faults = [];
    for (const p of panes) {
      const [lines, bytes] = readFileSync(join(counts, p.name), 'utf8').trim().split(' ').map(Number);
      const got = per.find((x) => x.id === p.id);
      written += bytes;
      expected += bytes + lines;
      parsed += got.bytes;
      if (got.bad || got.lines !== lines || got.seq !== lines || got.col !== 0 || got.bytes !== bytes + lines)
        faults.push(`${p.name}: wrote ${lines} lines (${bytes + lines} bytes), parsed ${got.seq} lines (${got.bytes} bytes), ${got.bad} bytes wrong`);
    }
    const shown = panes.at(-1).id;
    const frames = { shown: per.find((x) => x.id === shown).frames, hidden: per.filter((x) => x.id !== shown).reduce((a, x) => a + x.frames, 0) };
    const fastBytes = per.filter((x) => panes.find((p) => p.id === x.id).rate === 0).map((x) => x.bytes);
    const result = { label, loadBefore, loadAfter, written, expected, parsed, faults, discards: drained.discards, logged: drained.logged, before, atEnd, memory, peakRss, rate, drainS, fastBytes, frames, held };
    print(result);
    await s.close();
    return result;
  } finally {
    await box.dispose();
  }
}

function print(r) {
  console.log(`${r.label}, ${SECONDS} s:`);
  console.log(`  written  ${mb(r.written)} by the programs; ${mb(r.expected)} for the terminals to parse (with the CR of each line end)`);
  console.log(`  parsed   ${mb(r.parsed)} between the start and end lines, every byte checked: ${r.faults.length ? `${r.faults.length} PANES WRONG` : 'whole'}`);
  for (const f of r.faults.slice(0, 10)) console.log(`    ${f}`);
  console.log(`           each flat-out pane: ${r.fastBytes.map(mb).join(', ')}; the last end line parsed ${r.drainS.toFixed(1)} s after the printing stopped`);
  console.log(`  frames   ${r.frames.shown} drawn by the pane shown, ${r.frames.hidden} by all hidden panes together`);
  console.log(`  discards ${r.discards} "write data discarded" on the page's console (${r.logged} console messages in all)`);
  console.log(`  memory   web process peak ${mb(r.memory.peak)} (VmHWM); resident ${mb(r.before.rss)} before the printing, ${mb(r.atEnd.rss)} at its end, ${mb(r.peakRss)} at most as sampled`);
  console.log(`  rate     ${mb(r.rate)}/s parsed by all terminals together, from ${WARM_S} s to the end of the printing;`);
  console.log(`           the page's thread held by its work ${(r.held * 100).toFixed(0)}% of that time (a 20 ms timer's lateness)`);
  console.log(`  load     ${r.loadBefore} at the start of the printing, ${r.loadAfter} at its end (1, 5, 15 min)`);
}

const whole = (r) => !r.faults.length && r.parsed === r.expected && r.discards === 0;
const held = holdToCores(CORES);
console.log(`cores: ${held} of ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor\s*:/gm)?.length ?? '?'}; load ${load()}`);
const outcomes = [];
for (const hosting of HOSTINGS) {
  const name = hosting === 'daemon' ? 'daemon' : 'window-hosted';
  const peer = await runCase(hosting, `${name}, peer: ${FAST_PANES} flat-out panes`, 0, FAST_PANES);
  const busy = await runCase(hosting, `${name}, ${SLOW_PANES + FAST_PANES} panes (${SLOW_PANES} at ${SLOW_RATE} lines/s, ${FAST_PANES} flat out)`, SLOW_PANES, FAST_PANES);
  outcomes.push({ hosting, name, peer, busy });
}
console.log('');
let ok = true;
for (const { hosting, name, peer, busy } of outcomes) {
  const ratio = busy.rate / peer.rate;
  const checked = whole(peer) && whole(busy);
  ok &&= checked;
  console.log(`ratio rate (${hosting}) ${SLOW_PANES + FAST_PANES} panes/${FAST_PANES} panes: ${ratio.toFixed(2)}x (aim >= ${RATE_AIM}x: ${ratio >= RATE_AIM ? 'met' : 'missed'}); load ${busy.loadBefore} .. ${busy.loadAfter}`);
  console.log(`peak (${hosting}) of the web process with ${SLOW_PANES + FAST_PANES} ${name} panes: ${gb(busy.memory.peak)} (${busy.memory.peak} bytes; aim < 1.5 GB: ${busy.memory.peak < PEAK_AIM ? 'met' : 'missed'}); with ${FAST_PANES}: ${gb(peer.memory.peak)}`);
  console.log(`every byte (${hosting}) parsed and checked, none discarded: ${checked ? 'yes' : 'NO'}`);
}
if (!ok) process.exitCode = 1;
