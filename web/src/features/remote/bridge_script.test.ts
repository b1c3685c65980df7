// @vitest-environment node
// @vitest-environment node
// The shipped bridge script run by bash: requests built from argv, the
// reply files, the lock, detached runs and tmux.

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answerer, installScripts, makeHome, run, sentRequests } from './shell_harness';

let home = '';
let bridge = '';
let out = '';

beforeEach(() => {
  home = makeHome();
  bridge = installScripts(home).bridge;
  out = join(home, 'pane-out');
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

const env = (extra: Record<string, string> = {}) => ({ HOME: home, CORVELLA_BRIDGE_OUT: out, ...extra });

const replies = () => readdirSync(join(home, '.corvella')).filter((f) => f.startsWith('reply-'));

/** Waits (a minute at most) until no reply file is left. */
async function repliesGone() {
  for (let end = Date.now() + 60_000; replies().length > 0 && Date.now() < end;)
    await new Promise((resolve) => setTimeout(resolve, 20));
  expect(replies()).toEqual([]);
}

async function ask(args: string[], reply = '1\n', extra: Record<string, string> = {}, input?: string) {
  rmSync(out, { force: true });
  const a = answerer(home, out, () => reply);
  try {
    const r = await run(['bash', bridge, ...args], { env: env(extra), input, cwd: home });
    return { ...r, sent: a.seen };
  } finally {
    a.stop();
  }
}

describe('requests built from argv', () => {
  it.each([
    [['ping'], { op: 'ping', budget: 30, reply: 'file' }],
    [
      ['read', 'p1', '--tail', 'abc'],
      { op: 'read', target: 'p1', tail: 60, new: false, raw: false, grep: '', budget: 30 },
    ],
    [['read', 'p1', '--tail', 'abc', '--raw'], { tail: 4000, raw: true }],
    [['read', 'p1', '--tail', '007', '--new', '--grep', 'err'], { tail: 7, new: true, grep: 'err' }],
    [
      ['prompt', 'p1', '--wait-start', '30', 'hello'],
      { target: 'p1', text: 'hello', when: 'now', force: false, waitStartMs: 30000, budget: 60 },
    ],
    [['prompt', 'p1', '--wait-start', 'hello'], { text: 'hello', waitStartMs: 60000, budget: 90 }],
    [
      ['prompt', 'p1', 'fix', 'it', '--when', 'ready', '--force'],
      { text: 'fix it', when: 'ready', force: true, budget: 200 },
    ],
    [
      ['ask', 'p1', 'sum', 'up', '--timeout', '60'],
      { op: 'ask', text: 'sum up', timeoutMs: 60000, budget: 560 },
    ],
    [['ask', 'p1', 'go'], { timeoutMs: 1800000, budget: 2300 }],
    [['wait', 'p1'], { state: 'done', timeoutMs: 600000, budget: 615 }],
    [['wait', 'p1', '--state', 'ready', '--timeout', '5'], { state: 'ready', timeoutMs: 5000, budget: 20 }],
    [['result', 'p1', '--since-prompt'], { target: 'p1', sincePrompt: true }],
    [
      ['spawn', '--task', 'x y', '--no-wait'],
      {
        agent: 'claude',
        branch: '',
        cwd: '',
        task: 'x y',
        remote: '',
        name: '',
        under: '',
        noWait: true,
        budget: 200,
      },
    ],
    [['broadcast', 'stop', 'now', '--to', 'web.*'], { text: 'stop now', to: 'web.*' }],
    [
      ['send', 'p1', 'a.txt', '/tmp/b', '--to', 'out'],
      { paths: ['HOME/a.txt', '/tmp/b'], to: 'out', budget: 1800 },
    ],
    [['fetch', 'p1', 'a.txt', '--to', 'out'], { paths: ['a.txt'], to: 'HOME/out' }],
    [['link', 'lead', 'helper'], { lead: 'lead', target: 'helper', budget: 360 }],
    [['app'], { op: 'app', tool: '' }],
    [['app', 'help', 'tabs'], { tool: 'tabs', describe: true }],
    [['app', 'tabs', '{"a":[1]}'], { tool: 'tabs', args: { a: [1] }, budget: 2160 }],
    [['open-project', 'my', 'site'], { name: 'my site', budget: 360 }],
    [['notify'], { text: '' }],
    [['update', '--check'], { check: true, force: false, budget: 30 }],
    [['update'], { budget: 330 }],
  ])('%j', async (args, want) => {
    const r = await ask(args);
    expect(r.stderr).toBe('');
    expect(r.code).toBe(0);
    expect(r.sent).toHaveLength(1);
    const expected = JSON.parse(JSON.stringify(want).replaceAll('HOME', home));
    expect(r.sent[0].request).toMatchObject(expected);
    expect(r.sent[0].request.tmux).toBeUndefined();
  });

  it('writes keys in order, compact, with budget, reply and tmux last', async () => {
    const r = await ask(['close', 'p1'], '1\n', { TMUX: '/nonexistent/socket,1,0' });
    expect(Object.keys(r.sent[0].request)).toEqual(['op', 'target', 'budget', 'reply', 'tmux']);
    expect(r.sent[0].id).toMatch(/^r\d+$/);
  });

  it('quotes JSON text and drops other control characters', async () => {
    const text = 'a"b\\c\nd\re\tf\u0001g\u001fh ✓';
    const r = await ask(['notify', text]);
    expect(r.sent[0].request.text).toBe('a"b\\c\nd\re\tfgh ✓');
  });

  it('reads prompt text from a file or standard input', async () => {
    writeFileSync(join(home, 'task.md'), 'line one\nline two\n\n');
    expect((await ask(['prompt', 'p1', '--file', 'task.md'])).sent[0].request.text).toBe(
      'line one\nline two',
    );
    expect((await ask(['prompt', 'p1', '-'], '1\n', {}, 'from stdin\n')).sent[0].request.text).toBe(
      'from stdin',
    );
    expect((await ask(['ask', 'p1', '--file', '-'], '1\n', {}, 'task\n')).sent[0].request.text).toBe('task');
  });
});

describe('argument errors', () => {
  it.each([
    [['read'], 'corvella: read needs a <pane>\n'],
    [['prompt'], 'corvella: prompt needs a <pane> and text\n'],
    [['prompt', 'p1'], 'corvella: prompt needs text\n'],
    [['prompt', 'p1', 'words', '--file', 'x'], 'corvella: give the text as words or with --file, not both\n'],
    [['prompt', 'p1', '--file', 'missing'], 'corvella: cannot read missing\n'],
    [['ask', 'p1', 'w', '--file', 'x'], 'corvella: give the task as words or with --file, not both\n'],
    [['ask', 'p1'], 'corvella: ask needs the task\n'],
    [['wait'], 'corvella: wait needs a <pane>\n'],
    [['send', 'p1'], 'corvella: send needs at least one <path>\n'],
    [['fetch'], 'corvella: fetch needs a <pane> and a <path>\n'],
    [['link', 'a'], 'corvella: link needs a <lead> and a <helper>\n'],
    [['broadcast', '--to', 'x'], 'corvella: broadcast needs text\n'],
    [['app', 'tabs', '[1]'], 'corvella: app tabs: the arguments must be one JSON object\n'],
    [['open-project'], 'corvella: open-project needs a project name (see corvella projects)\n'],
    [['update', '--now'], "corvella: update takes only --check or --force (not '--now')\n"],
  ])('%j', async (args, message) => {
    const r = await run(['bash', bridge, ...args], { env: env(), cwd: home });
    expect(r.stderr).toBe(message);
    expect(r.code).toBe(2);
    expect(existsSync(out)).toBe(false);
  });

  it.each([[[]], [['frobnicate']], [['_adopt', '12']]])('usage for %j', async (args) => {
    const r = await run(['bash', bridge, ...args], { env: env() });
    expect(r.code).toBe(2);
    expect(r.stderr).toMatch(
      /^corvella — coordinate agents across Corvella panes \(remote pane\)\n\nUSAGE:\n/,
    );
  });

  it('refuses a 50 KB prompt before writing anything', async () => {
    const r = await run(['bash', bridge, 'prompt', 'p1', 'x'.repeat(50 * 1024)], { env: env() });
    expect(r.code).toBe(2);
    expect(r.stderr).toMatch(
      /^corvella: prompt too large for a remote pane \(66 KB of request, the limit is 64 KB\) — put the details in a file/,
    );
    expect(existsSync(out)).toBe(false);
  });

  it('reports a pane it cannot reach, before the usage', () => {
    // setsid: no controlling terminal; every ancestor is on pipes.
    const r = spawnSync('setsid', ['bash', bridge], {
      env: { HOME: home, PATH: process.env.PATH },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    expect(r.stderr.toString()).toBe(
      "corvella: can't reach this pane's terminal (is this a Corvella pane?).\n",
    );
    expect(r.status).toBe(1);
  });
});

describe('answers', () => {
  it.each([
    ['1\n', '', '', 0],
    ['1\nhello\nworld\n\n', 'hello\nworld\n', '', 0],
    ['1', '', '', 0],
    ['0\n', '', 'corvella: failed\n', 1],
    ['0\nno such pane', '', 'corvella: no such pane\n', 1],
    ['x\nodd', '', 'corvella: odd\n', 1],
  ])('reply %j', async (reply, stdout, stderr, code) => {
    const r = await ask(['whoami'], reply);
    expect([r.stdout, r.stderr, r.code]).toEqual([stdout, stderr, code]);
    // The reply file goes, removed once the caller has its answer.
    await repliesGone();
  });

  it('gives up after the budget with the four lines', async () => {
    const r = await ask(['wait', 'p1', '--timeout', '0'], null as unknown as string);
    expect(r.code).toBe(1);
    expect(r.stderr).toBe(
      'corvella: Corvella did not answer within 15s.\n' +
        '  Check that this pane is open in Corvella and its tab is connected (not a\n' +
        '  dropped SSH session), that coordination is on in Settings, and that no\n' +
        '  approval dialog is waiting for a click.\n',
    );
  }, 120_000);

  it('writes two requests from one pane whole, one after the other', async () => {
    const a = answerer(home, out, (s) => `1\n${s.id}`);
    try {
      const big = (c: string) => c.repeat(30000);
      const [one, two] = await Promise.all([
        run(['bash', bridge, 'notify', big('a')], { env: env() }),
        run(['bash', bridge, 'notify', big('b')], { env: env() }),
      ]);
      expect([one.code, two.code]).toEqual([0, 0]);
      expect(one.stdout).not.toBe(two.stdout);
      const sent = sentRequests(readFileSync(out, 'latin1'));
      expect(sent.map((s) => (s.request.text as string)[0]).sort()).toEqual(['a', 'b']);
      expect(sent.every((s) => (s.request.text as string).length === 30000)).toBe(true);
    } finally {
      a.stop();
    }
  });
});

// Stand-ins on PATH for the commands a shell script might start: each
// notes its name in $CV_STARTED, then runs the real one.
function watchedCommands(): string {
  const bin = join(home, 'watched');
  mkdirSync(bin);
  const names = [
    'sleep',
    'flock',
    'ps',
    'tr',
    'readlink',
    'env',
    'date',
    'mkdir',
    'find',
    'tty',
    'base64',
    'cat',
    'dd',
    'mkfifo',
    'rm',
  ];
  for (const name of names) {
    const real = spawnSync('sh', ['-c', `command -v ${name}`])
      .stdout.toString()
      .trim();
    if (!real) continue;
    writeFileSync(
      join(bin, name),
      `#!/bin/sh\n[ -n "\${CV_STARTED:-}" ] && echo ${name} >>"$CV_STARTED"\nexec ${real} "$@"\n`,
      { mode: 0o755 },
    );
  }
  return `${bin}:${process.env.PATH}`;
}

const started = (file: string) =>
  existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];

describe('the round trip', () => {
  it('starts no process but the answer file removal once the first call has set up', async () => {
    const path = watchedCommands();
    for (const n of [1, 2]) {
      const r = await ask(['ping'], `1\npong ${n}`, { PATH: path, CV_STARTED: join(home, `started-${n}`) });
      expect([r.code, r.stdout]).toEqual([0, `pong ${n}\n`]);
      await repliesGone();
    }
    expect(started(join(home, 'started-2'))).toEqual(['rm']);
  });
});

describe('a detached run', () => {
  // A pty held by a shell; the agent's commands run in a new session with
  // stdin on /dev/null and their output on pipes, as agents run them. The
  // shell either has the pty as its controlling terminal or only holds it
  // open, as a program started in a session of its own does.
  const detached = (how: 'controlling' | 'held', path: string) => {
    const script = `
import os, pty, re, subprocess, sys, time, base64
home, bridge, how = sys.argv[1], sys.argv[2], sys.argv[3]
line = ('for n in 1 2; do CV_STARTED="$HOME/started-$n" setsid bash "$0" whoami </dev/null >"$HOME/o$n" 2>"$HOME/e$n" & wait $!; '
        'echo "exit$n=$?"; done; echo done')
if how == 'controlling':
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp('bash', ['bash', '-c', line, bridge])
else:
    fd, slave = os.openpty()
    child = subprocess.Popen(['bash', '-c', line, bridge], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
buf = b''
answered = set()
deadline = time.time() + 60
while time.time() < deadline and b'done' not in buf:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    buf += chunk
    for m in re.finditer(rb'\\x1b\\]9998;kx-req;([A-Za-z0-9_-]+);([A-Za-z0-9+/=]*)\\x07', buf):
        rid = m.group(1).decode()
        if rid in answered:
            continue
        answered.add(rid)
        with open(os.path.join(home, '.corvella', 'ack'), 'a') as f:
            f.write(base64.b64decode(m.group(2)).decode() + '\\n')
        with open(os.path.join(home, '.corvella', 'reply-' + rid), 'w') as f:
            f.write('1\\nyou are pane one')
if how == 'controlling':
    os.waitpid(pid, 0)
else:
    child.wait()
print(' '.join(re.findall(r'exit\\d=\\d+', buf.decode(errors='replace'))))
`;
    return execFileSync('python3', ['-c', script, home, bridge, how], {
      env: { HOME: home, PATH: path },
    })
      .toString()
      .trim();
  };

  it.each([
    ['has it as its controlling terminal', 'controlling'],
    ['only holds it open', 'held'],
  ] as const)('finds the pane terminal through an ancestor that %s', async (_title, how) => {
    const path = watchedCommands();
    expect(detached(how, path)).toBe('exit1=0 exit2=0');
    await repliesGone();
    const acks = readFileSync(join(home, '.corvella', 'ack'), 'utf8')
      .trim()
      .split('\n');
    expect(acks.map((a) => JSON.parse(a).op)).toEqual(['whoami', 'whoami']);
    expect(readFileSync(join(home, 'o2'), 'utf8')).toBe('you are pane one\n');
    // A terminal of its own is found without a process; one only held
    // open is looked up through the holder's descriptors.
    if (how === 'controlling') expect(started(join(home, 'started-2'))).toEqual(['rm']);
  });
});

describe('inside tmux', () => {
  let socket = '';
  beforeEach(() => {
    socket = join(home, 'tmux.sock');
    execFileSync('tmux', ['-S', socket, '-f', '/dev/null', 'new-session', '-d', 'sleep 600']);
  });
  afterEach(() => {
    spawnSync('tmux', ['-S', socket, 'kill-server']);
  });
  const tmuxEnv = () => ({ TMUX: `${socket},1,0` });

  it('wraps the escape with its ESC doubled when passthrough is on', async () => {
    execFileSync('tmux', ['-S', socket, 'set', '-g', 'allow-passthrough', 'on']);
    const r = await ask(['list'], '1\n', tmuxEnv());
    expect(r.code).toBe(0);
    const raw = readFileSync(out, 'latin1');
    expect(raw).toMatch(/^\x1bPtmux;\x1b\x1b\]9998;kx-req;r\d+;[A-Za-z0-9+/=]+\x07\x1b\\$/);
    expect(r.sent[0].request.tmux).toBe(1);
  });

  it('stops at once when tmux blocks passthrough', async () => {
    execFileSync('tmux', ['-S', socket, 'set', '-g', 'allow-passthrough', 'off']);
    const r = await run(['bash', bridge, 'list'], { env: env(tmuxEnv()) });
    expect(r.code).toBe(1);
    expect(r.stderr).toBe(
      'corvella: tmux is set to block passthrough, so this pane cannot reach Corvella.\n' +
        '  Turn it on once, in tmux:  tmux set -g allow-passthrough on\n',
    );
    expect(existsSync(out) ? readFileSync(out, 'latin1') : '').toBe('');
  });
});
