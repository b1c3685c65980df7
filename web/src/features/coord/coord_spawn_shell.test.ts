// The start-up lines of helper tabs run in real shells: a folder and a task
// made of quotes, command substitutions, backticks and semicolons reach the
// agent as they are, one argument each, and run nothing.

import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Tab } from '../../store/tab_types';
import { handle_spawn, readSpawnEvent, type SpawnDeps } from './coord_spawn';

const SHELLS = ['bash', 'dash'].filter((sh) => existsSync(`/bin/${sh}`) || existsSync(`/usr/bin/${sh}`));
const NASTY = `it's "q" $(touch ran-dollar) \`touch ran-tick\`; touch ran-semi`;
const TASK = `say "hi" it's $(touch ran-dollar2) \`touch ran-tick2\`; touch ran-semi2 \\ $HOME`;

let root = '';
let bin = '';
beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'spawn-shell-'));
  bin = join(root, 'bin');
  mkdirSync(bin);
  // The stand-in agent writes where it runs and what it got.
  writeFileSync(
    join(bin, 'claude'),
    `#!/usr/bin/env node\nrequire('fs').writeFileSync(process.env.SPAWN_OUT, JSON.stringify({ cwd: process.cwd(), args: process.argv.slice(2) }));\n`,
  );
  chmodSync(join(bin, 'claude'), 0o755);
});
afterAll(() => rmSync(root, { recursive: true, force: true }));

async function startupLine(fields: Record<string, unknown>): Promise<string> {
  let line = '';
  const deps: SpawnDeps = {
    tabs: () => [] as Tab[],
    servers: () => [],
    settings: () => ({}),
    localShell: () => '/bin/bash',
    windows: false,
    worktreePrep: () => Promise.reject(new Error('no preparation here')),
    worktreeCreate: () => Promise.reject(new Error('not on this system')),
    openSshTab: () => 't',
    openLocalTab: (_title, options) => {
      line = String(options.startup);
      return 't';
    },
    spawned: () => {},
    toast: () => {},
    warn: (text) => {
      throw new Error(text);
    },
    t: (key) => key,
    noteNewHelper: () => {},
    subscribe: () => () => {},
  };
  const event = readSpawnEvent({ reqId: 'r', agent: 'claude', task: TASK, ...fields });
  await handle_spawn(event!, deps);
  return line;
}

/** Runs the line in the shell from a scratch folder; answers what the agent saw. */
function run(shell: string, line: string, scratch: string) {
  const out = join(root, `${shell}-${Math.random().toString(36).slice(2)}.json`);
  execFileSync(shell, ['-c', line], {
    cwd: scratch,
    env: { PATH: `${bin}:/usr/bin:/bin`, HOME: root, SPAWN_OUT: out },
    stdio: 'ignore',
  });
  return JSON.parse(readFileSync(out, 'utf8')) as { cwd: string; args: string[] };
}

const ranSomething = (folder: string) => readdirSync(folder).filter((name) => name.startsWith('ran-'));

describe.each(SHELLS)('helper start-up lines in %s', (shell) => {
  it('enter the folder and hand the agent its task as one argument', async () => {
    const folder = join(root, `${shell} ${NASTY}`);
    mkdirSync(folder);
    const scratch = mkdtempSync(join(root, 'scratch-'));
    const line = await startupLine({ cwd: folder });
    const seen = run(shell, line, scratch);
    expect(seen).toEqual({ cwd: folder, args: [TASK] });
    for (const place of [root, folder, scratch]) expect(ranSomething(place)).toEqual([]);
  });

  it('make the worktree beside a repository in such a folder and start the agent in it', async () => {
    const repo = join(root, `repo ${shell} ${NASTY}`);
    mkdirSync(repo);
    const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args], { stdio: 'ignore' });
    git('init', '-q');
    git(
      '-c',
      'user.name=t',
      '-c',
      'user.email=t@example.com',
      'commit',
      '-q',
      '--allow-empty',
      '-m',
      'start',
    );
    const scratch = mkdtempSync(join(root, 'scratch-'));
    const line = await startupLine({ cwd: repo, branch: `helper-${shell}` });
    const seen = run(shell, line, scratch);
    expect(seen).toEqual({ cwd: join(`${repo}-worktrees`, `helper-${shell}`), args: [TASK] });
    for (const place of [root, repo, scratch, seen.cwd]) expect(ranSomething(place)).toEqual([]);
  });
});

describe('the shells the lines are tried in', () => {
  it('are both on this machine', () => {
    expect(SHELLS).toEqual(['bash', 'dash']);
  });
});
