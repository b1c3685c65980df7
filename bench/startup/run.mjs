// How long a start takes until a person can use the main window (run by hand):
//   node bench/startup/run.mjs <corvella-desktop> [starts]   (under xvfb-run without a display)
// Measured from outside the program, from the moment the process is spawned:
// - the first usable frame: the first frame that shows the tab strip and the
//   first pane's shell prompt. The page marks it (over the test channel that
//   --bench opens, written to stderr) two animation frames after the first
//   pane's first output was parsed: the frame xterm draws it in, then the
//   frame after its paint. The clock stops when the mark reaches this process.
//   Once per run the window itself is read at that moment, to check that the
//   tab strip and the pane show something other than the background.
// - the window mapped: the X server reports one of the program's top-level
//   windows mapped (a MapNotify seen by xev on the root window, the owner told
//   by xprop), without polling that would slow the start it times.
// Each start gets fresh HOME and XDG folders, as a first start would (in the
// tests' sandbox: the program takes its home from the password database,
// which names the fresh home there), and is ended afterwards together with
// everything it started (a daemon included). The peer, measured in the same
// run and alternated with ours, is WebKitGTK's own MiniBrowser showing a bare
// page served from here, which marks its first paint the same way (two
// animation frames after its text, by a request back to this process).
// Our program runs with --bench, which has it write the stages of its start
// on its own clock (from its main function): the backend's set-up steps,
// and the page's from its first module to its first usable frame. Their
// medians are listed after the figures.
// The aim: the first usable frame within 1.5x the peer's first paint at the median.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { ownProcessesWhere, signalOwn } from '../../tests/support/own_process.mjs';
import { Sandbox } from '../../tests/e2e/webdriver.mjs';
import { drawnPixels, requireXDisplay, watchMaps } from '../../tests/e2e/x_window.mjs';

const [binary, startsArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/startup/run.mjs <corvella-desktop> [starts]');
  process.exit(2);
}
await requireXDisplay();

const STARTS = Number(startsArg ?? 5);
const AIM_RATIO = 1.5;
const DEADLINE_MS = 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Processes whose environment carries `marker` (this start's private HOME):
// the program, its web processes, and what detached from it, such as a daemon.
function processesMarked(marker) {
  return ownProcessesWhere((pid) => readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(marker));
}

async function endAll(marker) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const owns = processesMarked(marker);
    if (owns.length === 0) return;
    for (const own of owns) signalOwn(own, signal);
    for (let i = 0; i < 50 && processesMarked(marker).length > 0; i++) await sleep(20);
  }
}

/** The stages a start wrote ("corvella start: <stage> <ms> ms"), in their order. */
function startStages(text) {
  return [...text.matchAll(/^corvella start: (.+) ([\d.]+) ms$/gm)].map((m) => ({ stage: m[1], ms: Number(m[2]) }));
}

/**
 * One start of `cmd` in fresh folders (`argsOf` answers its arguments for
 * the start's environment): milliseconds until its window is
 * mapped and until `frame` settles (it is given the child and the window
 * mapped, and answers when the first usable frame was reported), and the
 * stages the program wrote by then.
 */
