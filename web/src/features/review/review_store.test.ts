// @vitest-environment node
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { ReviewRun } from '../../api/records';
import type { Pane, Tab } from '../../store/tab_types';
import { GIT } from './review_git_output.fixture';
import {
  addComment,
  buildCommentPrompt,
  commentStatus,
  commitChanges,
  findChangedFile,
  markCommentDone,
  openReview,
  resetReviewForTests,
  revertFile,
  sendComments,
  setReviewDeps,
  useReview,
  type ReviewDeps,
} from './review_store';

const ok = (out = ''): ReviewRun => ({ code: 0, out, err: '', cut: false });
const HEAD = 'c'.repeat(40);

function memoryStorage() {
  const m = new Map<string, string>();
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  };
}

const pane = (patch: Partial<Pane> = {}): Pane =>
  ({
    id: 'p1',
    kind: 'local',
    title: 'sh',
    status: 'connected',
    sessionId: 's1',
    cwd: '/repo/sub',
    ...patch,
  }) as Pane;
const tab = (p: Pane): Tab =>
  ({ id: 't1', title: 'work', layout: { type: 'pane', pane: p }, activePaneId: p.id }) as Tab;

/** A fake git that answers by the first words of each command. */
function fakeGit(answers: Record<string, ReviewRun>, calls: string[][][]) {
  return async (_s: string | null, _cwd: string, cmds: string[][]) => {
    calls.push(cmds);
    return cmds.map((c) => answers[c.slice(0, 2).join(' ')] ?? answers[c[0]] ?? ok());
  };
}

let deps: ReviewDeps;
let calls: string[][][];
let delivered: string[];

beforeEach(() => {
  resetReviewForTests();
  calls = [];
  delivered = [];
  const p = pane();
  deps = {
    reviewGit: fakeGit(
      {
        'rev-parse --show-toplevel': ok('/repo\n'),
        'rev-parse --abbrev-ref': ok('feature\n'),
        'rev-parse --verify': ok(`${HEAD}\n`),
        'symbolic-ref -q': { code: 1, out: '', err: '', cut: false },
        'for-each-ref --format=%(refname:short)': ok('main\n'),
        'merge-base main': ok('b'.repeat(40) + '\n'),
        'diff --raw': ok(GIT.raw),
        'ls-files --others': ok(GIT.untracked),
        'status --porcelain': ok(GIT.status),
        'diff --no-color': ok(GIT.diff_edit),
        'diff --no-index': ok('1\t0\t/dev/null => x\n'),
      },
      calls,
    ),
    tabs: () => [tab(p)],
    activeTabId: () => 't1',
    servers: () => [],
    sessions: async () => [],
    toast: vi.fn(),
    t: (key, params) =>
      key === 'review.removedLine'
        ? 'removed line'
        : key === 'review.promptHead'
          ? 'HEAD:'
          : `${key}${JSON.stringify(params ?? {})}`,
    countUse: vi.fn(),
    deliver: async (_p, _t, text) => {
      delivered.push(text);
      return 'queue';
    },
    popOut: vi.fn(),
    popped: () => false,
    storage: memoryStorage(),
    now: () => 1_700_000_000_000,
  };
  setReviewDeps(deps);
});

describe('opening and loading', () => {
  test('probes the pane folder, lists the changes in the top folder and reads the selected diff', async () => {
    expect(await openReview()).toBe('7 file(s) changed, +6 -3');
    const s = useReview.getState();
    expect(s.info).toEqual({ top: '/repo', branch: 'feature', head: HEAD, base: 'main' });
    expect(s.scope).toBe('work');
    expect(s.ref).toBe('HEAD');
    expect(s.selected).toBe('bin.dat');
    expect(deps.countUse).toHaveBeenCalledWith('review_open');
    // Untracked files were counted in one call.
    expect(calls.some((c) => c.length === 2 && c.every((w) => w[1] === '--no-index'))).toBe(true);
  });

  test('reopening the same pane keeps the folder and the scope; a scope passed in wins', async () => {
    await openReview(undefined, 'branch');
    expect(useReview.getState().scope).toBe('branch');
    expect(useReview.getState().ref).toBe('b'.repeat(40));
    useReview.setState({ open: false });
    await openReview();
    expect(useReview.getState().scope).toBe('branch');
    await openReview(undefined, 'work');
    expect(useReview.getState().scope).toBe('work');
  });

  test('a tab whose folder is not known fails with its text and a toast', async () => {
    deps.tabs = () => [tab(pane({ cwd: undefined }))];
    await expect(openReview()).rejects.toThrow('the folder of "work" is not known yet');
    expect(deps.toast).toHaveBeenCalled();
  });
});

