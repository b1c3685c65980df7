import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { GithubError, useGithub } from '../github/github_store';
import type { PlanStep } from './assistant_model';
import type { PlanAnswer } from './assistant_store';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';
import { ghProblemText } from './tool_handlers_github';

beforeAll(() => loadMessages('en'));

describe('the pull request tools', () => {
  test('a missing or signed-out gh comes with the fix the person can make', () => {
    const cases: [GithubError, boolean, string][] = [
      [
        new GithubError('gh is not installed', 'missing'),
        true,
        'gh is not installed (missing) — install with: sudo apt install gh   # or: https://cli.github.com/, then the person runs gh auth login',
      ],
      [
        new GithubError('not signed in', 'auth'),
        false,
        'not signed in (auth) — the person runs `gh auth login` in a terminal tab (never ask for a token)',
      ],
      [new GithubError('no pull request', 'noPr'), false, 'no pull request (noPr)'],
    ];
    for (const [err, onServer, text] of cases) expect(ghProblemText(err, onServer)).toBe(text);
  });
});

const done = (stdout: string, code = 0) => ({ code, stdout, stderr: code ? 'failed' : '', missing: false });
const PR = {
  number: 7,
  title: 'Faster start',
  url: 'https://example.test/pr/7',
  state: 'OPEN',
  headRefName: 'issue-3-crash',
  baseRefName: 'main',
  mergeable: 'MERGEABLE',
  statusCheckRollup: [{ status: 'COMPLETED', conclusion: 'FAILURE', name: 'ci' }],
};
const ISSUES = [
  { number: 3, title: 'Crash on start', url: 'u3', labels: [{ name: 'bug' }], body: 'It crashes.' },
  { number: 4, title: 'Dark mode', url: 'u4', labels: [], body: '' },
];

