// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { GIT } from './review_git_output.fixture';
import {
  buildFileList,
  classifyProbe,
  parseLog,
  parseUnifiedDiff,
  readProbe,
  readUntrackedCount,
  runsError,
  type ReviewFile,
} from './review_parse';

const run = (code: number, out = '', err = '') => ({ code, out, err, cut: false });
const pick = (f: ReviewFile) => [
  f.path,
  f.oldPath ?? '',
  f.status,
  f.added,
  f.removed,
  f.binary,
  f.untracked,
  f.staged,
  f.uncommitted,
];

describe('file list from real git output', () => {
  test('renames, deletions, binary files, staged and untracked names', () => {
    const files = buildFileList(GIT.raw, GIT.untracked, GIT.status, 'branch');
    expect(files.map(pick)).toEqual([
      ['bin.dat', '', 'M', null, null, true, false, false, true],
      ['dir with space/naïve.txt', '', 'A', null, null, false, true, false, true],
      ['edit.c', '', 'M', 2, 1, false, false, true, true],
      ['gone.txt', '', 'D', 0, 1, false, false, true, true],
      ['noeol.txt', '', 'M', 1, 1, false, false, false, true],
      ['renamed.txt', 'moved.txt', 'R', 1, 0, false, false, true, true],
      ['untracked.txt', '', 'A', null, null, false, true, false, true],
    ]);
  });

  test('a repository without commits lists its files against the empty tree', () => {
    const files = buildFileList(GIT.nocommit_raw, GIT.nocommit_untracked, GIT.nocommit_status, 'work');
    expect(files.map(pick)).toEqual([
      ['a.txt', '', 'A', 1, 0, false, false, true, true],
      ['b.txt', '', 'A', null, null, false, true, false, true],
    ]);
  });

  test('a copy keeps its source path, and porcelain C marks both paths uncommitted', () => {
    const files = buildFileList(GIT.copy_raw, '', GIT.copy_status, 'branch');
    expect(files.map(pick)).toEqual([
      ['copy.txt', 'orig.txt', 'C', 0, 0, false, false, true, true],
      ['orig.txt', '', 'M', 1, 0, false, false, true, true],
    ]);
  });

  test('in scope "branch" a committed change is not uncommitted', () => {
    const raw = ':100644 100644 1111111 2222222 M\0done.txt\0' + '3\t0\tdone.txt\0';
    expect(buildFileList(raw, '', '', 'branch')[0].uncommitted).toBe(false);
    expect(buildFileList(raw, '', '', 'work')[0].uncommitted).toBe(true);
  });

  test('untracked line counts', () => {
    expect(readUntrackedCount(GIT.numstat_untracked)).toEqual({ added: 1, removed: 0, binary: false });
    expect(readUntrackedCount('-\t-\t/dev/null => x.png\n')).toEqual({
      added: null,
      removed: null,
      binary: true,
    });
    expect(readUntrackedCount('')).toEqual({ added: null, removed: null, binary: false });
  });
});

describe('unified diffs from real git output', () => {
  test.each([
    [
      'changed lines with both counters',
      GIT.diff_edit,
      [
        ['ctx', 'a', 1, 1, false],
        ['del', 'b', 2, undefined, false],
        ['add', 'B', undefined, 2, false],
        ['add', 'c', undefined, 3, false],
      ],
      false,
    ],
    [
      'no newline at the end, on both sides',
      GIT.diff_noeol,
      [
        ['del', 'x', 1, undefined, true],
        ['add', 'y', undefined, 1, true],
      ],
      false,
    ],
    [
      'a rename starting mid-file',
      GIT.diff_rename,
      [
        ['ctx', 'six', 6, 6, false],
        ['ctx', 'seven', 7, 7, false],
        ['ctx', 'eight', 8, 8, false],
        ['add', 'nine', undefined, 9, false],
      ],
      false,
    ],
    ['an untracked file against /dev/null', GIT.diff_untracked, [['add', 'new', undefined, 1, false]], false],
    ['a binary file', GIT.diff_bin, [], true],
  ])('%s', (_name, text, lines, binary) => {
    const diff = parseUnifiedDiff(text);
    expect(diff.binary).toBe(binary);
    const got = diff.hunks.flatMap((h) =>
      h.lines.map((l) => [l.kind, l.text, l.old, l.new, l.noEol === true]),
    );
    expect(got).toEqual(lines);
    expect(diff.size).toBe(lines.length);
  });

  test('carriage returns and a second file end the hunk', () => {
    const diff = parseUnifiedDiff('@@ -1 +1 @@\r\n-a\r\n+b\r\ndiff --git a/x b/x\n+not counted\n');
    expect(diff.hunks[0].lines.map((l) => l.text)).toEqual(['a', 'b']);
  });
});

describe('probing', () => {
  test('a repository without commits has no head and a branch', () => {
    const runs = [...GIT.nocommit_probe.map((r) => ({ ...r, cut: false })), run(1), run(0, '')];
    expect(readProbe(runs)).toEqual({ top: '/tmp/rvfix/n', branch: '', head: null, base: null });
  });

  test.each([
    ['origin HEAD wins', 'feature', 'origin/trunk', 'origin/trunk\nmain\n', 'origin/trunk'],
    ['main before master', 'feature', '', 'master\nmain\n', 'main'],
    ['never the branch itself', 'main', '', 'main\nmaster\n', 'master'],
    ['nor its own origin copy', 'main', 'origin/main', 'main\norigin/main\n', null],
    ['detached HEAD', 'HEAD', '', 'main\n', 'main'],
  ])('base: %s', (_name, branch, originHead, listed, base) => {
    const head = 'a'.repeat(40);
    const runs = [
      run(0, '/r\n'),
      run(0, `${branch}\n`),
      run(0, `${head}\n`),
      run(originHead ? 0 : 1, originHead),
      run(0, listed),
    ];
    const info = readProbe(runs)!;
    expect(info.base).toBe(base);
    expect(info.branch).toBe(branch === 'HEAD' ? '' : branch);
    expect(info.head).toBe(head);
  });

  test.each([
    [run(-1, '', 'no such folder: /x'), 'noFolder'],
    [run(-1, '', 'cannot run git: No such file or directory'), 'noGit'],
    [run(127, '', 'sh: 1: git: not found'), 'noGit'],
    [run(-1, '', 'zsh: command not found: git'), 'noGit'],
    [{ ...GIT.notrepo, cut: false }, 'notRepo'],
    [run(128, '', 'fatal: detected dubious ownership'), 'notRepo'],
    [run(1, '', 'something else'), 'other'],
  ])('%j is %s', (r, kind) => {
    expect(classifyProbe(r)).toBe(kind);
  });
});

test('error text of results: the first failure, its last three lines', () => {
  expect(runsError([run(0), run(0)])).toBeNull();
  expect(runsError([run(0), run(1, '', 'a\n\nb\nc\nd\n'), run(2, '', 'later')])).toBe('b c d');
  expect(runsError([run(3, 'only output\n')])).toBe('only output');
  expect(runsError([run(4)])).toBe('git stopped (4)');
  expect(runsError([run(1)], (c) => c <= 1)).toBeNull();
});

test('log lines', () => {
  expect(parseLog('abc1234\tFirst\tsubject\nnot a line\nabc\tshort hash\n')).toEqual([
    { hash: 'abc1234', subject: 'First\tsubject' },
  ]);
});