describe('comments', () => {
  beforeEach(async () => {
    await openReview();
  });

  test('the prompt sorts by file and line, marks removed lines, folds line breaks and cuts long quotes', () => {
    const long = 'y'.repeat(170);
    const list = [
      addComment({ file: 'b.ts', side: 'new', line: 9, text: ' first\n  then ', lineText: '  x = 1  ' }),
      addComment({ file: 'a.ts', side: 'old', line: 30, text: 'gone?', lineText: long }),
      addComment({ file: 'a.ts', side: 'new', line: 4, text: 'rename', lineText: '' }),
    ];
    expect(buildCommentPrompt(list, deps.t)).toBe(
      `HEAD:\n1. a.ts:4 — rename\n2. a.ts:30 (removed line) — gone?\n   > ${'y'.repeat(159)}…\n3. b.ts:9 — first / then\n   > x = 1`,
    );
  });

  test('sending marks the comments with how they went; nothing left fails', async () => {
    addComment({ file: 'edit.c', side: 'new', line: 2, text: 'x', lineText: 'B' });
    expect(await sendComments()).toEqual({ how: 'queue', count: 1 });
    expect(useReview.getState().comments[0]).toMatchObject({ via: 'queued', sentAt: deps.now() });
    await expect(sendComments()).rejects.toThrow('no comments to send');
    deps.tabs = () => [];
    await expect(sendComments([useReview.getState().comments[0].id])).rejects.toThrow('the tab is closed');
  });

  test.each([
    ['same text 40 lines away', 'new', 'B', 42, 'open'],
    ['same text 41 lines away', 'new', 'B', 43, 'changed'],
    ['text gone', 'new', 'b', 2, 'changed'],
    ['a removed line is looked for among removed lines', 'old', 'b', 2, 'open'],
    ['context counts on the new side', 'new', 'a', 1, 'open'],
  ])('status: %s', async (_name, side, lineText, line, status) => {
    await useReview.getState().selected;
    const c = addComment({ file: 'edit.c', side: side as 'new' | 'old', line, text: 't', lineText });
    useReview.setState({
      comments: useReview.getState().comments.map((x) => (x.id === c.id ? { ...x, sentAt: 1 } : x)),
      diffs: {
        'edit.c': { state: 'ok', diff: (await import('./review_parse')).parseUnifiedDiff(GIT.diff_edit) },
      },
    });
    expect(commentStatus(useReview.getState().comments.find((x) => x.id === c.id)!)).toBe(status);
  });

  test('a repository keeps 300 comments, the oldest done ones going first', () => {
    let now = 1;
    deps.now = () => now++;
    const first = addComment({ file: 'f', side: 'new', line: 1, text: 'oldest', lineText: '' });
    const done = addComment({ file: 'f', side: 'new', line: 2, text: 'done', lineText: '' });
    markCommentDone(done.id);
    for (let i = 0; i < 299; i++)
      addComment({ file: 'f', side: 'new', line: 3, text: `n${i}`, lineText: '' });
    const ids = useReview.getState().comments.map((c) => c.id);
    expect(ids).toHaveLength(300);
    expect(ids).toContain(first.id);
    expect(ids).not.toContain(done.id);
    const stored = JSON.parse(deps.storage.getItem('corvella.review.comments')!);
    expect(stored['local|/repo']).toHaveLength(300);
  });
});

describe('actions', () => {
  beforeEach(async () => {
    await openReview();
    calls.length = 0;
  });

  test.each([
    ['a modified file', 'edit.c', null, [['checkout', 'HEAD', '--', 'edit.c']]],
    [
      'a rename',
      'renamed.txt',
      null,
      [
        ['rm', '--cached', '-q', '--', 'renamed.txt'],
        ['checkout', 'HEAD', '--', 'moved.txt'],
      ],
    ],
    ['no commit yet', 'edit.c', 'nohead', [['rm', '--cached', '-q', '--', 'edit.c']]],
  ])('revert: %s', async (_name, path, mode, cmds) => {
    if (mode === 'nohead') useReview.setState({ info: { ...useReview.getState().info!, head: null } });
    await revertFile(path);
    expect(calls[0]).toEqual(cmds);
  });

  test.each([
    ['not listed', 'nope', '"nope" is not among the changed files'],
    [
      'untracked',
      'untracked.txt',
      '"untracked.txt" is a new file git does not know yet — delete it yourself if it should go',
    ],
  ])('revert refused: %s', async (_name, path, text) => {
    await expect(revertFile(path)).rejects.toThrow(text);
    expect(calls).toHaveLength(0);
  });

  test("commit feeds the message to the commit command only, and a failure gives git's last lines", async () => {
    await commitChanges('subject\n\nbody', true);
    expect(calls[0]).toEqual([
      ['add', '-A', '--', '.'],
      ['commit', '-q', '-F', '-'],
    ]);
    const seen: unknown[] = [];
    deps.reviewGit = async (_s, _c, cmds, inputs) => {
      seen.push(inputs);
      return cmds.map(() => ({
        code: 1,
        out: '',
        err: 'hint\nAborting commit due to empty commit message.\n',
        cut: false,
      }));
    };
    await expect(commitChanges('x', false)).rejects.toThrow(
      'hint Aborting commit due to empty commit message.',
    );
    expect(seen[0]).toEqual(['x']);
  });
});

test.each([
  ['exact path', 'edit.c', 'edit.c'],
  ['old path of a rename', 'moved.txt', 'renamed.txt'],
  ['under the top folder, with backslashes', '\\REPO\\edit.c', 'edit.c'],
  ['last part', 'naïve.txt', 'dir with space/naïve.txt'],
  ['unknown', 'zzz', '"zzz" is not among the changed files. Changed: a/x.txt, b/x.txt, edit.c, renamed.txt'],
  ['ambiguous', 'x.txt', '"x.txt" could mean more than one file. Changed: a/x.txt, b/x.txt'],
  ['empty', ' ./ ', 'no file named'],
])('naming a file: %s', (_name, name, expected) => {
  const file = (path: string, oldPath?: string) => ({
    path,
    oldPath,
    status: 'M',
    added: 1,
    removed: 0,
    binary: false,
    untracked: false,
    staged: false,
    uncommitted: true,
  });
  const files = [
    file('a/x.txt'),
    file('b/x.txt'),
    file('edit.c'),
    file('renamed.txt', 'moved.txt'),
    file('dir with space/naïve.txt'),
  ].slice(0, name === 'zzz' ? 4 : 5);
  const got = findChangedFile(name, files, '/repo');
  expect(typeof got === 'string' ? got : got.path).toBe(expected);
});
