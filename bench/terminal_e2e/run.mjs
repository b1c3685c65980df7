// A pane's speed end to end (run by hand):
//   node bench/terminal_e2e/run.mjs <corvella-desktop> [MiB]   (under xvfb-run without a display)
// `cat` of 100 MiB of text in a local pane of the real program, timed from
// the start marker to the moment the terminal has processed the end marker,
// beside the same `cat` in a tmux session (`cat …; tmux wait-for -S done`)
// measured in the same run. Prints both times, the ratio and the renderer.

import { execFileSync, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { catBetweenMarkers, writeFixtureStore, writeTextFile } from '../../tests/e2e/tab_tests.mjs';
import { Driver, Sandbox, waitFor, sleep } from '../../tests/e2e/webdriver.mjs';

const binary = process.argv[2];
const mib = Number(process.argv[3] ?? 100);
if (!binary) {
  console.error('usage: node bench/terminal_e2e/run.mjs <corvella-desktop> [MiB]');
  process.exit(2);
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

  // The peer first, so that the file is in the page cache for both.
  const tmux = (...args) => execFileSync('tmux', ['-L', 'bench', ...args], { env: box.env });
  tmux('new-session', '-d', '-x', '200', '-y', '50', '-s', 'bench');
  try {
    const t0 = process.hrtime.bigint();
    tmux('send-keys', '-t', 'bench', `cat ${file}; tmux -L bench wait-for -S done`, 'Enter');
    spawnSync('tmux', ['-L', 'bench', 'wait-for', 'done'], { env: box.env });
    var tmuxSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
  } finally {
    tmux('kill-server');
  }

  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation', '--multi']);
  await s.req('POST', '/timeouts', { script: 600000 });
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
  await s.run(`window.__corvellaTest.state().openLocalTab();`);
  const pane = await waitFor('a connected pane', async () =>
    s.run(`const st = window.__corvellaTest.state(); const t = st.tabs[0];
      const p = t && (t.layout.type === 'pane' ? t.layout.pane : null);
      return p && p.status === 'connected' ? p.id : null;`),
  );
  await sleep(500);
  const got = await catBetweenMarkers(s, pane, file, 600000);
  const renderer = await s.run(`return window.__corvellaTest.renderer(arguments[0]);`, pane);
  await s.close();

  const paneSeconds = got.ms / 1000;
  const whole = got.bytes === size + lines;
  console.log(`file: ${size} bytes, ${lines} lines (${mib} MiB)`);
  console.log(
    `pane (${renderer} renderer): ${paneSeconds.toFixed(2)} s, ${(size / paneSeconds / 1e6).toFixed(1)} MB/s, ${whole ? 'arrived whole' : `bytes differ: ${got.bytes} vs ${size + lines}`}`,
  );
  console.log(`tmux (peer): ${tmuxSeconds.toFixed(2)} s, ${(size / tmuxSeconds / 1e6).toFixed(1)} MB/s`);
  console.log(`ratio pane/tmux: ${(paneSeconds / tmuxSeconds).toFixed(2)}x`);
} finally {
  await box.dispose();
}
