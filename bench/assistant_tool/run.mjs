// One assistant tool call through the real program (run by hand):
//   node bench/assistant_tool/run.mjs <corvella-desktop> [runs]   (under xvfb-run without a display)
// The program starts under WebDriver with a private home and the fake
// agent program first on the PATH as `claude`. A message to the assistant
// starts it; it starts the real `corvella mcp` from its configuration with
// the official MCP client and calls `list_tabs` `runs` times (200 by
// default) one after another: client, server, the program's socket, the
// page's tool runner and back, timed by the client. Beside it, in the same
// run and the same program, a shell in a tab runs `corvella list` as many
// times, each timed from the shell: a coordination round trip with the
// tool's own start, the nearest thing a pane's agent does. p50 and p99 of
// each; every answer is checked, so a fast wrong answer never counts.
// The aim: the tool call's p50 at most 2× that of `corvella list`.

import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fakeLog, installFake, onPage } from '../../tests/e2e/assistant_tests.mjs';
import { Driver, OWN_ORIGIN, Sandbox, requireDesktopE2e, waitFor } from '../../tests/e2e/webdriver.mjs';
import { BASE_SETTINGS, writeFixtureStore } from '../../tests/e2e/tab_tests.mjs';

const [binary, runsArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/assistant_tool/run.mjs <corvella-desktop> [runs]');
  process.exit(2);
}
requireDesktopE2e();
const RUNS = Number(runsArg ?? 200);
// Calls before the counted ones: the page's tool chunk loads on the first.
const WARM = 10;
const AIM = 2;
const WAIT_MS = 30 * 60_000;

/** Nearest-rank percentile. */
const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const box = new Sandbox('bench-assistant-tool');
try {
  box.usePrivateHome();
  installFake(box, [{ read: true }, { mcpCalls: Array.from({ length: WARM + RUNS }, () => ({ tool: 'list_tabs' })) }]);
  writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none', coordEnabled: true });
  // The tab's folder takes part in coordination, as a project set up for it does.
  appendFileSync(
    join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'),
    `\n[[projects]]\npath = ${JSON.stringify(box.root)}\ncoord = true\n`,
  );
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation']);
  await s.req('POST', '/timeouts', { script: WAIT_MS });
  await waitFor('the embedded page', async () => (await s.url()).startsWith(OWN_ORIGIN));
  await waitFor('the automation hooks', async () =>
    s.run(`const h = window.__corvellaTest; if (!h?.state().settings) return false; h.state().toggleOnboard(false); return true;`),
  );

  const tabId = await s.run(`return window.__corvellaTest.state().openLocalTab('bench', { cwd: arguments[0] });`, box.root);
  const sessionId = await waitFor('the shell of the tab', async () =>
    s.run(
      `const tab = window.__corvellaTest.state().tabs.find((t) => t.id === arguments[0]);
       const p = tab?.layout.type === 'pane' ? tab.layout.pane : null;
       return p?.status === 'connected' && p.sessionId ? p.sessionId : null;`,
      tabId,
    ),
  );

  // `corvella list` from the tab's shell, each run timed there; a failed or
  // empty answer is counted apart.
  const times = join(box.root, 'list-us.txt');
  const failed = join(box.root, 'list-failed.txt');
  const done = join(box.root, 'list-done');
  const loop =
    `for i in $(seq ${WARM + RUNS}); do a=$(date +%s%N); out=$(corvella list 2>&1); c=$?; b=$(date +%s%N); ` +
    `if [ $c -ne 0 ] || [ -z "$out" ]; then echo "$c $out" >> ${failed}; fi; ` +
    `[ $i -gt ${WARM} ] && echo $(( (b - a) / 1000 )) >> ${times}; done; touch ${done}\n`;
  const typed = await s.invoke('ssh_send', { sessionId, b64: Buffer.from(loop).toString('base64') });
  if (!typed.ok) throw new Error(`ssh_send: ${JSON.stringify(typed)}`);
  await waitFor('the corvella list runs', async () => existsSync(done), WAIT_MS);
  if (existsSync(failed)) throw new Error(`corvella list failed:\n${readFileSync(failed, 'utf8').slice(0, 2000)}`);
  const list = readFileSync(times, 'utf8').trim().split('\n').map((us) => Number(us) / 1000);

  // The tool calls, after a message to the assistant.
  await onPage(s, `async () => (await window.__corvellaTest.assistant()).sendMessage('list my tabs')`);
  const results = await waitFor(
    'the tool calls',
    async () => {
      const log = fakeLog(box);
      const broke = log.find((e) => e.mcpError);
      if (broke) throw new Error(`the client failed: ${broke.mcpError}`);
      const got = log.filter((e) => e.mcpResult).map((e) => e.mcpResult);
      return got.length === WARM + RUNS ? got : null;
    },
    WAIT_MS,
  );
  const wrong = results.find((r) => r.isError || !r.text.includes(`${tabId} "bench"`));
  if (wrong) throw new Error(`a wrong answer: ${JSON.stringify(wrong)}`);
  const tool = results.slice(WARM).map((r) => r.ms);
  await s.close();

  const fmt = (ms) => `${ms.toFixed(2)} ms`;
  console.log(`${RUNS} runs each, load average ${loadAverage()}`);
  for (const [name, xs] of [
    ['list_tabs (assistant)', tool],
    ['corvella list', list],
  ])
    console.log(`${name.padEnd(22)} p50 ${fmt(percentile(xs, 50))}  p99 ${fmt(percentile(xs, 99))}`);
  const ratio = percentile(tool, 50) / percentile(list, 50);
  console.log(`ratio p50 list_tabs / corvella list: ${ratio.toFixed(2)}× (aim ≤ ${AIM}×)`);
} finally {
  await box.dispose();
}
