// A throw-away OpenSSH sshd for the end-to-end tests: on a loopback port,
// with its own host key and config in the test's sandbox, signing in the
// same test account as the C++ SSH tests, and ended by process id.

import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { connect } from 'node:net';
import { ownDescendants, ownProcessesWhere, signalOwn } from '../support/own_process.mjs';
import { ACCOUNT_LOCK, freePort, timed, waitFor } from './webdriver.mjs';

export const TEST_USER = 'corvella-sshtest';
export const TEST_PASSWORD = 'Corvella-Test-Pw1';
const SSHD = '/usr/sbin/sshd';
// The empty folder sshd's unprivileged children are shut in.
const PRIVSEP_DIR = '/run/sshd';

/** Why sshd cannot run here, or null when it can. */
export function sshdUnavailable() {
  if (!existsSync(SSHD)) return `${SSHD} missing (Debian package openssh-server)`;
  if (process.getuid?.() !== 0) return 'sshd with PAM sign-in needs root';
  return null;
}

/**
 * A throw-away account for one test, with a home of its own and a known
 * password; `remove` deletes it with its home. Serialised with the shared
 * account's set-up, since useradd and chpasswd hold the password files.
 */
export function makeAccount(tag) {
  return timed('account', () => makeAccountNow(tag));
}

function makeAccountNow(tag) {
  const name = `cvl-${tag}-${process.pid % 100000}`.slice(0, 31);
  const password = `Pw-${Math.random().toString(36).slice(2)}-1`;
  execFileSync('flock', [
    ACCOUNT_LOCK,
    'sh',
    '-c',
    `userdel -r ${name} >/dev/null 2>&1; useradd -m -s /bin/bash ${name} && echo ${name}:${password} | chpasswd`,
  ]);
  const home = execFileSync('getent', ['passwd', name], { encoding: 'utf8' }).split(':')[5];
  return {
    name,
    password,
    home,
    remove: () => {
      // What the test's sessions left running as the account (a command of
      // a connection that went first) would keep userdel from removing it.
      // An account already gone (removed once before) has nothing left to end.
      const found = spawnSync('id', ['-u', name], { encoding: 'utf8' });
      const uid = found.status === 0 ? found.stdout.trim() : '';
      const runsAs = (pid) => /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] === uid;
      if (uid) for (const own of ownProcessesWhere(runsAs)) signalOwn(own, 'SIGKILL');
      execFileSync('flock', [ACCOUNT_LOCK, 'sh', '-c', `userdel -r ${name} >/dev/null 2>&1 || true`]);
    },
  };
}

// Makes the test account with its known password, idempotently. The C++
// tests may be doing the same at this moment, and useradd and chpasswd
// refuse to run while another holds the password files: the same lock
// file serialises them all.
function ensureTestAccount() {
  execFileSync('flock', [
    ACCOUNT_LOCK,
    'sh',
    '-c',
    `id -u ${TEST_USER} >/dev/null 2>&1 || useradd -m -s /bin/bash ${TEST_USER} >/dev/null 2>&1; ` +
      `echo ${TEST_USER}:${TEST_PASSWORD} | chpasswd; mkdir -p ${PRIVSEP_DIR}; chmod 0755 ${PRIVSEP_DIR}`,
  ]);
}

// Asked inside the server's network namespace when it has one: that
// loopback is not the test's.
const portOpen = (port, net) =>
  new Promise((resolve) => {
    if (net) {
      const probe = ['--', 'bash', '-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`];
      execFile('nsenter', [`--net=${net.path}`, ...probe], (err) => resolve(!err));
      return;
    }
    const sock = connect({ host: '127.0.0.1', port });
    sock.once('connect', () => {
      sock.destroy();
      resolve(true);
    });
    sock.once('error', () => resolve(false));
  });

export class Sshd {
  /**
   * Prepares the shared account (unless `sharedAccount` is false: a run
   * that signs in only accounts of its own leaves it alone) and the
   * folder; `start` runs the server.
   */
  constructor(box, { sharedAccount = true } = {}) {
    if (sharedAccount) timed('test account', ensureTestAccount);
    else mkdirSync(PRIVSEP_DIR, { recursive: true, mode: 0o755 });
    this.box = box;
    this.dir = join(box.root, 'sshd');
    mkdirSync(this.dir, { recursive: true });
    chmodSync(this.dir, 0o755);
    this.keys = 0;
    this.proc = null;
    this.port = 0;
  }

  /**
   * Starts sshd on the port it had before (or a free one), with a new host
   * key of its own, or with the last one when `sameKey`: a server that was
   * only down, which its clients still know. Without `passwords` it signs
   * in with keys alone.
   */
  async start({ sameKey = false, passwords = true } = {}) {
    // A port picked free is free only until another process takes it: an
    // sshd that cannot bind it ends at once, and another port is tried.
    const fresh = !this.port;
    for (let attempt = 1; ; attempt++) {
      if (fresh) this.port = await freePort();
      const state = await this.#launch(sameKey, passwords);
      if (state === 'up') return;
      if (!fresh || attempt >= 20) throw new Error(`sshd on port ${this.port} ended: ${this.proc.output}`);
    }
  }

  /** Starts sshd on this.port; answers 'up' once it listens, or 'ended' when it ended first. */
  async #launch(sameKey, passwords) {
    if (!sameKey || !this.keys) {
      const fresh = join(this.dir, `host_ed25519_${++this.keys}`);
      timed('sshd host key', () => execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'host', '-f', fresh]));
    }
    const key = join(this.dir, `host_ed25519_${this.keys}`);
    this.fingerprint = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${key}.pub`], { encoding: 'utf8' })
      .split(' ')[1];
    const config = join(this.dir, 'sshd_config');
    writeFileSync(
      config,
      [
        `Port ${this.port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${key}`,
        `PidFile ${this.dir}/sshd.pid`,
        'UsePAM yes',
        `PasswordAuthentication ${passwords ? 'yes' : 'no'}`,
        `KbdInteractiveAuthentication ${passwords ? 'yes' : 'no'}`,
        'PubkeyAuthentication yes',
        'PermitRootLogin no',
        'StrictModes yes',
        'LogLevel VERBOSE',
        'Subsystem sftp internal-sftp',
        'PrintMotd no',
        '',
      ].join('\n'),
    );
    this.proc = this.box.spawn(SSHD, ['-D', '-e', '-f', config]);
    const proc = this.proc;
    return timed('sshd start', () =>
      waitFor(`sshd on port ${this.port}`, async () => {
        if (proc.exitCode !== null) return 'ended';
        return (await portOpen(this.port, this.box.net)) && proc.exitCode === null ? 'up' : false;
      }),
    );
  }

  /**
   * Ends the server and every connection it serves, by process id. The
   * listener is frozen first: a client that reconnects the moment its
   * session ends would otherwise be served by a last child of the old
   * server (with the old host key) that no list of processes caught.
   */
  stop() {
    return timed('sshd stop', () => this.#stop());
  }

  async #stop() {
    const proc = this.proc;
    if (!proc) return;
    this.proc = null;
    const server = proc.own;
    signalOwn(server, 'SIGSTOP');
    for (const own of ownDescendants(server).reverse()) signalOwn(own, 'SIGTERM');
    signalOwn(server, 'SIGKILL');
    await proc.exited;
    await waitFor(`port ${this.port} to close`, async () => !(await portOpen(this.port, this.box.net)));
  }
}
