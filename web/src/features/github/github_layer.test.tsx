import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Server } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import GithubLayer, { setup_platform } from './github_dialogs';
import { PR_FIELDS } from './gh_model';
import { fanout_pr_opener, open_github_dialog, useGithub } from './github_store';
import { PrChip } from './pr_chip';

const wait = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
const servers = [{ id: 's1', name: 'box', host: 'h', kind: 'ssh', cwd: '/srv/app' }] as unknown as Server[];

function tab(id: string, pane: Record<string, unknown>): Tab {
  return {
    id,
    title: `tab ${id}`,
    activePaneId: `${id}-p`,
    layout: {
      type: 'pane',
      pane: { id: `${id}-p`, kind: 'local', title: `pane ${id}`, status: 'connected', ...pane },
    },
  } as Tab;
}

const prJson = (over: Record<string, unknown> = {}) =>
  JSON.stringify({
    number: 5,
    title: 'Add login',
    url: 'https://github.com/acme/w/pull/5',
    state: 'OPEN',
    isDraft: false,
    headRefName: 'feat/login',
    baseRefName: 'main',
    mergeable: 'MERGEABLE',
    reviewDecision: '',
    reviewRequests: [],
    isCrossRepository: false,
    statusCheckRollup: [],
    ...over,
  });

