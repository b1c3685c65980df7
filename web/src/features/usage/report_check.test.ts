// @vitest-environment node
// @vitest-environment node
// The report's check script run by bash and dash against real repositories
// in a temporary folder.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { posixQuote } from '../terminal/startup_lines';
import { checkScript, parseCheckOutput } from './report_model';

const DAY = 86_400_000;
const base = Date.UTC(2026, 0, 10, 12, 0);
let root = '';
// git and the shells get a home of their own: the user's git settings stay unread.
const env = () => ({ ...process.env, HOME: root, XDG_CONFIG_HOME: root, GIT_CONFIG_NOSYSTEM: '1' });

// Commits dated by the test, so that the range decides what counts.
function commit(repo: string, files: Record<string, string>, whenMs: number) {
  for (const [name, body] of Object.entries(files)) {
    mkdirSync(join(repo, name, '..'), { recursive: true });
    writeFileSync(join(repo, name), body);
  }
  const date = `@${Math.floor(whenMs / 1000)} +0000`;
  git(repo, 'add', '-A');
  execFileSync('git', ['-C', repo, 'commit', '-q', '-m', 'c'], {
    env: { ...env(), GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date },
  });
}

function git(repo: string, ...args: string[]) {
  execFileSync('git', ['-C', repo, ...args], { env: env() });
}

function makeRepo(name: string): string {
  const repo = join(root, name);
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q');
  git(repo, 'config', 'user.email', 't@example.invalid');
  git(repo, 'config', 'user.name', 'T');
  git(repo, 'config', 'commit.gpgsign', 'false');
  return repo;
}

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'corvella-report-'));
  const a = makeRepo("it's here");
  commit(a, { 'old.txt': '1' }, base - 3 * DAY);
  commit(a, { 'a.txt': '1', 'dir/b.txt': '1' }, base - 2 * 3_600_000);
  commit(a, { 'a.txt': '2' }, base - 3_600_000);
  // Uncommitted: one changed tracked file, one untracked, one ignored.
  writeFileSync(join(a, 'old.txt'), 'changed');
  writeFileSync(join(a, 'new file.txt'), 'x');
  writeFileSync(join(a, '.gitignore'), 'ignored.log\n');
  writeFileSync(join(a, 'ignored.log'), 'x');
  makeRepo('empty');
  mkdirSync(join(root, 'plain'));
});

afterAll(() => rmSync(root, { recursive: true, force: true }));

const folders = () => [
  join(root, "it's here"),
  join(root, 'plain'),
  join(root, 'missing'),
  join(root, 'empty'),
];

describe.each(['bash', 'dash'])('the check script under %s', (shell) => {
  const run = (live: boolean, wrap: boolean) => {
    const script = checkScript(folders(), { from: base - DAY, to: base }, live);
    const out = wrap
      ? execFileSync(shell, ['-c', `sh -c ${posixQuote(script)}`], { encoding: 'utf8', env: env() })
      : execFileSync(shell, ['-c', script], { encoding: 'utf8', env: env() });
    return { out, counts: [...parseCheckOutput(out)] };
  };

  it('counts the commits of the range and the files they name', () => {
    const { out, counts } = run(false, false);
    expect(out.split('\n').filter(Boolean)).toEqual(['g0=2 2', 'g1=none', 'g2=none', 'g3=0 0']);
    expect(counts).toEqual([
      [0, { commits: 2, files: 2 }],
      [3, { commits: 0, files: 0 }],
    ]);
  });

  it('a live range adds changed and untracked files, not ignored ones, wrapped as one sh -c argument', () => {
    const { out } = run(true, true);
    // a.txt, dir/b.txt, old.txt (changed), .gitignore and "new file.txt" (untracked).
    expect(out.split('\n').filter(Boolean)).toEqual(['g0=2 5', 'g1=none', 'g2=none', 'g3=0 0']);
  });
});
