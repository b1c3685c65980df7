// How long a keystroke takes to reach the screen (run by hand):
//   node bench/typing_latency/run.mjs <corvella-desktop> <typing_probe> [keys]   (under xvfb-run without a display)
// xdotool presses letters, one at a time, into a terminal window under the
// same X server; the probe (typing_probe.cpp) times each from the moment the
// X server takes the key to the first drawing of the window whose pixels
// differ from before the key: the echo on the screen. Every terminal runs
// cat, so the echo comes from the pseudo-terminal itself and no shell's
// line editing is timed. Measured in the same run:
//   xterm     a native X terminal (Debian package xterm)
//   sakura    a VTE terminal (Debian package sakura)
//   the pane  a local pane of the real program, hosted by the session daemon
//             (the default) and inside the program, each drawn by the
//             renderer the page takes by itself and by the other one
// Cursors do not blink (GTK's setting and the program's), so nothing but
// the echo draws after a key; the program's probe watches the pane's area
// only. Each key waits for the window to have drawn nothing for 200 ms.
// The page marks its keydown, the output's arrival and the next animation
// frame, so the pane's time is also split into WebKit's input (the key to the
// keydown), the road from the keydown to the output in the page, the wait
// for the frame that draws it, and WebKit's display (that frame to the screen).
// Aim: the default pane's median (the daemon's, with the page's own
// renderer) at most the VTE terminal's; the 99th percentile printed.

import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { openLocalPane, waitPrompt, writeFixtureStore } from '../../tests/e2e/tab_tests.mjs';
import { Driver, Sandbox, sleep, waitFor } from '../../tests/e2e/webdriver.mjs';
import { isViewable, requireXDisplay, topLevelWindows, waitForViewableWindow, windowPid } from '../../tests/e2e/x_window.mjs';

const [binary, probe, keysArg] = process.argv.slice(2);
if (!binary || !probe) {
  console.error('usage: node bench/typing_latency/run.mjs <corvella-desktop> <typing_probe> [keys]');
  process.exit(2);
}
await requireXDisplay();
const KEYS = Number(keysArg ?? 100);
const COLS = 100;
const ROWS = 30;

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

/** Types KEYS letters into window `id` (only `area` counts, "x,y,w,h") and answers each echo's milliseconds. */
async function typeInto(box, id, area) {
  const child = box.spawn(probe, [id, String(KEYS), ...(area ? [area] : [])]);
  const { code } = await child.exited;
  if (code !== 0) throw new Error(`typing_probe ended with ${code}: ${child.output}`);
  const keys = [...child.output.matchAll(/^key \d+ ([\d.]+) ([\d.]+)$/gm)];
  const times = keys.map((m) => Number(m[1]));
  const pressed = keys.map((m) => Number(m[2]));
  const missed = [...child.output.matchAll(/^miss \d+$/gm)].length;
  return { times, pressed, missed };
}

/** A native terminal of COLS x ROWS running cat: its process and its window. */
async function nativeTerminal(box, program, args) {
  const child = box.spawn(program, args);
  const id = await waitForViewableWindow(child.pid, 60000);
  if (!id) throw new Error(`${program} showed no window: ${child.output}`);
  await sleep(1000); // its first frames drawn
  return { child, id };
}

/** The program's top-level window that is viewable, found by the process that owns it. */
async function programWindow(box) {
  return waitFor('the program window', async () => {
    const pids = new Set(box.running('corvella-deskto'));
    for (const id of await topLevelWindows()) if (pids.has(await windowPid(id)) && (await isViewable(id))) return id;
    return null;
  });
}

/**
 * One run of the program: a local pane running cat (hosted by the daemon or
 * not) with each of xterm.js's renderers, each in a tab of its own that is
 * shown while it is typed into.
 */
