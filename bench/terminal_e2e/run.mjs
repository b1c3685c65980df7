// A pane's speed end to end (run by hand):
//   node bench/terminal_e2e/run.mjs <corvella-desktop> [MiB]   (under xvfb-run without a display)
// `cat` of 100 MiB of text in a local pane of the real program, timed from
// the start marker to the moment the terminal has processed the end marker
// (every byte between them counted and checked), three times with each of
// xterm.js's renderers, beside peers measured in the same run under the same
// X server: tmux (no drawing), taking turns with the panes and counted at
// its median as they are, xterm (a native X terminal) and sakura (a VTE
// terminal), each running `cat …` and then signalling its end.
// Then the road's stages, each alone over the same amount of bytes:
//   pty       cat through a pseudo-terminal into /dev/null (script(1))
//   road      the program's event road to a page listener, in 64 KiB
//             events the way pane output travels, bytes as the page gets them
//   parse     xterm.js parsing the same text into a terminal that draws nothing,
//             once plain and once measuring cells as a pane's terminal does
//             (the C library's widths), which a pane's parse includes
//   hidden    the same cat in a real pane whose tab is hidden: the whole road,
//             the page's work per chunk (acknowledgements, output taps, agent
//             detection, start-up watches) and the parse, but no drawing
// The hidden pane and the parse alone take turns, best of five each.
// The stages run side by side in a real pane (the pty on one thread, the
// road on another, the page on its own), so the slowest bounds the whole;
// what a shown pane takes beyond the hidden one is the drawing, which the
// animation frames counted during each pane's flood (their number and their
// time on the page's thread) show directly.
// Aims: the pane at most 1.5x the fastest drawing peer and 2x tmux.

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { catBetweenMarkers, openLocalPane, writeFixtureStore, writeTextFile } from '../../tests/e2e/tab_tests.mjs';
import { Driver, Sandbox, waitFor, sleep } from '../../tests/e2e/webdriver.mjs';

const binary = process.argv[2];
const mib = Number(process.argv[3] ?? 100);
if (!binary) {
  console.error('usage: node bench/terminal_e2e/run.mjs <corvella-desktop> [MiB]');
  process.exit(2);
}
const COLS = 200;
const ROWS = 50;
const EVENT_BYTES = 65536;
// Turns of the hidden pane and of the parse alone.
const ROUNDS = 5;
// Turns of each drawn pane and of tmux.
const PANE_ROUNDS = 3;
// The bench's listener on the event road, told apart from the page's own.
const HANDLER = 990002;

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const rate = (bytes, s) => `${(bytes / s / 1e6).toFixed(1)} MB/s`;
const line = (name, s, bytes, note = '') => console.log(`  ${name.padEnd(34)} ${s.toFixed(2).padStart(7)} s  ${rate(bytes, s).padStart(11)}${note ? `  ${note}` : ''}`);

/** Runs `command` in a new window of a native terminal and waits until it has created `done`. */
async function nativePeer(box, program, args, done) {
  rmSync(done, { force: true });
  const t0 = process.hrtime.bigint();
  const child = box.spawn(program, args);
  await waitFor(`${program} to finish`, async () => existsSync(done) || child.exitCode !== null, 1800000, 20);
  const s = seconds(t0);
  if (!existsSync(done)) throw new Error(`${program} ended before the end of cat: ${child.output}`);
  const bytes = Number(readFileSync(done, 'utf8').trim());
  child.kill('SIGTERM');
  await child.exited;
  return { s, bytes };
}

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
/** The run at the median of an odd number of a pane's runs (the lower middle of an even one). */
const medianRun = (runs) => [...runs].sort((a, b) => a.s - b.s)[(runs.length - 1) >> 1];
/** The runs' seconds, and their spread: half their range as a share of the median. */
const turns = (xs) => {
  const m = median(xs);
  const spread = m ? ((Math.max(...xs) - Math.min(...xs)) / 2 / m) * 100 : 0;
  return `runs ${xs.map((x) => x.toFixed(2)).join(' / ')} s, spread ±${spread.toFixed(0)} %`;
};

