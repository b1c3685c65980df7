import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Server, WorktreeListResult, WorktreeProbeResult } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import WorktreeCleanup from './worktree_cleanup';

const wait = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
const servers = [{ id: 's1', name: 'box', host: 'h', kind: 'ssh' }] as unknown as Server[];

const PROBE: WorktreeProbeResult = {
  isWorktree: true,
  repo: '/w/repo',
  branch: 'feat/a',
  modified: 0,
  untracked: 0,
  merged: false,
  status: [],
  diff: [],
  truncated: false,
};
const wt = (over: Partial<WorktreeListResult['worktrees'][number]>) => ({
  path: '/w/repo-worktrees/x',
  branch: 'x',
  merged: true,
  dirty: 0,
  missing: false,
  locked: false,
  fresh: false,
  ...over,
});

let fake: FakeBackend;
let opened: unknown[];
function setPane(pane: Record<string, unknown>, extraTabs: Tab[] = []) {
  useStore.setState({
    tabs: [
      {
        id: 't',
        title: 'T',
        activePaneId: 'p',
        layout: { type: 'pane', pane: { id: 'p', kind: 'local', title: 'P', status: 'connected', ...pane } },
      } as Tab,
      ...extraTabs,
    ],
    worktreeCleanup: { tabId: 't', paneId: 'p' },
  });
}
const button = (text: string) => screen.getByText(text) as HTMLButtonElement;

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  opened = [];
  fake.on('worktree_probe', () => PROBE);
  fake.on('worktree_list', () => ({ ok: true, repo: '/w/repo', base: 'main', worktrees: [] }));
  useStore.setState({
    locale: 'en',
    servers,
    settings: {},
    openLocalTab: (title, options) => (opened.push(['local', title, options]), 'x'),
    openSshTab: (server, _p, options) => (opened.push([server.id, options]), 'x'),
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

describe('the pane worktree', () => {
  it('waits on git with every removal disabled when the folder is unknown', () => {
    setPane({});
    render(<WorktreeCleanup />);
    expect(screen.getByText('Asking git…')).toBeTruthy();
    for (const b of ['Discard…', 'Discard + delete branch…', 'Remove worktree only', 'Merge, then clean up'])
      expect(button(b).disabled).toBe(true);
    expect(fake.callsOf('worktree_probe')).toEqual([]);
  });

  it('removes a clean unmerged worktree in a local tab opened in the repository', async () => {
    setPane({ cwd: "/w/it's" });
    render(<WorktreeCleanup />);
    await wait(() => expect(button('Remove worktree only').disabled).toBe(false));
    fireEvent.click(button('Remove worktree only'));
    expect(opened).toEqual([
      [
        'local',
        'cleanup: feat/a',
        { startup: `git -C '/w/repo' worktree remove '/w/it'\\''s'`, cwd: '/w/repo' },
      ],
    ]);
    expect(useStore.getState().worktreeCleanup).toBeNull();
  });

  it('asks before discarding changes on a server and runs there with POSIX quoting', async () => {
    fake.on('worktree_probe', () => ({
      ...PROBE,
      modified: 2,
      untracked: 1,
      status: [' M a.txt', '?? new.txt'],
    }));
    setPane({ kind: 'ssh', serverId: 's1', cwd: '/srv/wt' });
    render(<WorktreeCleanup />);
    await screen.findByText('Show the 2 files this would destroy');
    expect(fake.callsOf('worktree_probe')).toEqual([{ path: '/srv/wt', serverId: 's1' }]);
    expect(button('Remove worktree only').disabled).toBe(true);
    fireEvent.click(button('Discard…'));
    fireEvent.click(button('Discard for real — 2 modified · 1 untracked deleted with no way back'));
    expect(opened).toEqual([
      ['s1', { startup: `git -C '/w/repo' worktree remove '/srv/wt' --force`, title: 'cleanup: feat/a' }],
    ]);
  });

  it('tells a busy agent apart and disables removal', async () => {
    setPane({ cwd: '/w/wt', sawAgent: true, agentState: 'working' });
    render(<WorktreeCleanup />);
    await screen.findByText("This pane's agent is still using the folder. Let it finish first.");
    expect(button('Discard…').disabled).toBe(true);
  });
});

describe('merged worktrees', () => {
  it('lists them unfolded from the main worktree, blocks the dirty and busy ones, leaves fresh ones unticked', async () => {
    fake.on('worktree_probe', () => ({ ...PROBE, isWorktree: false }));
    fake.on('worktree_list', () => ({
      ok: true,
      repo: '/w/repo',
      base: 'main',
      worktrees: [
        wt({ path: '/w/repo-worktrees/a', branch: 'a' }),
        wt({ path: '/w/repo-worktrees/b', branch: 'b', dirty: 3 }),
        wt({ path: '/w/repo-worktrees/c', branch: 'c', fresh: true }),
        wt({ path: '/w/repo-worktrees/d', branch: 'd' }),
        wt({ path: '/w/repo-worktrees/e', branch: 'e', merged: false }),
      ],
    }));
    const busyTab = {
      id: 'u',
      title: 'U',
      activePaneId: 'q',
      layout: {
        type: 'pane',
        pane: {
          id: 'q',
          kind: 'local',
          title: 'Q',
          status: 'connected',
          cwd: '/w/repo-worktrees/d/src',
          sawAgent: true,
          agentState: 'waiting',
        },
      },
    } as Tab;
    setPane({ cwd: '/w/repo' }, [busyTab]);
    render(<WorktreeCleanup />);
    await screen.findByText('4 worktrees already merged into main');
    expect(
      screen.getByText(
        'This folder is not a worktree. You can put away worktrees that have already landed below.',
      ),
    ).toBeTruthy();
    expect((document.querySelector('details.wtc-merged') as HTMLDetailsElement).open).toBe(true);
    const boxes = [...document.querySelectorAll<HTMLInputElement>('.wtc-merged-row input')];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [false, true],
      [false, false],
      [false, true],
    ]);
    expect(screen.getByText('3 uncommitted changes — commit or discard them first')).toBeTruthy();
    expect(screen.getByText('an agent is still working in this folder')).toBeTruthy();
    fireEvent.click(boxes[2]);
    fireEvent.click(screen.getByText('Also delete the branches (only merged ones can be deleted)'));
    fireEvent.click(button('Clean up 2 selected…'));
    expect(screen.getByText('These 2 worktree folders and their branches will be removed.')).toBeTruthy();
    fireEvent.click(button('Yes, clean up 2'));
    expect(opened).toEqual([
      [
        'local',
        'cleanup: 2',
        {
          startup:
            "git -C '/w/repo' worktree remove '/w/repo-worktrees/a' && git -C '/w/repo' branch -d 'a'; " +
            "git -C '/w/repo' worktree remove '/w/repo-worktrees/c' && git -C '/w/repo' branch -d 'c'",
          cwd: '/w/repo',
        },
      ],
    ]);
  });
});
