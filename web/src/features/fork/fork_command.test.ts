// @vitest-environment node
import { execFileSync, spawnSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { ConversationRef } from '../../store/tab_types';
import {
  default_fork_branch,
  fork_command,
  fork_startup,
  fork_title,
  sanitize_branch,
  skips_permissions,
  worktree_possible,
} from './fork_command';
import type { ForkRequest } from './fork_request';

const ref = (over: Partial<ConversationRef> = {}): ConversationRef => ({
  sessionId: 'abc123',
  at: 0,
  ...over,
});

describe('the fork command', () => {
  test.each([
    ['codex, no flags, no program', ref({ agent: 'codex' }), undefined, 'codex fork abc123'],
    [
      'claude in bypass mode',
      ref({ mode: 'bypassPermissions', flags: '--model opus --dangerously-skip-permissions' }),
      undefined,
      'claude --resume abc123 --fork-session --dangerously-skip-permissions --model opus',
    ],
    [
      'claude in plan mode keeps neither permission word',
      ref({ mode: 'plan', flags: '--permission-mode acceptEdits --model opus' }),
      undefined,
      'claude --resume abc123 --fork-session --model opus',
    ],
    ['a program word', ref({}), '~/bin/claude', '~/bin/claude --resume abc123 --fork-session'],
    ['codex with flags', ref({ agent: 'codex', flags: '--yolo' }), 'codex', 'codex --yolo fork abc123'],
  ])('%s', (_, r, program, want) => {
    expect(fork_command(r, program)).toBe(want);
  });

  test.each([
    [ref({ mode: 'bypassPermissions' }), true],
    [ref({ flags: '--permission-mode bypassPermissions' }), true],
    [ref({ flags: '--permission-mode=bypassPermissions' }), true],
    [ref({ agent: 'codex', flags: '--dangerously-bypass-approvals-and-sandbox' }), true],
    [ref({ agent: 'gemini', flags: '-y' }), true],
    [ref({ agent: 'gemini', flags: '--approval-mode yolo' }), true],
    [ref({ agent: 'claude', flags: '-y' }), false],
    [ref({ agent: 'opencode', flags: '--auto' }), true],
    [ref({ mode: 'plan', flags: '--dangerously-skip-permissions' }), false],
    [ref({ flags: '--model opus' }), false],
  ])('skips permissions: %j', (r, want) => {
    expect(skips_permissions(r)).toBe(want);
  });

  test.each([
    ['  my feature!!  ', 'my-feature'],
    ['..x..', 'x'],
    ['!!!', ''],
    ['a..b...c', 'a.b.c'],
    ['-lead/and/trail-', 'lead-and-trail'],
    ['x'.repeat(100), 'x'.repeat(80)],
  ])('branch %j', (text, want) => {
    expect(sanitize_branch(text)).toBe(want);
  });

  test('titles, default branches and where a worktree is possible', () => {
    expect(fork_title('   ')).toBe('fork ↱');
    expect(fork_title(' api ')).toBe('api ↱');
    expect(default_fork_branch(new Date(2026, 0, 5, 7, 8, 9))).toBe('fork-0105-070809');
    expect(worktree_possible('posix', '/home/u/repo')).toBe(true);
    expect(worktree_possible('powershell', '/home/u/repo')).toBe(false);
    expect(worktree_possible('posix', 'C:\\repo')).toBe(false);
    expect(worktree_possible('posix', '/a\tb')).toBe(false);
    expect(worktree_possible('posix', '')).toBe(false);
  });
});

// The worktree script run by real shells in real repositories, with a
// stand-in claude that records where it started and its arguments.
describe.each(['bash', 'dash'])('the worktree script in %s', (shell) => {
  let dir: string;
  let bin: string;
  const git = (cwd: string, ...args: string[]) =>
    execFileSync('git', ['-C', cwd, ...args], {
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 't',
        GIT_AUTHOR_EMAIL: 't@x',
        GIT_COMMITTER_NAME: 't',
        GIT_COMMITTER_EMAIL: 't@x',
      },
    }).toString();
  const req = (cwd: string): ForkRequest => ({
    ref: ref(),
    kind: 'local',
    shell: 'posix',
    title: 't',
    cwd,
    admin: false,
    origin: '',
  });
  const run = (cwd: string, branch?: string) => {
    const { startup } = fork_startup(req(cwd), branch);
    return spawnSync(shell, ['-c', startup], {
      cwd: dir,
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
    });
  };
  const started = () => {
    const log = join(dir, 'claude.log');
    if (!existsSync(log)) return null;
    const text = readFileSync(log, 'utf8');
    rmSync(log);
    return text.trim();
  };

  beforeAll(() => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'forkwt-')));
    bin = join(dir, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'claude'), `#!/bin/sh\nprintf '%s %s\\n' "$(pwd)" "$*" >> '${dir}/claude.log'\n`);
    chmodSync(join(bin, 'claude'), 0o755);
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  test('makes the worktree and starts the fork in the same sub-folder; an existing branch stops it', () => {
    const repo = join(dir, "it's repo");
    mkdirSync(join(repo, 'src', 'deep'), { recursive: true });
    git(dir, 'init', '-q', repo);
    writeFileSync(join(repo, 'src', 'deep', 'f.txt'), 'x');
    git(repo, 'add', '.');
    git(repo, 'commit', '-q', '-m', 'c');
    const r = run(join(repo, 'src', 'deep'), 'try-1');
    expect(r.status).toBe(0);
    const tree = join(dir, "it's repo-worktrees", 'try-1');
    expect(started()).toBe(`${join(tree, 'src', 'deep')} --resume abc123 --fork-session`);
    expect(git(tree, 'rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('try-1');

    // Again from inside the worktree: the main repository is still the parent's.
    const again = run(join(tree, 'src'), 'try-2');
    expect(again.status).toBe(0);
    expect(started()).toBe(
      `${join(dir, "it's repo-worktrees", 'try-2', 'src')} --resume abc123 --fork-session`,
    );

    const taken = run(repo, 'try-1');
    expect(taken.status).not.toBe(0);
    expect(started()).toBeNull();
  });

  test('outside a repository it says so and forks in the same folder', () => {
    const plain = join(dir, 'plain');
    mkdirSync(plain, { recursive: true });
    const r = run(plain, 'b');
    expect(r.stdout.toString()).toContain('[Corvella] not a git repository - same folder');
    expect(started()).toBe(`${plain} --resume abc123 --fork-session`);
  });

  test('without a branch the fork command runs alone', () => {
    expect(fork_startup(req('/x'), '!!!').startup).toBe('claude --resume abc123 --fork-session');
    expect(fork_startup({ ...req('/x'), shell: 'powershell' }, 'b').startup).toBe(
      'claude --resume abc123 --fork-session',
    );
  });
});