async function programPanes(useDaemon) {
  const box = new Sandbox('bench-typing');
  try {
    noBlink(box);
    writeFixtureStore(box, {
      defaultsVersion: 1,
      startupMode: 'none',
      useDaemon,
      closeToTray: false,
      confirmQuit: false,
      cursorBlink: false,
    });
    const driver = await Driver.start(box);
    const s = await driver.newSession(binary, ['--automation']);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    const id = await programWindow(box);
    // The page's own marks for each key: its keydown, the first pane output
    // after it, and the animation frame after that output, which draws it.
    await s.run(`
      window.__typing = [];
      window.addEventListener('keydown', () => window.__typing.push({ key: performance.now(), at: performance.timeOrigin + performance.now() }), true);
      const deliver = window.__corvellaEvent;
      const marking = (h, rec) => {
        const last = window.__typing[window.__typing.length - 1];
        if (last && last.output === undefined && rec && rec.event === 'ssh-data') {
          last.output = performance.now();
          requestAnimationFrame(() => (last.frame = performance.now()));
        }
        return deliver(h, rec);
      };
      Object.defineProperty(window, '__corvellaEvent', { configurable: true, get: () => marking, set: () => {} });`);
    const out = [];
    // The page's own renderer first, then the other one.
    let other = null;
    for (const renderer of ['auto', 'other']) {
      await s.run(`return window.__corvellaTest.chooseRenderer(arguments[0]);`, renderer === 'auto' ? 'auto' : other);
      const pane = await openLocalPane(s);
      const screen = async () => (await s.run(`return window.__corvellaTest.screen(arguments[0]);`, pane.id)) ?? [];
      await waitPrompt(s, pane.id);
      const sent = await s.invoke('ssh_send', { sessionId: pane.sessionId, b64: Buffer.from('clear; exec cat\r').toString('base64') });
      if (!sent.ok) throw new Error(`ssh_send: ${sent.e}`);
      await waitFor('cat running', async () => !(await screen()).some((l) => /[$#] ?$/.test(l)));
      // The pane's drawn area in the window (the web view fills the window).
      const rect = await s.run(
        `const host = document.querySelector('[data-pane-id="' + arguments[0] + '"]');
         host.querySelector('textarea').focus();
         const r = host.querySelector('.xterm-screen').getBoundingClientRect();
         return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio));`,
        pane.id,
      );
      await sleep(1000);
      await s.run(`window.__typing = [];`);
      const got = await typeInto(box, id, rect.join(','));
      const marks = await s.run(`return window.__typing;`);
      const letters = (await screen()).join('').replace(/[^a-z]/g, '').length;
      const used = await s.run(`return window.__corvellaTest.renderer(arguments[0]);`, pane.id);
      other ??= used === 'webgl' ? 'dom' : 'webgl';
      const how = renderer === 'auto' ? "the page's choice" : 'forced';
      out.push({ ...got, letters, renderer: `${used}, ${how}`, stages: stagesOf(got, marks) });
    }
    await s.close();
    return out;
  } finally {
    await box.dispose();
  }
}

/**
 * Where each key's time went, when every key was seen by the page once:
 * WebKit's input (the key to the page's keydown, lined up by the wall
 * clock), the road (the keydown to the pane's output in the page: the
 * bridge, the pane's write, the pseudo-terminal's echo, the output's
 * batching and its event), the wait for the next animation frame, and
 * WebKit's display (that frame to the pixels on the screen).
 */
function stagesOf(got, marks) {
  if (got.missed || marks.length !== got.times.length || marks.some((m) => m.frame === undefined)) return null;
  const input = marks.map((m, i) => m.at - got.pressed[i]);
  return {
    input,
    road: marks.map((m) => m.output - m.key),
    frame: marks.map((m) => m.frame - m.output),
    display: got.times.map((t, i) => t - input[i] - (marks[i].frame - marks[i].key)),
  };
}

/** GTK's cursors (sakura's VTE among them) keep still. */
function noBlink(box) {
  const dir = join(box.env.XDG_CONFIG_HOME, 'gtk-3.0');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.ini'), '[Settings]\ngtk-cursor-blink = false\n');
}

const results = [];
console.log(`${KEYS} keys per terminal; load before: ${load()}`);

const peers = new Sandbox('bench-typing-peers');
try {
  noBlink(peers);
  for (const [name, program, args] of [
    ['xterm (X11)', '/usr/bin/xterm', ['-geometry', `${COLS}x${ROWS}`, '-e', 'cat']],
    ['sakura (VTE)', '/usr/bin/sakura', ['--columns', String(COLS), '--rows', String(ROWS), '-x', 'cat']],
  ]) {
    if (!existsSync(program)) {
      console.log(`  ${name}: missing (scripts/bootstrap --bench installs it)`);
      continue;
    }
    const t = await nativeTerminal(peers, program, args);
    results.push({ name, ...(await typeInto(peers, t.id)), peer: true });
    t.child.kill('SIGTERM');
    await t.child.exited;
  }
} finally {
  await peers.dispose();
}

for (const [name, useDaemon] of [
  ['pane, session daemon', true],
  ['pane, in the program', false],
]) {
  for (const r of await programPanes(useDaemon)) {
    results.push({ name: `${name}, ${r.renderer}`, ...r });
    if (r.letters !== r.times.length + r.missed) console.log(`  ${name}, ${r.renderer}: the pane shows ${r.letters} letters for ${KEYS} keys`);
  }
}

console.log(`key to echo on the screen, milliseconds (load after: ${load()}):`);
console.log(`  ${'terminal'.padEnd(44)} ${'p50'.padStart(7)} ${'p90'.padStart(7)} ${'p99'.padStart(7)} ${'min'.padStart(7)} ${'max'.padStart(7)}`);
for (const r of results) {
  if (!r.times.length) {
    console.log(`  ${r.name.padEnd(44)} no echo seen`);
    continue;
  }
  const cols = [50, 90, 99].map((p) => percentile(r.times, p)).concat(Math.min(...r.times), Math.max(...r.times));
  const missed = r.missed ? `  (${r.missed} keys without an echo)` : '';
  console.log(`  ${r.name.padEnd(44)} ${cols.map((x) => x.toFixed(1).padStart(7)).join(' ')}${missed}`);
}
const staged = results.filter((r) => r.stages);
if (staged.length) {
  console.log("where a pane's key went, medians in milliseconds (the page's clock counts whole milliseconds):");
  for (const r of staged) {
    const m = (xs) => percentile(xs, 50).toFixed(1);
    console.log(
      `  ${r.name.padEnd(44)} key to keydown ${m(r.stages.input)}, road to the page ${m(r.stages.road)}, wait for the frame ${m(r.stages.frame)}, frame to screen ${m(r.stages.display)}`,
    );
  }
}
const vte = results.find((r) => r.name.startsWith('sakura') && r.times.length);
for (const r of results.filter((r) => !r.peer && r.times.length)) {
  const p50 = percentile(r.times, 50);
  if (vte) {
    const peer = percentile(vte.times, 50);
    const aim = r.name.startsWith('pane, session daemon') && r.name.includes("page's choice");
    const note = aim ? ` (the default pane; aim <= 1x: ${p50 <= peer ? 'met' : 'missed'})` : '';
    console.log(`ratio ${r.name}/sakura at the median: ${(p50 / peer).toFixed(2)}x${note}`);
  } else console.log('no VTE peer measured: sakura is missing');
}
if (results.some((r) => r.missed)) process.exitCode = 1;