/** A pane's flood as the page measured it: seconds, bytes, chunks written, animation frames. */
function measured(got) {
  return {
    s: got.ms / 1000,
    whole: got.bytes === expectedBytes,
    bytes: got.bytes,
    chunks: got.chunks,
    frames: got.frames,
    frameMs: got.frameMs,
  };
}
let expectedBytes = 0;

/** What the page did during a pane's flood: its writes into the terminal and its animation frames. */
function pageWork(p) {
  const perFrame = p.frames ? (p.frameMs / p.frames).toFixed(1) : '0';
  return `    ${p.chunks} writes of ${Math.round(p.bytes / Math.max(1, p.chunks) / 1024)} KiB on average; ${p.frames} animation frames, ${perFrame} ms each, ${(p.frameMs / 1000).toFixed(2)} s of the page's thread`;
}

const box = new Sandbox('bench-term');
try {
  const file = join(box.root, 'big.txt');
  const { size, lines } = writeTextFile(file, mib * 1024 * 1024);
  writeFixtureStore(box, {
    defaultsVersion: 1,
    startupMode: 'none',
    useDaemon: false,
    closeToTray: false,
    confirmQuit: false,
  });
  expectedBytes = size + lines;
  console.log(`file: ${size} bytes, ${lines} lines (${mib} MiB); terminals of ${COLS}x${ROWS}`);

  // The drawing peers first, so that the file is in the page cache for
  // every run. A native peer's end sign is a file written once cat has
  // handed its last byte to the terminal (a pty holds only a few KiB more).
  const done = join(box.root, 'done');
  const peerCommand = `cat ${file}; wc -c < ${file} > ${done}.tmp; mv ${done}.tmp ${done}`;
  const peers = [];

  if (existsSync('/usr/bin/xterm')) {
    const r = await nativePeer(box, '/usr/bin/xterm', ['-geometry', `${COLS}x${ROWS}`, '-e', 'sh', '-c', peerCommand], done);
    peers.push({ name: 'xterm (X11, draws)', s: r.s, drawing: true, bytes: r.bytes });
  } else console.log('  xterm missing (Debian package xterm): no X11 peer');
  if (existsSync('/usr/bin/sakura')) {
    const r = await nativePeer(box, '/usr/bin/sakura', ['--columns', String(COLS), '--rows', String(ROWS), '-x', `sh -c '${peerCommand}'`], done);
    peers.push({ name: 'sakura (VTE, draws)', s: r.s, drawing: true, bytes: r.bytes });
  } else console.log('  sakura missing (Debian package sakura): no VTE peer');

  // The pty alone: cat through a pseudo-terminal that nobody draws.
  const t0 = process.hrtime.bigint();
  execFileSync('script', ['-qfec', `cat ${file}`, '/dev/null'], { stdio: ['ignore', 'ignore', 'inherit'], env: box.env, maxBuffer: 1 << 30 });
  const ptySeconds = seconds(t0);

  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation', '--multi']);
  await s.req('POST', '/timeouts', { script: 1800000 });
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));

  // The pane with each renderer, each time in a tab of its own, taking
  // turns with tmux over the same file: one run of either moves by a fifth
  // with whatever else the machine does, so each counts at its median.
  const tmux = (...args) => execFileSync('tmux', ['-L', 'bench', ...args], { env: box.env });
  tmux('new-session', '-d', '-x', String(COLS), '-y', String(ROWS), '-s', 'bench');
  const tmuxRuns = [];
  const paneRuns = { webgl: [], dom: [] };
  try {
    for (let round = 0; round < PANE_ROUNDS; round++) {
      const t0 = process.hrtime.bigint();
      tmux('send-keys', '-t', 'bench', `clear; cat ${file}; tmux -L bench wait-for -S done`, 'Enter');
      spawnSync('tmux', ['-L', 'bench', 'wait-for', 'done'], { env: box.env });
      tmuxRuns.push(seconds(t0));
      for (const renderer of Object.keys(paneRuns)) {
        await s.run(`return window.__corvellaTest.chooseRenderer(arguments[0]);`, renderer);
        const pane = (await openLocalPane(s)).id;
        await sleep(500);
        const got = await catBetweenMarkers(s, pane, file, 1800000);
        const used = await s.run(`return window.__corvellaTest.renderer(arguments[0]);`, pane);
        paneRuns[renderer].push({ renderer: used, ...measured(got) });
      }
    }
  } finally {
    tmux('kill-server');
  }
  await s.run(`return window.__corvellaTest.chooseRenderer('auto');`);
  const panes = Object.values(paneRuns).map((runs) => ({ ...medianRun(runs), runs }));
  const tmuxSeconds = median(tmuxRuns);
  peers.unshift({ name: 'tmux (no drawing)', s: tmuxSeconds, drawing: false, bytes: size, runs: tmuxRuns });

  // The same cat in a pane whose tab is hidden behind a newer one: every
  // stage of the road and the page's own work, but nothing drawn. The
  // command goes in through the pane command, as nothing can type there.
  const hiddenPane = await openLocalPane(s);
  await waitFor('the shell prompt', async () => {
    const rows = (await s.run(`return window.__corvellaTest.screen(arguments[0]);`, hiddenPane.id)) ?? [];
    return rows.some((l) => /[$#] ?$/.test(l));
  });
  await s.run(`window.__corvellaTest.state().openLocalTab();`);
  await waitFor('the pane hidden', async () =>
    s.run(`const el = document.querySelector('[data-pane-id="' + arguments[0] + '"]');
      return !!el && getComputedStyle(el).visibility === 'hidden';`, hiddenPane.id),
  );
  const hiddenCat = async () => {
    await s.run(`window.__corvellaTest.measure(arguments[0], 'XSTARTY\\r\\n', 'XENDY');`, hiddenPane.id);
    const command = `printf 'X%sY\\n' START; cat ${file}; printf 'X%sY\\n' END\r`;
    const sent = await s.invoke('ssh_send', { sessionId: hiddenPane.sessionId, b64: Buffer.from(command).toString('base64') });
    if (!sent.ok) throw new Error(`ssh_send: ${sent.e}`);
    const got = await waitFor(
      'the end marker in the hidden pane',
      async () => {
        const m = await s.run(`return window.__corvellaTest.measured(arguments[0]);`, hiddenPane.id);
        return m?.done ? m : null;
      },
      1800000,
      250,
    );
    return measured(got);
  };
  // xterm.js parsing the same text alone, plain or measuring cells as a pane does.
  const parseAlone = async (wide) => {
    const parsed = await s.call(
      `async (size, cols, rows, wide) => window.__corvellaTest.parseOnly(size, cols, rows, 10000, wide)`,
      size + lines,
      COLS,
      ROWS,
      wide,
    );
    if (!parsed.ok) throw new Error(`parse alone${wide ? " with the pane's cell widths" : ''}: ${parsed.e}`);
    return parsed.v;
  };
  // The hidden pane and the parse alone take turns, the best of each
  // counting: both are seconds of the page's thread, and a single run of
  // either moves by a tenth with whatever else the machine is doing.
  const hiddenRuns = [];
  let parseMs = Infinity;
  let parseWideMs = Infinity;
  for (let round = 0; round < ROUNDS; round++) {
    hiddenRuns.push(await hiddenCat());
    parseMs = Math.min(parseMs, await parseAlone(false));
    parseWideMs = Math.min(parseWideMs, await parseAlone(true));
  }
  const hidden = { ...hiddenRuns.reduce((a, b) => (b.s < a.s ? b : a)), whole: hiddenRuns.every((r) => r.whole) };

  // The event road alone: the same bytes in 64 KiB events to a listener of the bench's.
  await s.run(`
    window.__flood = { n: 0, bytes: 0, bad: 0 };
    const ours = (h, rec) => {
      if (h !== ${HANDLER}) return;
      const f = window.__flood, b = rec.payload.bytes;
      if (!(b instanceof Uint8Array) || b.length !== ${EVENT_BYTES} || rec.payload.sessionId !== 'bench-' + f.n) f.bad++;
      f.n++;
      f.bytes += b ? b.length : 0;
    };
    Object.defineProperty(window, '__corvellaEvent', { configurable: true, get: () => ours, set: () => {} });`);
  const listen = await s.invoke('plugin:event|listen', { event: 'ssh-data', target: { kind: 'Any' }, handler: HANDLER });
  if (!listen.ok) throw new Error(`listen: ${listen.e}`);
  const events = Math.ceil(size / EVENT_BYTES);
  const road = (
    await s.call(
      `async (n, bytes) => {
        const post = (cmd, args) => window.webkit.messageHandlers.corvellaTest.postMessage(JSON.stringify({ cmd, args }));
        const t0 = performance.now();
        await post('pane_burst', { count: n, bytes });
        while (window.__flood.n < n) await new Promise((r) => setTimeout(r, 1));
        const seconds = (performance.now() - t0) / 1000;
        return { seconds, ...window.__flood };
      }`,
      events,
      EVENT_BYTES,
    )
  ).v;
  await s.close();

  const roadBytes = events * EVENT_BYTES;
  console.log(`stages, each alone over the same bytes (the parse and the hidden pane best of ${ROUNDS}, taking turns):`);
  line('pty (cat through script(1))', ptySeconds, size);
  line('event road to a page listener', road.seconds, roadBytes, road.bad || road.bytes !== roadBytes ? `BAD: ${JSON.stringify(road)}` : 'bytes checked');
  line('xterm.js parse, nothing drawn', parseMs / 1000, size + lines);
  line("  the same with the pane's cell widths", parseWideMs / 1000, size + lines);
  const whole = (p) => (p.whole ? 'arrived whole' : `BYTES DIFFER: ${p.bytes} vs ${size + lines}`);
  line('pane hidden: road, page work, parse', hidden.s, size, whole(hidden));
  console.log(pageWork(hidden));
  console.log(`    beyond the parse (the road and the page's own work per chunk) ≈ ${Math.max(0, hidden.s - parseMs / 1000).toFixed(2)} s`);
  const overParse = (ms) => (hidden.s / (ms / 1000)).toFixed(2);
  console.log(
    `    ratio hidden pane/parse alone: ${overParse(parseMs)}x plain, ${overParse(parseWideMs)}x with the pane's cell widths (aim <= 1.15x)`,
  );
  for (const p of panes) {
    line(`pane, ${p.renderer} renderer`, p.s, size, p.runs.every((r) => r.whole) ? whole(p) : whole(p.runs.find((r) => !r.whole)));
    console.log(`    median of ${turns(p.runs.map((r) => r.s))}`);
    console.log(pageWork(p));
    console.log(`    beyond the hidden pane (the drawing) ≈ ${Math.max(0, p.s - hidden.s).toFixed(2)} s`);
  }
  console.log(`peers, same X server, same file:`);
  for (const p of peers) {
    line(p.name, p.s, size, p.bytes === size ? '' : `byte count ${p.bytes}`);
    if (p.runs) console.log(`    median of ${turns(p.runs)}`);
  }

  const best = panes.reduce((a, b) => (b.s < a.s ? b : a));
  const tmuxPeer = peers[0];
  const drawing = peers.filter((p) => p.drawing);
  const fastest = drawing.length ? drawing.reduce((a, b) => (b.s < a.s ? b : a)) : null;
  console.log(`renderer: ${best.renderer} is faster here (${panes.map((p) => `${p.renderer} ${p.s.toFixed(2)} s`).join(', ')})`);
  console.log(`ratio pane(${best.renderer})/tmux: ${(best.s / tmuxPeer.s).toFixed(2)}x (aim <= 2x: ${best.s / tmuxPeer.s <= 2 ? 'met' : 'missed'})`);
  if (fastest)
    console.log(
      `ratio pane(${best.renderer})/${fastest.name}: ${(best.s / fastest.s).toFixed(2)}x (aim <= 1.5x: ${best.s / fastest.s <= 1.5 ? 'met' : 'missed'})`,
    );
  if (panes.some((p) => p.runs.some((r) => !r.whole)) || !hidden.whole || road.bad || drawing.some((p) => p.bytes !== size)) process.exitCode = 1;
} finally {
  await box.dispose();
}
