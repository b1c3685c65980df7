import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { ForkDialogHost } from './fork_dialog';
import type { ForkRequest } from './fork_request';

const initial = useStore.getState();
beforeAll(async () => {
  await loadMessages('en');
});
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
});

const request = (over: Partial<ForkRequest> = {}): ForkRequest => ({
  ref: { sessionId: 'abc123', at: 0, agent: 'claude' },
  kind: 'local',
  shell: 'posix',
  title: 'api',
  cwd: '/home/u/repo',
  admin: false,
  origin: '',
  ...over,
});

function show(req: ForkRequest) {
  useStore.setState({ locale: 'en', forkDialog: req });
  return render(<ForkDialogHost />);
}

const command = (view: ReturnType<typeof render>) =>
  (view.container.querySelector('.fork-command') as HTMLTextAreaElement).value;

describe('the fork dialog', () => {
  test('a POSIX folder offers the worktree; an emptied branch name disables Fork; unticked it forks in place', async () => {
    const view = show(request());
    const box = view.container.querySelector('.fork-worktree') as HTMLInputElement;
    expect(box.disabled).toBe(false);
    expect(box.checked).toBe(true);
    expect(command(view)).toContain("worktree add -b 'fork-");
    const branch = view.container.querySelector('.fork-branch') as HTMLInputElement;
    expect(document.activeElement).toBe(branch);
    await act(async () => {
      fireEvent.change(branch, { target: { value: '!!!' } });
    });
    expect((view.container.querySelector('.fork-go') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      fireEvent.click(box);
    });
    expect(command(view)).toBe('claude --resume abc123 --fork-session');
    expect((view.container.querySelector('.fork-go') as HTMLButtonElement).disabled).toBe(false);
  });

  test.each([
    ['a PowerShell pane', request({ shell: 'powershell', cwd: 'C:\\repo' })],
    ['no folder', request({ cwd: '' })],
  ])('%s: the worktree box is off with its reason', (_, req) => {
    const view = show(req);
    const box = view.container.querySelector('.fork-worktree') as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(view.container.textContent).toContain(
      "Not available here (not a bash-like shell, or a folder that shell can't open)",
    );
    expect(view.container.querySelector('.fork-branch')).toBeNull();
  });

  test('a fork without permission prompts says so, and Cancel forks nothing', async () => {
    const view = show(request({ ref: { sessionId: 'abc123', at: 0, mode: 'bypassPermissions' } }));
    expect(view.container.textContent).toContain('⚠ Like the original, it runs without permission prompts.');
    await act(async () => {
      fireEvent.click(view.getByText('Cancel'));
    });
    expect(useStore.getState().forkDialog).toBeNull();
    expect(useStore.getState().tabs).toHaveLength(0);
  });

  test('Fork opens a tab titled after the original, marked as forked, with the fork command', async () => {
    useStore.setState({ tabs: [] });
    const view = show(request({ cwd: '', origin: 'claude --model opus', title: ' api ' }));
    await act(async () => {
      fireEvent.click(view.container.querySelector('.fork-go')!);
    });
    const tab = useStore.getState().tabs[0];
    expect(tab.title).toBe('api ↱');
    expect(tab.titleManual).toBe(true);
    expect(tab.forkedFrom).toBe(' api ');
    const pane = tab.layout.type === 'pane' ? tab.layout.pane : null;
    expect(pane?.launchStartup).toBe('claude --resume abc123 --fork-session');
    expect(pane?.launchOrigin).toBe('claude --model opus');
    expect(useStore.getState().forkDialog).toBeNull();
  });
});
