// The remote bridge's round trip through the real window (run by hand, as
// root, with a display; use xvfb-run without one):
//   node bench/bridge_roundtrip/run.mjs <corvella-desktop> [runs]
// The program's SSH tab on a loopback sshd holds the pane; over one OpenSSH
// master connection to the same account, `corvella ping` runs with its
// output pointed at that pane's terminal, so that the window reads the
// request from the pane, answers it as the pane and leaves the reply file
// over the tab's own connection, while the script polls for it. Beside it,
// in the same run, `ssh -S <master> host true` over the same master. Each
// side gets a few unmeasured calls first (the first answer opens the
// connection's reply session). Every answer is checked.
// Aim: p50 at most the peer's + 110 ms (the script polls every 0.1 s).

import { execFile, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { Driver, OWN_ORIGIN, Sandbox, requireDesktopE2e, waitFor } from '../../tests/e2e/webdriver.mjs';
import { Sshd, makeAccount, sshdUnavailable } from '../../tests/e2e/sshd_fixture.mjs';
import {
  openServerTab,
  panes,
  savedServer,
  signInKey,
  trustSshd,
  typeInto,
  writeStore,
} from '../../tests/coord/coord_window.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 100);
const WARM_UP = 3;
const AIM_MS = 110;
if (!binary) {
  console.error('usage: node bench/bridge_roundtrip/run.mjs <corvella-desktop> [runs]');
  process.exit(2);
}
const why = sshdUnavailable();
if (why) {
  console.error(`bridge_roundtrip: ${why}`);
  process.exit(77);
}
requireDesktopE2e();
const here = new URL('.', import.meta.url).pathname;
const bridgeText = readFileSync(join(here, '../../web/src/features/remote/bridge.sh'), 'utf8');
const SERVER_ID = 'bench-bridge-sshd';

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

/** `command` over the master connection: its time, output and status. */
const overMaster = (master, command) =>
  new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    execFile('ssh', ['-S', master, 'host', command], (err, stdout, stderr) =>
      resolve({ ms: ms(t0), ok: !err, stdout, stderr }),
    );
  });

/** `runs` timed calls of `command` after the unmeasured ones; `check` throws on a wrong answer. */
async function timedCalls(master, command, check) {
  const times = [];
  for (let i = 0; i < WARM_UP + runs; i++) {
    const r = await overMaster(master, command);
    check(r);
    if (i >= WARM_UP) times.push(r.ms);
  }
  return times;
}

const box = new Sandbox('bench-bridge');
const account = makeAccount('bridgebench');
box.afterDispose.push(account.remove);
const sshd = new Sshd(box);
let master = null;
try {
  await sshd.start();
  const key = signInKey(box, account);
  writeStore(
    box,
    savedServer({
      id: SERVER_ID,
      name: 'loopback sshd',
      sshd,
      account,
      auth: ['auth = "key"', `keyRef = ${JSON.stringify(key)}`],
      coordAllowed: true,
    }),
  );
  trustSshd(box, sshd);
  const dir = join(account.home, '.corvella');

  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ['--automation']);
  await waitFor('the embedded page', async () => (await s.url()).startsWith(OWN_ORIGIN));
  await waitFor('the automation hooks', async () =>
    s.run(
      `const h = window.__corvellaTest; if (!h) return false; h.state().toggleOnboard(false); return true;`,
    ),
  );
  // The shipped script, put in place by the program's own installer as the setup card does.
  const installed = await s.invoke('install_remote_bridge', { serverId: SERVER_ID, script: bridgeText });
  if (!installed.ok) throw new Error(`install_remote_bridge: ${JSON.stringify(installed)}`);
  const remote = await openServerTab(s, SERVER_ID);
  await waitFor(
    'the SSH pane taking part',
    async () => (await panes(s)).find((p) => p.id === remote.id)?.coordActive === true,
    120000,
  );
  // The setup card of the first connection is closed: the bench is the pane's only user.
  await s.run(`document.querySelector('.setup-card .modal-head .icon-btn')?.click(); return true;`);

  // The pane's own terminal on the server, as its shell names it.
  const ttyFile = join(dir, 'pane-tty');
  await typeInto(s, remote.sessionId, `tty > ${ttyFile}.part && mv ${ttyFile}.part ${ttyFile}\n`);
  await waitFor('the pane naming its terminal', async () => existsSync(ttyFile) || null, 60000);
  const tty = readFileSync(ttyFile, 'utf8').trim();
  if (!/^\/dev\/pts\/\d+$/.test(tty)) throw new Error(`the pane's terminal: ${JSON.stringify(tty)}`);

  master = join(box.root, 'master.sock');
  const common = ['-o', 'StrictHostKeyChecking=no', '-o', `UserKnownHostsFile=${join(box.root, 'known_hosts')}`, '-i', key];
  const started = spawnSync('ssh', [...common, '-M', '-S', master, '-f', '-N', '-p', String(sshd.port), `${account.name}@127.0.0.1`]);
  if (started.status !== 0) throw new Error(`ssh master: ${started.stderr}`);

  const loadBefore = load();
  const peer = await timedCalls(master, 'true', (r) => {
    if (!r.ok) throw new Error(`ssh true failed: ${r.stderr}`);
  });
  const bridge = await timedCalls(master, `CORVELLA_BRIDGE_OUT=${tty} ~/.corvella/corvella ping`, (r) => {
    if (!r.ok || r.stdout !== 'ok — coordination enabled\n') throw new Error(`corvella ping failed: ${r.stderr} ${r.stdout}`);
  });
  if (readdirSync(dir).some((f) => f.startsWith('reply-'))) throw new Error('a reply file was left behind');

  const row = (name, xs) =>
    console.log(`  ${name.padEnd(36)} p50 ${pct(xs, 50).toFixed(1).padStart(7)} ms   p99 ${pct(xs, 99).toFixed(1).padStart(7)} ms`);
  console.log(`bridge round trip through the window, ${runs} runs each after ${WARM_UP} unmeasured, loopback sshd, one master connection`);
  console.log(`  load average before ${loadBefore}, after ${load()}`);
  row('ssh -S <master> host true (peer)', peer);
  row('corvella ping through the window', bridge);
  const extra = pct(bridge, 50) - pct(peer, 50);
  console.log(
    `  bridge p50 - peer p50: ${extra.toFixed(1)} ms (aim: at most ${AIM_MS} ms); ratio ${(pct(bridge, 50) / pct(peer, 50)).toFixed(2)}x`,
  );
} finally {
  if (master) spawnSync('ssh', ['-S', master, '-O', 'exit', 'host']);
  await sshd.stop();
  await box.dispose();
}
