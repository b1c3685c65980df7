// The page bridge's speed through the real web view (run by hand):
//   node bench/ipc/run.mjs <corvella-desktop>      (under xvfb-run without a display)
// Prints the command round trip (p50/p99 over 1,000 calls) beside a bare
// evaluate_javascript round trip measured in the same run, and the event
// throughput in ssh-data-sized events (64 KiB raw, 87,384 base64 chars).
// The aims: a p50 under 1 ms, at least 50 MB/s of payload.

import { Driver, Sandbox, waitFor } from '../../tests/e2e/webdriver.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node bench/ipc/run.mjs <corvella-desktop>');
  process.exit(2);
}

const CALLS = 1000;
const EVENTS = 2000;
const RAW = 65536;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(3)} ms`;

const box = new Sandbox('bench');
try {
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation', '--multi']);
  await s.req('POST', '/timeouts', { script: 300000 });
  await waitFor('the embedded page', async () => (await s.url()).startsWith('corvella-app://localhost/'));

  // Command round trips, timed in the page: post, native dispatch, reply.
  const calls = (
    await s.call(
      `async (n) => {
        const h = window.webkit.messageHandlers.corvella;
        const msg = JSON.stringify({ cmd: 'take_initial_cwd', args: {} });
        for (let i = 0; i < 50; i++) await h.postMessage(msg);
        // The page clock ticks in whole milliseconds, so each sample is the
        // mean of a block of calls.
        const out = [];
        for (let i = 0; i < n; i += 10) {
          const t = performance.now();
          for (let j = 0; j < 10; j++) await h.postMessage(msg);
          out.push((performance.now() - t) / 10);
        }
        return out;
      }`,
      CALLS,
    )
  ).v;

  // The peer: a bare evaluate_javascript round trip, timed natively.
  const evals = (await s.test('eval_round_trips', { count: CALLS })).v.micros.map((u) => u / 1000);

  // Event throughput: a worker thread emits ssh-data events through the
  // program's event sink; the page counts them as they arrive.
  await s.run(`
    window.__bench = { n: 0, chars: 0 };
    window.__corvellaEvent = (h, rec) => { window.__bench.n++; window.__bench.chars += rec.payload.b64.length; };`);
  const listen = await s.invoke('plugin:event|listen', { event: 'ssh-data', target: { kind: 'Any' }, handler: 1 });
  if (!listen.ok) throw new Error(`listen: ${listen.e}`);
  const flow = (
    await s.call(
      `async (n, bytes) => {
        const post = (cmd, args) => window.webkit.messageHandlers.corvellaTest.postMessage(JSON.stringify({ cmd, args }));
        const t0 = performance.now();
        await post('pane_burst', { count: n, bytes });
        while (window.__bench.n < n) await new Promise((r) => setTimeout(r, 1));
        return { seconds: (performance.now() - t0) / 1000, chars: window.__bench.chars, n: window.__bench.n };
      }`,
      EVENTS,
      RAW,
    )
  ).v;
  await s.close();

  const p50 = pct(calls, 50);
  const peer50 = pct(evals, 50);
  const mbps = (flow.n * RAW) / flow.seconds / 1e6;
  console.log(`command round trip over ${CALLS} calls (blocks of 10): p50 ${ms(p50)}, p99 ${ms(pct(calls, 99))}`);
  console.log(`bare evaluate_javascript round trip (peer): p50 ${ms(peer50)}, p99 ${ms(pct(evals, 99))}`);
  console.log(`ratio command/peer at p50: ${(p50 / peer50).toFixed(2)}x`);
  console.log(
    `events: ${flow.n} x ${RAW} B raw (${flow.chars / flow.n} base64 chars each) in ${flow.seconds.toFixed(3)} s = ${mbps.toFixed(1)} MB/s of payload, ${(flow.n / flow.seconds).toFixed(0)} events/s`,
  );
  console.log(`aims: p50 < 1 ms (${p50 < 1 ? 'met' : 'missed'}), >= 50 MB/s (${mbps >= 50 ? 'met' : 'missed'})`);
} finally {
  await box.dispose();
}