async function timeOneStart(cmd, argsOf, frame) {
  const box = new Sandbox('bench-startup');
  box.usePrivateHome();
  const env = box.env;
  const marker = `HOME=${env.HOME}`;
  const watch = watchMaps();
  try {
    await watch.ready;
    const t0 = performance.now();
    const child = spawn(cmd, argsOf(env), { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (d) => (errors += d));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const ended = exited.then((code) => {
      throw new Error(`${cmd} ended with ${code} before its first usable frame`);
    });
    const mapping = watch.mappedWindow(child.pid, DEADLINE_MS);
    const [window, frameAt] = await Promise.race([Promise.all([mapping, frame(child, mapping)]), ended]);
    if (window === null) throw new Error(`${cmd}: no window mapped within ${DEADLINE_MS / 1000} s`);
    return { mapMs: window.at - t0, frameMs: frameAt - t0, stages: startStages(errors) };
  } finally {
    watch.stop();
    await endAll(marker);
    await box.dispose();
  }
}

/** Answers when `child` has written `line` to stderr (performance.now()), or fails at the deadline. */
function stderrLine(child, line) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no "${line}" within ${DEADLINE_MS / 1000} s:\n${seen}`)), DEADLINE_MS);
    child.stderr.on('data', (d) => {
      const at = performance.now();
      seen += d;
      if (seen.includes(line)) {
        clearTimeout(timer);
        resolve(at);
      }
    });
  });
}

// The window's background, the dark theme's; the peer's page has it too.
const BACKGROUND = '090b11';

/**
 * Our first usable frame: the page's mark; on the first start the window is
 * also read at that moment, and the start fails when the tab strip or the
 * pane's prompt row shows nothing drawn over its ground colour.
 */
function ourFrame(checkPicture) {
  return async (child, mapping) => {
    const at = await stderrLine(child, 'corvella start: page first-usable-frame ');
    if (checkPicture) {
      const window = await mapping;
      const strip = await drawnPixels(window.id, STRIP_RECT);
      const prompt = await drawnPixels(window.id, PROMPT_RECT);
      if (strip === 0 || prompt === 0)
        throw new Error(`the first usable frame shows nothing drawn (tab strip ${strip}, prompt row ${prompt} pixels drawn)`);
      console.log(`window read at the first usable frame: tab strip ${strip}, prompt row ${prompt} pixels drawn`);
    }
    return at;
  };
}
// The tab strip along the top, and the first rows of the pane below it (in
// a fresh start the first pane fills the area left of the side bar).
const STRIP_RECT = '0,0,4000,32';
const PROMPT_RECT = '0,40,4000,40';

// The peer's page: text on the same background, marking its first paint.
const BARE_PAGE = `<!doctype html><html><body style="margin:0;background:#${BACKGROUND};color:#d0d0d0;font:14px monospace">
<div>tab</div><pre>user@host:~$ </pre>
<script>requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted')));</script></body></html>`;

/** Serves the bare page; `painted()` answers when the next page's mark arrives. */
async function barePageServer() {
  let waiter = null;
  const server = createServer((req, res) => {
    if (req.url === '/painted') {
      waiter?.(performance.now());
      waiter = null;
      res.end();
    } else {
      res.setHeader('content-type', 'text/html');
      res.end(BARE_PAGE);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    painted: () => new Promise((resolve) => (waiter = resolve)),
    close: () => server.close(),
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

const peerBinary = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser'].find(
  (p) => existsSync(p),
);
const bare = await barePageServer();

const ours = [];
const peer = [];
// Alternated, so that a busy moment of the machine weighs on both alike.
for (let i = 0; i < STARTS; i++) {
  // A fresh home has no tabs to restore: the start is asked for one in the home folder.
  ours.push(await timeOneStart(binary, (env) => ['--bench', '--cwd', env.HOME], ourFrame(i === 0)));
  if (peerBinary) peer.push(await timeOneStart(peerBinary, () => [bare.url], () => bare.painted()));
}
bare.close();

const line = (what, runs, key) => {
  const m = median(runs.map((r) => r[key]));
  console.log(`${what}: median ${m.toFixed(0)} ms (each: ${fmt(runs.map((r) => r[key]))} ms)`);
  return m;
};
console.log(`${STARTS} starts each, from the process's spawn:`);
const frame = line('ours, first usable frame (tab strip and prompt)', ours, 'frameMs');
const mapped = line('ours, main window mapped', ours, 'mapMs');
if (peerBinary) {
  const peerPaint = line('peer, MiniBrowser first paint of a bare page', peer, 'frameMs');
  const peerMapped = line('peer, MiniBrowser window mapped', peer, 'mapMs');
  const ratio = frame / peerPaint;
  console.log(`ratio first usable frame / peer's first paint at the median: ${ratio.toFixed(2)}x`);
  console.log(`ratio window mapped / peer's window mapped at the median: ${(mapped / peerMapped).toFixed(2)}x`);
  console.log(`aim: first usable frame <= ${AIM_RATIO}x the peer's first paint (${ratio <= AIM_RATIO ? 'met' : 'missed'})`);
} else {
  console.log('peer: MiniBrowser not found (Debian package webkit2gtk-driver); not measured');
}

// Each stage's median over the starts that reached it, in the order of the
// start that reached the most, with the step since the stage before.
const stageRuns = ours.map((r) => r.stages);
const order = stageRuns.reduce((a, b) => (b.length > a.length ? b : a), []).map((s) => s.stage);
if (order.length) {
  console.log(`our start's stages, from the program's main (median of ${STARTS}; "page" ones are the page's, up to its first usable frame):`);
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