describe('the pull request and issue tools', () => {
  let fake: FakeBackend;
  let ran: string[][];
  let answers: Record<string, unknown>;
  beforeEach(() => {
    ({ fake } = installToolBackend('always'));
    ran = [];
    answers = {
      'git rev-parse': done('issue-3-crash\n'),
      'gh repo': done('main\n'),
      'git log': done('Speed up start\u001f\u001e'),
      'gh pr view': done(JSON.stringify(PR)),
      'gh pr merge': done(''),
      'gh api': done(''),
      'gh pr create': done('https://example.test/pr/8\n'),
      'git push': done(''),
      'git worktree': done('worktree /w/repo\nHEAD abc\n'),
      'gh issue': done(JSON.stringify(ISSUES)),
    };
    fake.on('gh_exec', ({ program, args }) => {
      ran.push([program, ...args]);
      return answers[`${program} ${args[0]}${args[0] === 'pr' ? ` ${args[1]}` : ''}`] ?? done('');
    });
    fake.on('backlog_files', () => [
      { path: 'backlog/tasks/task-1 - Docs.md', text: '---\nid: task-1\ntitle: Docs\nstatus: To Do\n---\n' },
    ]);
    fake.on('assistant_pane_result', () => null);
    useGithub.setState({ byTab: {}, dialog: null, menu: null });
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { cwd: '/w/repo', agentProc: 'claude' })], { title: 'dev' }),
        fixtureTab('tab-b', [fixturePane('pb')], { title: 'nowhere' }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('a pull request is drafted from the commits and created once the person agrees', async () => {
    const no = fakeCards(false);
    await expect(runTool('create_pr', { tab: 'dev', draft: true }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0].items.slice(0, 2)).toEqual(['issue-3-crash → main (draft)', 'Speed up start']);
    expect(ran.some((r) => r[1] === 'push')).toBe(false);
    await expect(
      runTool('create_pr', { tab: 'dev', title: 'Mine', base: 'dev' }, fakeCards(true).cards),
    ).resolves.toBe('created https://example.test/pr/8');
    const created = ran.find((r) => r[1] === 'pr' && r[2] === 'create')!;
    expect(created).toEqual(expect.arrayContaining(['Mine', 'dev']));
    const asked = fakeCards(false);
    await expect(runTool('create_pr', { tab: 'dev', ui: true }, asked.cards)).resolves.toBe(
      'opened the PR dialog — the person edits and creates it',
    );
    expect(asked.asked).toEqual([]);
    expect(useGithub.getState().dialog).toEqual({ kind: 'create', tabId: 'tab-a' });
  });

  test('a merge names the method and warns of failing checks; a closed one is refused', async () => {
    const no = fakeCards(false);
    await expect(runTool('merge_pr', { tab: 'dev', method: 'rebase' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({
      items: [
        '#7 Faster start',
        'issue-3-crash → main · Rebase and merge',
        'Delete branch issue-3-crash on GitHub',
      ],
      warn: 'CI is failing. You can still merge, but fixing it first is better.',
    });
    expect(ran.some((r) => r[2] === 'merge')).toBe(false);
    await expect(
      runTool('merge_pr', { tab: 'dev', deleteRemoteBranch: false }, fakeCards(true).cards),
    ).resolves.toBe('merged PR #7 (squash). The worktree cleanup is offered on screen.');
    expect(ran.find((r) => r[2] === 'merge')).toEqual(['gh', 'pr', 'merge', '7', '--squash']);
    expect(useGithub.getState().dialog).toMatchObject({ kind: 'merged', tabId: 'tab-a', number: 7 });
    answers['gh pr view'] = done(JSON.stringify({ ...PR, state: 'MERGED' }));
    await expect(runTool('merge_pr', { tab: 'dev' }, fakeCards(true).cards)).rejects.toThrow(
      'PR #7 is merged',
    );
  });

  test('lists the open issues and backlog tasks of a tab, or of a repository named alone', async () => {
    const cards = fakeCards(false).cards;
    expect((await runTool('list_issues', {}, cards)).split('\n')).toEqual([
      'repository /w/repo',
      '#3 Crash on start [bug]',
      '#4 Dark mode',
      'task-1 Docs (To Do)',
    ]);
    answers['gh issue'] = done('[]');
    expect(await runTool('list_issues', { repo: 'o/r' }, cards)).toBe(
      'repository o/r\nno open issues or backlog tasks',
    );
    expect(ran.at(-1)).toEqual(expect.arrayContaining(['-R', 'o/r']));
    await expect(runTool('list_issues', { tab: 'nowhere' }, cards)).rejects.toThrow(
      'the folder of "nowhere" is not known',
    );
  });

  test('starting from an issue shows its plan and, once approved, opens the agent tab and marks the steps', async () => {
    const plans: { title: string; steps: PlanStep[] }[] = [];
    let answer: PlanAnswer = 'cancel';
    const spawned: Record<string, unknown>[] = [];
    fake.on('plugin:event|emit', (a: { event: string; payload: Record<string, unknown> }) => {
      if (a.event === 'coord-spawn') {
        spawned.push(a.payload);
        useStore.setState((s) => ({ tabs: [...s.tabs, fixtureTab('tab-new', [fixturePane('pn')])] }));
      }
      return null;
    });
    const card = fakeCards(true, { reqId: 'plan-1', title: '', status: 'running', steps: [] });
    card.cards.proposePlan = async (_chat, title, steps) => {
      plans.push({ title, steps });
      return answer;
    };
    await expect(runTool('start_from_issue', { issue: '3', agent: 'aider' }, card.cards)).rejects.toThrow(
      'agent must be claude, codex, gemini or opencode',
    );
    await expect(runTool('start_from_issue', { issue: '3', branch: 'bad name' }, card.cards)).rejects.toThrow(
      '"bad name" is not a branch name git takes',
    );
    await expect(runTool('start_from_issue', { issue: '#3' }, card.cards)).resolves.toBe('cancelled');
    expect(plans[0].title).toBe('Start from #3: Crash on start');
    expect(plans[0].steps.map((s) => s.label)).toEqual([
      'New worktree /w/repo-worktrees/issue-3-crash-on-start (branch issue-3-crash-on-start)',
      'Open a claude tab in it',
      expect.stringMatching(/^First instruction: .*Crash on start.*…$/),
    ]);
    expect(spawned).toEqual([]);
    answer = 'approve';
    await expect(runTool('start_from_issue', { issue: '3', agent: 'codex' }, card.cards)).resolves.toBe(
      'opened tab tab-new on branch issue-3-crash-on-start in /w/repo-worktrees/issue-3-crash-on-start with codex; its first instruction is the issue #3',
    );
    expect(spawned[0]).toMatchObject({ agent: 'codex', cwd: '/w/repo', branch: 'issue-3-crash-on-start' });
    expect(card.marks).toEqual([
      ['1', 'run'],
      ['1', 'ok'],
      ['2', 'ok'],
      ['3', 'ok'],
    ]);
  });
});
