// How long a start takes until the main window can be seen (run by hand):
//   node bench/startup/run.mjs <corvella-desktop> [starts]   (under xvfb-run without a display)
// Measured from outside the program: the clock starts when the process is
// spawned and stops when the X server reports one of its top-level windows
// mapped (a MapNotify seen by xev on the root window, the owner told by
// xprop), without polling that would slow the start it times. Each start gets fresh HOME and XDG folders, as
// a first start would (in the tests' sandbox: the program takes its home from the password database,
// which names the fresh home there), and is ended afterwards together with everything it
// started (a daemon included). The peer, measured in the same run the same
// way, is WebKitGTK's own MiniBrowser: a bare web-view window shown at once.
// Our program runs with --bench, which has it write the stages of its start
// on its own clock (from its main function): the backend's set-up steps,
// and the page's from its first module to its first frame painted. Their
// medians are listed after the figures.
// The aim: a median under 1.5 s.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { Sandbox } from '../../tests/e2e/webdriver.mjs';
import { requireXDisplay, watchMaps } from '../../tests/e2e/x_window.mjs';

const [binary, startsArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/startup/run.mjs <corvella-desktop> [starts]');
  process.exit(2);
}
await requireXDisplay();

const STARTS = Number(startsArg ?? 5);
const AIM_MS = 1500;
const DEADLINE_MS = 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Processes whose environment carries `marker` (this start's private HOME):
// the program, its web processes, and what detached from it, such as a daemon.
function processesMarked(marker) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) out.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return out;
}

async function endAll(marker) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const pids = processesMarked(marker);
    if (pids.length === 0) return;
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch {
        // gone already
      }
    }
    for (let i = 0; i < 50 && processesMarked(marker).length > 0; i++) await sleep(20);
  }
}

/** The stages a start wrote ("corvella start: <stage> <ms> ms"), in their order. */
function startStages(text) {
  return [...text.matchAll(/^corvella start: (.+) ([\d.]+) ms$/gm)].map((m) => ({ stage: m[1], ms: Number(m[2]) }));
}

/**
 * One start of `cmd` in fresh folders: milliseconds until its window is
 * viewable, and the stages the program wrote by then.
 */
async function timeOneStart(cmd, args) {
  const box = new Sandbox('bench-startup');
  box.usePrivateHome();
  const env = box.env;
  const marker = `HOME=${env.HOME}`;
  const watch = watchMaps();
  try {
    await watch.ready;
    const t0 = performance.now();
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (d) => (errors += d));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const at = await Promise.race([
      watch.mapped(child.pid, DEADLINE_MS),
      exited.then((code) => {
        throw new Error(`${cmd} ended with ${code} before showing a window`);
      }),
    ]);
    if (at === null) throw new Error(`${cmd}: no window mapped within ${DEADLINE_MS / 1000} s`);
    // The page's first paint follows the mapping: it is waited for a little.
    for (let i = 0; i < 100 && !/ first-paint /.test(errors) && child.exitCode === null; i++) await sleep(20);
    return { ms: at - t0, stages: startStages(errors) };
  } finally {
    watch.stop();
    await endAll(marker);
    await box.dispose();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

const peerBinary = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser'].find(
  (p) => existsSync(p),
);

const ours = [];
const peer = [];
// Alternated, so that a busy moment of the machine weighs on both alike.
const stageRuns = [];
for (let i = 0; i < STARTS; i++) {
  const run = await timeOneStart(binary, ['--bench']);
  ours.push(run.ms);
  stageRuns.push(run.stages);
  if (peerBinary) peer.push((await timeOneStart(peerBinary, ['about:blank'])).ms);
}

const m = median(ours);
console.log(`start to viewable main window, ${STARTS} starts: median ${m.toFixed(0)} ms (each: ${fmt(ours)} ms)`);
if (peerBinary) {
  const pm = median(peer);
  console.log(`peer, MiniBrowser with about:blank: median ${pm.toFixed(0)} ms (each: ${fmt(peer)} ms)`);
  console.log(`ratio ours/peer at the median: ${(m / pm).toFixed(2)}x`);
} else {
  console.log('peer: MiniBrowser not found (Debian package webkit2gtk-driver); not measured');
}
console.log(`aim: median < ${AIM_MS} ms (${m < AIM_MS ? 'met' : 'missed'})`);

// Each stage's median over the starts that reached it, in the order of the
// start that reached the most, with the step since the stage before.
const order = stageRuns.reduce((a, b) => (b.length > a.length ? b : a), []).map((s) => s.stage);
if (order.length) {
  console.log(`our start's stages, from the program's main (median of ${STARTS}; "page" ones are the page's, up to its first frame):`);
  let last = 0;
  for (const stage of order) {
    const times = stageRuns.map((run) => run.find((s) => s.stage === stage)?.ms).filter((x) => x !== undefined);
    const at = median(times);
    console.log(`  ${stage.padEnd(34)} ${at.toFixed(0).padStart(6)} ms  (+${Math.max(0, at - last).toFixed(0)})`);
    last = at;
  }
} else {
  console.log("our start's stages: none written (a program without --bench timing?)");
}
