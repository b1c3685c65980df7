import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import type { SnapshotResult } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { checkpoint_key, checkpointRef, type GitPort } from './checkpoints';
import { useFanout } from './fanout_store';
import { takeOptions } from './fanout_wiring';
import { RewindDialog } from './rewind_dialog';
import { askConfirm } from '../../ui/question_cards';

vi.mock('../../ui/question_cards', () => ({ askConfirm: vi.fn(async () => true) }));

const initial = useStore.getState();
const realPort = takeOptions.port;
beforeAll(async () => {
  await loadMessages('en');
});
afterEach(() => {
  cleanup();
  takeOptions.port = realPort;
  useFanout.setState({ rewind: null });
  useStore.setState(initial, true);
});

const pane: Pane = { id: 'p1', kind: 'local', title: 't', status: 'connected', cwd: '/w/r' };
const tab: Tab = { id: 't1', title: 'api', activePaneId: 'p1', layout: { type: 'pane', pane } };

// A folder holding a submodule: the backend names it on the save and on the put-back.
function portWithSubmodule(restores: (string | null | undefined)[]): GitPort {
  const listed = `${checkpointRef(checkpoint_key('p1', '/w/r'), 1000)}\tc1\tt1\tcorvella checkpoint files=1 why=manual\tapi\n`;
  const ok = (out: string) => ({ code: 0, out, err: '', timedOut: false });
  return {
    fanoutGit: async (_server, _cwd, args) => {
      if (args[0] === 'rev-parse') return ok('/w/r\n');
      if (args[0] === 'for-each-ref') return ok(listed);
      if (args.includes('commit-tree')) return ok('c2\n');
      return ok('');
    },
    fanoutSnapshot: async (_server, _cwd, restore): Promise<SnapshotResult> => {
      restores.push(restore);
      return {
        ok: true,
        top: '/w/r',
        head: 'h',
        branch: 'main',
        tree: 't2',
        error: '',
        nested: ['vendor/lib'],
      };
    },
  };
}

test('after a rewind the dialog names the repositories of their own it did not rewind', async () => {
  const restores: (string | null | undefined)[] = [];
  takeOptions.port = portWithSubmodule(restores);
  useStore.setState({ locale: 'en', tabs: [tab], activeTabId: 't1' });
  useFanout.setState({ rewind: 't1' });
  const view = render(<RewindDialog />);
  const item = await waitFor(() => {
    const b = view.container.querySelector('.rewind-item') as HTMLButtonElement | null;
    expect(b).toBeTruthy();
    return b!;
  });
  await act(async () => {
    fireEvent.click(item);
  });
  await waitFor(
    () =>
      expect(view.container.querySelector('.rewind-nested')?.textContent).toBe(
        'Not rewound — these are repositories of their own, and their files were left as they are: vendor/lib',
      ),
    { timeout: 60_000 },
  );
  expect(restores).toContain('c1');
  expect(useFanout.getState().rewind).toBe('t1');
}, 90_000);

test('the question says that ignored files in the way are replaced and kept for the way back, and names the repositories of their own', async () => {
  takeOptions.port = portWithSubmodule([]);
  vi.mocked(askConfirm).mockClear();
  vi.mocked(askConfirm).mockResolvedValueOnce(false);
  useStore.setState({ locale: 'en', tabs: [tab], activeTabId: 't1' });
  useFanout.setState({ rewind: 't1' });
  const view = render(<RewindDialog />);
  const item = await waitFor(() => {
    const b = view.container.querySelector('.rewind-item') as HTMLButtonElement | null;
    expect(b).toBeTruthy();
    return b!;
  });
  await act(async () => {
    fireEvent.click(item);
  });
  await waitFor(() => expect(askConfirm).toHaveBeenCalledTimes(1), { timeout: 60_000 });
  const question = vi.mocked(askConfirm).mock.calls[0][0];
  expect(question).not.toContain('(ignored files stay)');
  expect(question).toMatch(/Ignored files stay, except those in the rewind's way: those are replaced/);
  expect(question).toMatch(/the checkpoint saved first keeps them, so rewinding to it brings them back/);
  expect(question).toContain(
    'Not rewound — these are repositories of their own, and their files stay as they are: vendor/lib',
  );
  expect(useFanout.getState().rewind).toBe('t1');
}, 90_000);

test('a save that left out a repository with no commit yet names it', async () => {
  const port = portWithSubmodule([]);
  const snapshot = port.fanoutSnapshot;
  port.fanoutSnapshot = async (...args) => ({ ...(await snapshot(...args)), skipped: ['scratch'] });
  takeOptions.port = port;
  useStore.setState({ locale: 'en', tabs: [tab], activeTabId: 't1' });
  useFanout.setState({ rewind: 't1' });
  const view = render(<RewindDialog />);
  const save = await waitFor(() => {
    const b = view.container.querySelector('.rewind-save') as HTMLButtonElement | null;
    expect(b?.disabled).toBe(false);
    return b!;
  });
  await act(async () => {
    fireEvent.click(save);
  });
  await waitFor(
    () =>
      expect(view.container.querySelector('.rewind-skipped')?.textContent).toBe(
        'Left out of the checkpoint — repositories of their own with no commit yet: scratch',
      ),
    { timeout: 60_000 },
  );
}, 90_000);
