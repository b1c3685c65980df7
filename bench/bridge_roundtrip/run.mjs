// The remote bridge's round trip (run by hand, as root):
//   node bench/bridge_roundtrip/run.mjs [runs]
// `corvella ping` through the shipped bridge script on a loopback sshd, run
// over one OpenSSH master connection, beside `ssh -S <master> host true` on
// the same sshd in the same run. The window's part (reading the escape and
// leaving the reply file) is played by this script: it watches the pane
// output file and answers each request at once, so the figure is the
// bridge's own cost — starting, writing, polling every 0.1 s, reading the
// answer — on top of the command channel. Every run's request and answer
// are checked. Aim: p50 at most the peer's + 150 ms.

import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Sandbox } from '../../tests/e2e/webdriver.mjs';
import { Sshd, makeAccount, sshdUnavailable } from '../../tests/e2e/sshd_fixture.mjs';

const runs = Number(process.argv[2] ?? 100);
const why = sshdUnavailable();
if (why) {
  console.error(`bridge_roundtrip: ${why}`);
  process.exit(77);
}
const here = new URL('.', import.meta.url).pathname;
const bridgeText = readFileSync(join(here, '../../web/src/features/remote/bridge.sh'), 'utf8');

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const box = new Sandbox('bench-bridge');
const account = makeAccount('bridgebench');
const sshd = new Sshd(box);
let master = null;
try {
  await sshd.start();
  const key = join(box.root, 'id_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
  const own = (p) => execFileSync('chown', ['-R', `${account.name}:`, p]);
  mkdirSync(join(account.home, '.ssh'), { recursive: true });
  writeFileSync(join(account.home, '.ssh', 'authorized_keys'), readFileSync(`${key}.pub`));
  const dir = join(account.home, '.corvella');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, 'corvella'), bridgeText);
  chmodSync(join(dir, 'corvella'), 0o755);
  own(join(account.home, '.ssh'));
  own(dir);
  chmodSync(join(account.home, '.ssh'), 0o700);

  master = join(box.root, 'master.sock');
  const common = ['-o', 'StrictHostKeyChecking=no', '-o', `UserKnownHostsFile=${join(box.root, 'known_hosts')}`, '-i', key];
  execFileSync('ssh', [...common, '-M', '-S', master, '-f', '-N', '-p', String(sshd.port), `${account.name}@127.0.0.1`]);

  // The peer: a bare command over the same master.
  const peer = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('ssh', ['-S', master, 'host', 'true'], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`ssh true failed: ${r.stderr}`);
    peer.push(ms(t0));
  }

  // The bridge: the answerer polls the pane output the way the page sees
  // pane bytes, and leaves each reply file whole by a rename.
  const out = join(dir, 'pane-out');
  writeFileSync(out, '');
  own(out);
  let offset = 0;
  let answered = 0;
  const answerer = setInterval(() => {
    const bytes = readFileSync(out, 'latin1');
    const fresh = bytes.slice(offset);
    for (const m of fresh.matchAll(/\x1b\]9998;kx-req;([A-Za-z0-9_-]+);([A-Za-z0-9+/=]*)\x07/g)) {
      const request = JSON.parse(Buffer.from(m[2], 'base64').toString('utf8'));
      if (request.op !== 'ping' || request.reply !== 'file') throw new Error(`unexpected request ${m[2]}`);
      const part = join(dir, `reply-${m[1]}.part`);
      writeFileSync(part, `1\npong ${m[1]}`);
      renameSync(part, join(dir, `reply-${m[1]}`));
      answered++;
    }
    offset = bytes.length;
  }, 5);
  const bridge = [];
  try {
    for (let i = 0; i < runs; i++) {
      const t0 = process.hrtime.bigint();
      // Asynchronous, so that the answerer keeps running meanwhile.
      const r = await new Promise((resolve) =>
        execFile('ssh', ['-S', master, 'host', `CORVELLA_BRIDGE_OUT=${out} ${join(dir, 'corvella')} ping`], (err, stdout, stderr) =>
          resolve({ err, stdout, stderr }),
        ),
      );
      if (r.err || !/^pong r\d+\n$/.test(r.stdout)) throw new Error(`bridge ping failed: ${r.stderr} ${r.stdout}`);
      bridge.push(ms(t0));
    }
  } finally {
    clearInterval(answerer);
  }
  if (answered !== runs) throw new Error(`${answered} answers for ${runs} runs`);
  if (readdirSync(dir).some((f) => f.startsWith('reply-'))) throw new Error('a reply file was left behind');

  const row = (name, xs) =>
    console.log(`  ${name.padEnd(36)} p50 ${pct(xs, 50).toFixed(1).padStart(7)} ms   p99 ${pct(xs, 99).toFixed(1).padStart(7)} ms`);
  console.log(`bridge round trip, ${runs} runs each, loopback sshd, one master connection`);
  row('ssh -S <master> host true (peer)', peer);
  row('corvella ping through the bridge', bridge);
  const extra = pct(bridge, 50) - pct(peer, 50);
  console.log(`  bridge p50 - peer p50: ${extra.toFixed(1)} ms (aim: at most 150 ms); ratio ${(pct(bridge, 50) / pct(peer, 50)).toFixed(2)}x`);
} finally {
  if (master) spawnSync('ssh', ['-S', master, '-O', 'exit', 'host']);
  await sshd.stop();
  // The account was made in the real password files, before the sandbox's
  // copy of /etc was mounted: it is removed once that copy is gone.
  box.afterDispose.push(account.remove);
  await box.dispose();
}
