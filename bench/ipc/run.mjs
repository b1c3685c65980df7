// The page bridge's speed through the real web view (run by hand):
//   node bench/ipc/run.mjs <corvella-desktop>      (under xvfb-run without a display)
// Prints the command round trip (p50/p99 over 1,000 single calls) beside a
// bare evaluate_javascript round trip measured in the same run, and the
// event throughput in ssh-data events of 64 KiB of pane output each, on the
// road pane output takes to the page. Each event is counted once, at the
// bench's own listener, and checked: its length, its first and last bytes,
// and its place in the order sent.
// The aims: a p50 under 1 ms, at least 100 MB/s of payload (text).

import { readFileSync } from 'node:fs';
import { Driver, Sandbox, descendants, waitFor } from '../../tests/e2e/webdriver.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node bench/ipc/run.mjs <corvella-desktop>');
  process.exit(2);
}

const CALLS = 1000;
const EVENTS = 2000;
const RAW = 65536;
// The bytes pane_burst sends: byte i is i * 131 + 7 (mod 256).
const LAST = ((RAW - 1) * 131 + 7) & 255;
// The bench's listener, told apart from the page's own listeners by this id.
const HANDLER = 990001;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(3)} ms`;

// CPU seconds (user and system) spent so far by everything the sandbox
// started: the program, its web processes and the WebDriver. On a busy
// machine the wall clock says more about the neighbours than about us.
function cpuSeconds(box) {
  let ticks = 0;
  for (const pid of box.pids.flatMap((p) => [p, ...descendants(p)])) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // ended meanwhile
    }
  }
  return ticks / 100;
}

const box = new Sandbox('bench');
try {
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation', '--multi']);
  await s.req('POST', '/timeouts', { script: 300000 });
  await waitFor('the embedded page', async () => (await s.url()).startsWith('corvella-app://localhost/'));
  // The page's own start-up work is done before anything is timed.
  await waitFor('ui_ready', async () => (await s.test('ready', { label: 'main' })).v === true);

  // Command round trips, one call at a time. The page's clock steps in
  // whole milliseconds, so the program stamps each call's arrival instead:
  // with the calls made back to back, the gap between two arrivals is one
  // call's whole round trip (post, dispatch, answer, the page's await).
  const calls = (
    await s.call(
      `async (n) => {
        const h = window.webkit.messageHandlers.corvella;
        const t = window.webkit.messageHandlers.corvellaTest;
        const msg = JSON.stringify({ cmd: 'take_initial_cwd', args: {} });
        for (let i = 0; i < 50; i++) await h.postMessage(msg);
        const gaps = t.postMessage(JSON.stringify({ cmd: 'time_calls', args: { count: n } }));
        for (let i = 0; i <= n; i++) await h.postMessage(msg);
        const r = JSON.parse(await gaps);
        if (!r.ok) throw r.error;
        return r.value.micros;
      }`,
      CALLS,
    )
  ).v.map((u) => u / 1000);

  // The peer: a bare evaluate_javascript round trip, timed natively.
  const evals = (await s.test('eval_round_trips', { count: CALLS })).v.micros.map((u) => u / 1000);

  // Event throughput: a worker thread emits ssh-data events through the
  // program's event sink, as a pane's reader does. Only the bench's own
  // listener counts; what the page's listeners would get is dropped here,
  // since the page would only keep the output of panes it does not have.
  // Two bursts: lines of text, as panes mostly carry, and every byte value
  // alike (the costliest to carry); the aim is for text. Each event is
  // checked at its first and last byte.
  const LINE = ' the quick brown fox jumps over the lazy dog\r\n';
  const kinds = [
    { name: 'text', text: true, first: LINE.charCodeAt(0), last: LINE.charCodeAt((RAW - 1) % LINE.length) },
    { name: 'every byte value', text: false, first: 7, last: LAST },
  ];
  const listen = await s.invoke('plugin:event|listen', { event: 'ssh-data', target: { kind: 'Any' }, handler: HANDLER });
  if (!listen.ok) throw new Error(`listen: ${listen.e}`);
  const flows = [];
  // A short burst first, not counted: the page's first events compile its code.
  for (const kind of [{ ...kinds[0], warmUp: true }, ...kinds]) {
    await s.run(`
      window.__bench = { n: 0, bytes: 0, bad: 0, other: 0 };
      const ours = (h, rec) => {
        const b = window.__bench;
        if (h !== ${HANDLER}) { b.other++; return; }
        const p = rec.payload;
        // Pane output reaches the page as bytes, made from text by the event script itself.
        const chunk = p.bytes instanceof Uint8Array ? p.bytes : null;
        if (p.sessionId !== 'bench-' + b.n || !chunk || chunk.length !== ${RAW} || chunk[0] !== ${kind.first} || chunk[${RAW - 1}] !== ${kind.last}) b.bad++;
        b.n++;
        b.bytes += chunk ? chunk.length : 0;
      };
      // The page puts its own entry back whenever it registers a listener.
      Object.defineProperty(window, '__corvellaEvent', { configurable: true, get: () => ours, set: () => {} });`);
    const cpuBefore = cpuSeconds(box);
    const flow = (
      await s.call(
        `async (n, bytes, text) => {
          const post = (cmd, args) => window.webkit.messageHandlers.corvellaTest.postMessage(JSON.stringify({ cmd, args }));
          const t0 = performance.now();
          await post('pane_burst', { count: n, bytes, text });
          while (window.__bench.n < n) await new Promise((r) => setTimeout(r, 1));
          const seconds = (performance.now() - t0) / 1000;
          // Anything still arriving would be an event too many.
          await new Promise((r) => setTimeout(r, 200));
          return { seconds, ...window.__bench };
        }`,
        kind.warmUp ? 200 : EVENTS,
        RAW,
        kind.text,
      )
    ).v;
    if (!kind.warmUp) flows.push({ kind, flow, cpu: cpuSeconds(box) - cpuBefore });
  }
  await s.close();

  const p50 = pct(calls, 50);
  const p99 = pct(calls, 99);
  const peer50 = pct(evals, 50);
  const peer99 = pct(evals, 99);
  console.log(`command round trip, ${CALLS} single calls: p50 ${ms(p50)}, p99 ${ms(p99)}`);
  console.log(`bare evaluate_javascript round trip (peer), ${CALLS} single trips: p50 ${ms(peer50)}, p99 ${ms(peer99)}`);
  console.log(`ratio command/peer: p50 ${(p50 / peer50).toFixed(2)}x, p99 ${(p99 / peer99).toFixed(2)}x`);
  let textMbps = 0;
  for (const { kind, flow, cpu } of flows) {
    const mbps = (flow.n * RAW) / flow.seconds / 1e6;
    if (kind.text) textMbps = mbps;
    console.log(
      `events (${kind.name}): ${flow.n} of ${EVENTS} x ${RAW} B raw, as bytes at the listener, in ${flow.seconds.toFixed(3)} s = ${mbps.toFixed(1)} MB/s of payload, ${(flow.n / flow.seconds).toFixed(0)} events/s`,
    );
    console.log(
      `  CPU time of the program and its web processes meanwhile: ${cpu.toFixed(2)} s = ${((flow.n * RAW) / cpu / 1e6).toFixed(1)} MB of payload per CPU second`,
    );
    console.log(`  deliveries to the page's own listeners (not counted): ${flow.other}`);
    if (flow.n !== EVENTS || flow.bad !== 0 || flow.bytes !== EVENTS * RAW)
      throw new Error(`events lost, repeated, reordered or cut: ${JSON.stringify(flow)}`);
  }
  console.log(`aims: p50 < 1 ms (${p50 < 1 ? 'met' : 'missed'}), >= 100 MB/s of text (${textMbps >= 100 ? 'met' : 'missed'})`);
} finally {
  await box.dispose();
}
