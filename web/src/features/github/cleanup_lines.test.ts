// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  cleanup_block_reason,
  merged_cleanup_command,
  path_within,
  worktree_cleanup_command,
  type ListedWorktree,
} from './cleanup_lines';

const R = "/srv/it's";
const W = '/srv/wt/a b';

describe('worktree_cleanup_command', () => {
  it.each([
    ['keep', 'posix', `git -C '/srv/it'\\''s' worktree remove '/srv/wt/a b'`],
    ['discard', 'posix', `git -C '/srv/it'\\''s' worktree remove '/srv/wt/a b' --force`],
    [
      'branch',
      'posix',
      `git -C '/srv/it'\\''s' worktree remove '/srv/wt/a b' --force && git -C '/srv/it'\\''s' branch -D 'feat/x'`,
    ],
    [
      'merge',
      'posix',
      `git -C '/srv/it'\\''s' merge --ff-only 'feat/x' && git -C '/srv/it'\\''s' worktree remove '/srv/wt/a b' && git -C '/srv/it'\\''s' branch -d 'feat/x'`,
    ],
    ['keep', 'pwsh', `git -C '/srv/it''s' worktree remove '/srv/wt/a b'`],
    [
      'merge',
      'pwsh',
      `git -C '/srv/it''s' merge --ff-only 'feat/x'; if ($?) { git -C '/srv/it''s' worktree remove '/srv/wt/a b'; if ($?) { git -C '/srv/it''s' branch -d 'feat/x' } }`,
    ],
    ['discard', 'cmd', `git -C "/srv/it's" worktree remove "/srv/wt/a b" --force`],
  ] as const)('%s in %s', (mode, kind, want) =>
    expect(worktree_cleanup_command(R, W, 'feat/x', mode, kind)).toBe(want),
  );
});

const wt = (over: Partial<ListedWorktree>): ListedWorktree => ({
  path: '/r-wt/a',
  branch: 'a',
  merged: true,
  dirty: 0,
  missing: false,
  locked: false,
  fresh: false,
  ...over,
});

describe('merged_cleanup_command', () => {
  const list = [wt({}), wt({ path: '/r-wt/b', branch: '' })];
  it.each([
    [false, 'posix', `git -C '/r' worktree remove '/r-wt/a'; git -C '/r' worktree remove '/r-wt/b'`],
    [
      true,
      'posix',
      `git -C '/r' worktree remove '/r-wt/a' && git -C '/r' branch -d 'a'; git -C '/r' worktree remove '/r-wt/b'`,
    ],
    [
      true,
      'cmd',
      `git -C "/r" worktree remove "/r-wt/a" && git -C "/r" branch -d "a" & git -C "/r" worktree remove "/r-wt/b"`,
    ],
  ] as const)('drop branches %s in %s', (drop, kind, want) =>
    expect(merged_cleanup_command('/r', list, drop, kind)).toBe(want),
  );
});

describe('path_within and block reasons', () => {
  it.each([
    ['/a/b/c', '/a/b', true],
    ['/a/b', '/a/b/', true],
    ['/a/bc', '/a/b', false],
    ['C:\\Repo\\X', 'c:/repo', true],
    ['/a', '', false],
  ])('%s within %s', (p, f, want) => expect(path_within(p, f)).toBe(want));

  it.each([
    [wt({ merged: false, dirty: 3 }), false, 'unmerged'],
    [wt({ missing: true, locked: true }), false, 'missing'],
    [wt({ locked: true }), true, 'locked'],
    [wt({ dirty: 3 }), true, 'dirty'],
    [wt({}), true, 'busy'],
    [wt({ fresh: true }), false, null],
  ])('%#', (w, busy, want) => expect(cleanup_block_reason(w, busy)).toBe(want));
});
