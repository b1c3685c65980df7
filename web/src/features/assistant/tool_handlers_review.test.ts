import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { ReviewRun } from '../../api/records';
import { useStore } from '../../app/main_store';
import { loadMessages, translate } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { GIT } from '../review/review_git_output.fixture';
import { resetReviewForTests, setReviewDeps, useReview } from '../review/review_store';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';
import { commentsOf } from './tool_handlers_review';

beforeAll(() => loadMessages('en'));

const ok = (out = ''): ReviewRun => ({ code: 0, out, err: '', cut: false });
const HEAD = 'c'.repeat(40);
const ANSWERS: Record<string, ReviewRun> = {
  'rev-parse --show-toplevel': ok('/repo\n'),
  'rev-parse --abbrev-ref': ok('feature\n'),
  'rev-parse --verify': ok(`${HEAD}\n`),
  'symbolic-ref -q': { code: 1, out: '', err: '', cut: false },
  'for-each-ref --format=%(refname:short)': ok('main\n'),
  'merge-base main': ok(`${'b'.repeat(40)}\n`),
  'diff --raw': ok(GIT.raw),
  'ls-files --others': ok(GIT.untracked),
  'status --porcelain': ok(GIT.status),
  'diff --no-color': ok(GIT.diff_edit),
  'diff --no-index': ok('1\t0\t/dev/null => x\n'),
  'log --format=%h%x09%s': ok('abc123\tfirst\n'),
};

describe('the review tools', () => {
  let fake: FakeBackend;
  let gitCalls: string[][];
  let delivered: string[];
  beforeEach(() => {
    ({ fake } = installToolBackend('always'));
    resetReviewForTests();
    gitCalls = [];
    delivered = [];
    const store = new Map<string, string>();
    setReviewDeps({
      reviewGit: async (_s, _cwd, cmds) => {
        gitCalls.push(...cmds);
        return cmds.map((c) => ANSWERS[c.slice(0, 2).join(' ')] ?? ANSWERS[c[0]] ?? ok());
      },
      tabs: () => useStore.getState().tabs,
      activeTabId: () => useStore.getState().activeTabId,
      servers: () => [],
      sessions: async () => [],
      toast: () => {},
      t: (key, params) => translate('en', key, params),
      countUse: () => {},
      deliver: async (_p, _t, text) => {
        delivered.push(text);
        return 'now';
      },
      popOut: () => {},
      popped: () => false,
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => void store.set(k, v),
        removeItem: (k) => void store.delete(k),
      },
      now: () => 1_700_000_000_000,
    });
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { cwd: '/repo/sub', agentProc: 'claude' })], { title: 'dev' }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => {
    setReviewDeps(null);
    fake.uninstall();
  });

  const committed = () => gitCalls.filter((c) => c[0] === 'commit' || c[0] === 'checkout' || c[0] === 'add');

  test('keeps only comments with a file, a text and a positive line', () => {
    expect(
      commentsOf([
        { file: ' edit.c ', line: 2.4, text: ' fix ' },
        { file: 'a', line: 0, text: 'x' },
        { file: '', line: 3, text: 'x' },
        { file: 'a', line: 3, text: ' ' },
        { file: 'gone.txt', line: 1, text: 'why', side: 'old' },
        'edit.c:3',
      ]),
    ).toEqual([
      { file: 'edit.c', line: 2, text: 'fix', side: 'new' },
      { file: 'gone.txt', line: 1, text: 'why', side: 'old' },
    ]);
  });

  test("lists a tab's changes with its branch, base and commits since the base", async () => {
    const lines = (await runTool('list_changes', { scope: 'branch' }, fakeCards(false).cards)).split('\n');
    expect(lines[0]).toBe('/repo · branch feature · base main');
    expect(lines[1]).toBe('7 changed file(s) (since the base):');
    expect(lines).toContain('  M edit.c [+2 -1] staged');
    expect(lines.slice(-2)).toEqual(['1 commit(s) since main:', '  abc123 first']);
  });

  test('shows the changes in the review window with the scope asked for', async () => {
    await expect(
      runTool('show_changes', { tab: 'dev', scope: 'branch' }, fakeCards(true).cards),
    ).resolves.toBe('review window open on "dev": 7 file(s) changed, +6 -3');
    expect(useReview.getState()).toMatchObject({ open: true, tabId: 'tab-a', scope: 'branch' });
    expect(gitCalls.some((c) => c[0] === 'log')).toBe(true);
  });

  test('comments are asked about, then written on the right file and line and sent to the agent', async () => {
    const no = fakeCards(false);
    const comments = [{ file: 'edit.c', line: 2, text: 'why upper case?' }];
    await expect(runTool('comment_and_send', { comments }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['dev', 'edit.c:2 — why upper case?']);
    expect(useReview.getState().comments).toEqual([]);
    await expect(runTool('comment_and_send', {}, no.cards)).rejects.toThrow(
      'comments is required: [{file, line, text}]',
    );

    const yes = fakeCards(true).cards;
    await expect(runTool('comment_and_send', { comments, send: false }, yes)).resolves.toBe(
      'wrote 1 comment(s) in the review window of "dev" (not sent)',
    );
    expect(useReview.getState().comments[0]).toMatchObject({ file: 'edit.c', line: 2, lineText: 'B' });
    expect(delivered).toEqual([]);
    await expect(
      runTool('comment_and_send', { comments: [{ file: 'edit.c', line: 3, text: 'and this' }] }, yes),
    ).resolves.toBe('sent 1 comment(s) to the agent in "dev"');
    expect(delivered).toHaveLength(1);
    expect(delivered[0]).toContain('edit.c:3 — and this');
    expect(delivered[0]).not.toContain('why upper case?');
    await expect(
      runTool('comment_and_send', { comments: [{ file: 'nowhere.c', line: 1, text: 'x' }] }, yes),
    ).rejects.toThrow(/^"nowhere\.c" is not among the changed files/);
  });

  test('a file is reverted only once the person agrees, and only a changed one', async () => {
    const no = fakeCards(false);
    await expect(runTool('revert_file', { file: 'edit.c' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0]).toMatchObject({ items: ['dev', 'edit.c'], warn: "This can't be undone" });
    expect(committed()).toEqual([]);
    const yes = fakeCards(true).cards;
    await expect(runTool('revert_file', { file: 'sub/../edit.c' }, yes)).rejects.toThrow(
      /is not among the changed files/,
    );
    await expect(runTool('revert_file', { file: './edit.c' }, yes)).resolves.toBe(
      'reverted edit.c to the last commit',
    );
    expect(committed()).toEqual([['checkout', 'HEAD', '--', 'edit.c']]);
  });

  test('a commit stages everything unless told not to, and names how many files it took', async () => {
    const no = fakeCards(false);
    await expect(runTool('commit_changes', { message: ' ' }, no.cards)).rejects.toThrow(
      'message is required',
    );
    await expect(
      runTool('commit_changes', { message: 'Fix\n\nbody', stageAll: false }, no.cards),
    ).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['dev', 'Fix', 'Staged']);
    const yes = fakeCards(true).cards;
    await expect(runTool('commit_changes', { message: 'Fix', stageAll: false }, yes)).resolves.toBe(
      'committed 3 file(s) in "dev"',
    );
    expect(committed()).toEqual([['commit', '-q', '-F', '-']]);
    await expect(runTool('commit_changes', { message: 'All' }, yes)).resolves.toBe(
      'committed 7 file(s) in "dev"',
    );
    expect(committed().slice(1)).toEqual([
      ['add', '-A', '--', '.'],
      ['commit', '-q', '-F', '-'],
    ]);
  });
});
