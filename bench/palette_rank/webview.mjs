// How fast the palette ranks inside the program's own web view (run by hand):
//   node bench/palette_rank/webview.mjs <corvella-desktop> [rounds]   (under xvfb-run without a display)
// The program is started under WebDriver with a private home, and the work
// of workload.mjs runs in its page against the ranking module as the page
// loads it for the palette, beside the plain substring filter measured in
// the same page and run. The same work runs in Node first, so both places'
// figures print side by side. The aims: a p99 under 2 ms, and at most 5
// times the filter's p99.

import { Driver, OWN_ORIGIN, Sandbox, requireDesktopE2e, waitFor } from '../../tests/e2e/webdriver.mjs';
import { loadRanking, nodeNow, paletteWorkload, reportWorkload } from './workload.mjs';

const [binary, roundsArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/palette_rank/webview.mjs <corvella-desktop> [rounds]');
  process.exit(2);
}
requireDesktopE2e();
const opts = { rounds: Number(roundsArg ?? 300), warmup: 30 };

const nodeOk = reportWorkload(paletteWorkload(await loadRanking(), nodeNow, opts), {
  ...opts,
  where: `Node ${process.version}`,
});

const box = new Sandbox('bench-palette');
let pageOk = false;
try {
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation']);
  await s.req('POST', '/timeouts', { script: 1800000 });
  await waitFor('the embedded page', async () => (await s.url()).startsWith(OWN_ORIGIN));
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
  const answer = await s.call(
    `async (opts) => {
      const ranking = await window.__corvellaTest.paletteRanking();
      const work = ${paletteWorkload.toString()};
      return { agent: navigator.userAgent, result: work(ranking, () => performance.now(), opts) };
    }`,
    opts,
  );
  if (!answer.ok) throw new Error(`in the page: ${answer.e}`);
  const engine = answer.v.agent.match(/AppleWebKit\/[\d.]+/)?.[0] ?? 'WebKit';
  pageOk = reportWorkload(answer.v.result, { ...opts, where: `the program's web view (${engine})` });
  await s.close();
} finally {
  await box.dispose();
}
process.exitCode = nodeOk && pageOk ? 0 : 1;