type Gh = { serverId: string | null; cwd: string; program: string; args: string[] };
let fake: FakeBackend;
let gh: (a: Gh) => { code: number; stdout?: string; stderr?: string };
const typed = () => fake.paneInput().map(([, text]) => text);

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  gh = () => ({ code: 1, stderr: 'no pull requests found for branch "x"' });
  fake.on('gh_exec', (a: Gh) => ({ stdout: '', stderr: '', missing: false, ...gh(a) }));
  fake.on('ssh_send', () => null);
  fake.on('type_prompt', () => null);
  useGithub.setState({ byTab: {}, dialog: null, menu: null });
  useStore.setState({
    locale: 'en',
    servers,
    settings: {},
    tabs: [tab('a', { cwd: '/w/repo', sessionId: 'sess-a', agentLiveAt: Date.now() })],
    activeTabId: 'a',
    worktreeCleanup: null,
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

const chipOf = (state: Record<string, unknown>) =>
  useGithub.setState({
    byTab: {
      a: { key: '|/w/repo', pr: JSON.parse(JSON.stringify(state)), problem: null, at: 1, busy: false },
    },
  });
const basePr = {
  number: 5,
  title: 'Add login',
  url: 'u',
  state: 'open',
  head: 'feat/login',
  base: 'main',
  mergeable: '',
  checks: [],
  reviewRequested: false,
  review: '',
  crossRepo: false,
};

describe('chip and menu', () => {
  it.each([
    [
      'draft',
      { state: 'draft' },
      '#5 ◌',
      ['Open the PR in the browser', 'Send the review comments to the agent', 'Check again now'],
    ],
    [
      'open, failing, review asked',
      { state: 'open', reviewRequested: true, checks: [{ name: 'b', bucket: 'fail', url: '' }] },
      '#5 ● ✗ 👀',
      [
        'Open the PR in the browser',
        'Send the failure log to the agent to fix',
        'Send the review comments to the agent',
        'Merge…',
        'Check again now',
      ],
    ],
    [
      'merged',
      { state: 'merged' },
      '#5 ⬢',
      ['Open the PR in the browser', 'Clean up the worktree…', 'Check again now'],
    ],
    [
      'closed',
      { state: 'closed', checks: [{ name: 's', bucket: 'skip', url: '' }] },
      '#5 ✕',
      ['Open the PR in the browser', 'Send the review comments to the agent', 'Check again now'],
    ],
  ])('%s', (_, over, text, items) => {
    chipOf({ ...basePr, ...over });
    render(
      <>
        <PrChip tabId="a" />
        <GithubLayer />
      </>,
    );
    const chip = document.querySelector('.pr-chip') as HTMLButtonElement;
    expect(chip.textContent).toBe(text);
    fireEvent.click(chip);
    expect([...document.querySelectorAll('.gh-menu [role=menuitem]')].map((b) => b.textContent)).toEqual(
      items,
    );
  });

  it('shows no chip with the setting off', () => {
    chipOf(basePr);
    useStore.setState({ settings: { githubPrChip: false } });
    render(<PrChip tabId="a" />);
    expect(document.querySelector('.pr-chip')).toBeNull();
  });
});

describe('CI failure to the agent', () => {
  it('types the failed run log, with its control characters removed, into the agent pane', async () => {
    gh = (a) => {
      if (a.args[0] === 'pr')
        return {
          code: 0,
          stdout: prJson({
            statusCheckRollup: [
              {
                name: 'test',
                status: 'COMPLETED',
                conclusion: 'FAILURE',
                detailsUrl: 'https://github.com/acme/w/actions/runs/77/job/1',
              },
            ],
          }),
        };
      if (a.args[0] === 'run') return { code: 0, stdout: 'test\tstep\t##[error]assert failed\x1b]0;x\x07\n' };
      return { code: 1 };
    };
    chipOf({ ...basePr, checks: [{ name: 'test', bucket: 'fail', url: '' }] });
    render(
      <>
        <PrChip tabId="a" />
        <GithubLayer />
      </>,
    );
    fireEvent.click(document.querySelector('.pr-chip')!);
    fireEvent.click(screen.getByText('Send the failure log to the agent to fix'));
    await wait(() => expect(typed()).toHaveLength(2));
    expect(fake.callsOf('gh_exec').map((a) => a.args.join(' '))).toEqual([
      `pr view --json ${PR_FIELDS}`,
      'run view 77 --log-failed',
    ]);
    expect(typed()[0]).toBe(
      'CI failed on this PR. Read the failure log below, find the cause, fix it, then commit and push.\n\n' +
        'PR #5: https://github.com/acme/w/pull/5\n\n--- test ---\n[test / step]\nerror: assert failed]0;x',
    );
    expect(typed()[1]).toBe('\r');
  });
});

describe('merge', () => {
  it.each([
    ['a branch of this repository is deleted', false, true],
    ['a fork branch is left alone with a note', true, false],
  ])('%s', async (_, crossRepo, deletes) => {
    gh = (a) => {
      if (a.args[0] === 'pr' && a.args[1] === 'view')
        return { code: 0, stdout: prJson({ isCrossRepository: crossRepo }) };
      if (a.args[0] === 'pr' && a.args[1] === 'merge') return { code: 0, stdout: 'merged' };
      if (a.args[0] === 'api') return { code: 1, stderr: 'gh: Reference does not exist (HTTP 422)' };
      return { code: 1 };
    };
    const toasts: string[] = [];
    useStore.setState({ showToast: (text: string) => void toasts.push(text) });
    render(<GithubLayer />);
    act(() => open_github_dialog({ kind: 'merge', tabId: 'a' }));
    const go = await screen.findByText('Merge');
    await wait(() => expect((go as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(go);
    await screen.findByText('PR #5 is merged');
    const calls = fake.callsOf('gh_exec').map((a) => a.args.join(' '));
    expect(calls).toContain('pr merge 5 --squash');
    expect(calls.includes('api -X DELETE repos/{owner}/{repo}/git/refs/heads/feat/login')).toBe(deletes);
    expect(toasts).toEqual(
      crossRepo ? ['Branch feat/login belongs to a fork, so it was not deleted on GitHub.'] : [],
    );
    fireEvent.click(screen.getByText('Open cleanup'));
    expect(useStore.getState().worktreeCleanup).toEqual({ tabId: 'a', paneId: 'a-p' });
    expect(useGithub.getState().dialog).toBeNull();
  });
});

describe('issues dialog', () => {
  const issues = JSON.stringify([
    {
      number: 3,
      title: 'Crash on start',
      url: 'https://github.com/acme/w/issues/3',
      body: 'It crashes',
      labels: [],
      author: { login: 'kim' },
      updatedAt: '',
    },
    {
      number: 4,
      title: 'Slow list',
      url: 'https://github.com/acme/w/issues/4',
      body: '',
      labels: [{ name: 'perf', color: '00ff00' }],
      author: { login: 'lee' },
      updatedAt: '',
    },
  ]);
  beforeEach(() => {
    gh = (a) => {
      if (a.program === 'git')
        return { code: 0, stdout: 'worktree /w/repo\nHEAD 1\nbranch refs/heads/main\n' };
      return { code: 0, stdout: issues };
    };
    fake.on('backlog_files', () => [
      {
        path: 'backlog/tasks/task-1.md',
        text: '---\nid: task-1\ntitle: Write docs\nstatus: To Do\n---\nDocs.',
      },
      { path: 'backlog/tasks/task-2.md', text: '---\nid: task-2\ntitle: Old\nstatus: Done\n---\n' },
    ]);
  });
  const hot = () => document.querySelector('.gh-item.hot')?.getAttribute('data-key');

  it('lists issues then tasks, moves the highlight with wrap-around and resets it on typing', async () => {
    render(<GithubLayer />);
    act(() => open_github_dialog({ kind: 'issues', tabId: null }));
    await screen.findByText('Write docs', { exact: false });
    expect([...document.querySelectorAll('.gh-item')].map((r) => r.getAttribute('data-key'))).toEqual([
      '#3',
      '#4',
      'task-1',
    ]);
    expect(fake.callsOf('backlog_files')).toEqual([{ serverId: null, top: '/w/repo' }]);
    const search = screen.getByPlaceholderText('Search by number, title or label');
    expect(hot()).toBe('#3');
    fireEvent.keyDown(search, { key: 'ArrowUp' });
    expect(hot()).toBe('task-1');
    fireEvent.change(search, { target: { value: 's' } });
    expect(hot()).toBe('#3');
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText("Nothing matches 'zzz'.")).toBeTruthy();
  });

  it('starts an agent on the picked issue in a new worktree', async () => {
    const spawned: unknown[] = [];
    fake.on('plugin:event|emit', (a: { event: string; payload: unknown }) => {
      if (a.event === 'coord-spawn') {
        spawned.push(a.payload);
        useStore.setState((s) => ({ tabs: [...s.tabs, tab('new', { cwd: '/w/repo-worktrees/issue-3' })] }));
      }
      return null;
    });
    render(<GithubLayer />);
    act(() => open_github_dialog({ kind: 'issues', tabId: 'a' }));
    await screen.findByText('Crash on start', { exact: false });
    fireEvent.keyDown(screen.getByPlaceholderText('Search by number, title or label'), { key: 'Enter' });
    const branch = (await screen.findByDisplayValue('issue-3-crash-on-start')) as HTMLInputElement;
    const start = screen.getByText('Start') as HTMLButtonElement;
    fireEvent.change(branch, { target: { value: ' bad name ' } });
    expect(branch.value).toBe('bad name');
    expect(start.disabled).toBe(true);
    expect(screen.getByText(/git will not take that name/)).toBeTruthy();
    fireEvent.change(branch, { target: { value: 'issue-3-crash' } });
    expect(screen.getByText('/w/repo-worktrees/issue-3-crash')).toBeTruthy();
    fireEvent.click(start);
    await wait(() => expect(useStore.getState().activeTabId).toBe('new'));
    expect(spawned).toEqual([
      expect.objectContaining({
        from: '',
        agent: 'claude',
        cwd: '/w/repo',
        branch: 'issue-3-crash',
        remote: 'local',
        name: 'issue-3-crash',
        admin: false,
        task: 'Please resolve GitHub issue #3 "Crash on start". Link: https://github.com/acme/w/issues/3 . Details: It crashes (Full text and comments: gh issue view #3 --comments. Commit when done.)',
      }),
    ]);
    expect(useGithub.getState().dialog).toBeNull();
  });
});

describe('setup', () => {
  it('a missing gh on a server offers the Linux install in a tab of that server', () => {
    expect(setup_platform('s1')).toBe('linux');
    const opened: unknown[] = [];
    useStore.setState({
      openSshTab: (server: Server, _p: unknown, o: unknown) => (opened.push([server.id, o]), 't'),
    });
    render(<GithubLayer />);
    act(() => open_github_dialog({ kind: 'setup', problem: 'missing', serverId: 's1' }));
    expect(document.querySelector('.gh-command')?.textContent).toBe(
      'sudo apt install gh   # or: https://cli.github.com/',
    );
    fireEvent.click(screen.getByText('Run in a new tab'));
    expect(opened).toEqual([['s1', { startup: 'sudo apt install gh', title: 'gh install' }]]);
  });
});

describe('the fan-out pick', () => {
  it('opens a pull request from the member folder on its server, pushing first', async () => {
    gh = (a) =>
      a.program === 'git'
        ? { code: 0 }
        : { code: 0, stdout: 'Creating pull request\nhttps://github.com/acme/w/pull/9\n' };
    const url = await fanout_pr_opener({
      serverId: 's1',
      repo: '/srv/app',
      folder: '/srv/app-worktrees/fan-a',
      branch: 'fan-a',
      base: 'main',
      title: 'Fan A',
    });
    expect(url).toBe('https://github.com/acme/w/pull/9');
    expect(fake.callsOf('gh_exec')).toEqual([
      {
        serverId: 's1',
        cwd: '/srv/app-worktrees/fan-a',
        program: 'git',
        args: ['push', '-u', 'origin', 'HEAD'],
      },
      {
        serverId: 's1',
        cwd: '/srv/app-worktrees/fan-a',
        program: 'gh',
        args: ['pr', 'create', '--title', 'Fan A', '--body', '', '--base', 'main'],
      },
    ]);
  });
});
