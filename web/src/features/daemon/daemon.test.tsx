import { fireEvent, render } from '@testing-library/react';
import { beforeAll, describe, expect, test, vi } from 'vitest';
import type { SessionInfo } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import type { GetMain, MainStore, SetMain } from '../../store/types';
import { BackgroundSessionsCard } from './background_sessions_card';
import { createDaemonActions } from './daemon_actions';
import { adoptTitle, ageOf, folderLabel, nextOrphanList } from './orphans';

const session = (id: string, extra: Partial<SessionInfo> = {}): SessionInfo => ({
  id,
  cwd: '/srv/app',
  ageSecs: 10,
  attached: false,
  ...extra,
});

beforeAll(() => loadMessages('en'));

describe('orphans', () => {
  test.each([
    ['an empty answer leaves the list as it is', [], [], null],
    [
      'shown and attached sessions never count',
      [session('a', { attached: true }), session('b')],
      ['b'],
      null,
    ],
    [
      'orphans keep the daemon order',
      [session('z'), session('a', { attached: true }), session('m')],
      [],
      ['z', 'm'],
    ],
  ])('%s', (_name, sessions, shown, expected) => {
    const next = nextOrphanList(sessions as SessionInfo[], new Set(shown as string[]));
    expect(next?.map((s) => s.id) ?? null).toEqual(expected);
  });

  test.each([
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [200000, '2d ago'],
  ])('an age of %i seconds reads %s', (secs, text) => {
    const age = ageOf(secs);
    expect(translate('en', age.key, 'n' in age ? { n: age.n } : undefined)).toBe(text);
  });

  test.each([
    ['/home/u/proj', 'proj', 'proj'],
    ['C:\\work\\app\\', 'app', 'app'],
    ['/srv/a//', 'a', 'a'],
    ['/', '/', '/'],
    ['', null, 'Local'],
    [null, null, 'Local'],
  ])('%s shows the folder %s and takes back as %s', (cwd, folder, title) => {
    expect(folderLabel(cwd)).toBe(folder);
    expect(adoptTitle(cwd)).toBe(title);
  });
});

// A main store reduced to what the actions touch.
function fakeMain(tabs: Tab[], orphans: SessionInfo[]) {
  const state = {
    tabs,
    orphanSessions: orphans,
    openLocalTab: vi.fn((title: string, options: { cwd?: string }) => {
      const pane: Pane = { id: `p-${title}`, kind: 'local', title, status: 'connecting' };
      if (options.cwd) pane.launchCwd = options.cwd;
      const tab: Tab = { id: `t-${title}`, title, layout: { type: 'pane', pane }, activePaneId: pane.id };
      state.tabs = [...state.tabs, tab];
      return tab.id;
    }),
    setPane: vi.fn((tabId: string, paneId: string, patch: Partial<Pane>) => {
      const tab = state.tabs.find((t) => t.id === tabId);
      if (tab?.layout.type === 'pane' && tab.layout.pane.id === paneId) Object.assign(tab.layout.pane, patch);
    }),
  };
  const set: SetMain = (partial) =>
    Object.assign(state, typeof partial === 'function' ? partial(state as unknown as MainStore) : partial);
  const get = (() => state) as unknown as GetMain;
  return { state, set, get };
}

const shownTab = (daemonSessionId: string): Tab => ({
  id: 'shown',
  title: 'shown',
  layout: {
    type: 'pane',
    pane: { id: 'p0', kind: 'local', title: 'x', status: 'connected', daemonSessionId },
  },
  activePaneId: 'p0',
});

describe('background session actions', () => {
  test('a look lists what no tab shows, and a look that finds nothing keeps the card', async () => {
    const { state, set, get } = fakeMain([shownTab('d-1')], []);
    const api = { daemonSessions: vi.fn(), daemonClose: vi.fn() };
    const actions = createDaemonActions(set, get, api);
    api.daemonSessions.mockResolvedValueOnce([
      session('d-1'),
      session('d-2'),
      session('d-3', { attached: true }),
    ]);
    await actions.findOrphanSessions();
    expect(state.orphanSessions.map((s) => s.id)).toEqual(['d-2']);
    api.daemonSessions.mockRejectedValueOnce('daemon unavailable');
    await actions.findOrphanSessions();
    api.daemonSessions.mockResolvedValueOnce([session('d-1')]);
    await actions.findOrphanSessions();
    expect(state.orphanSessions.map((s) => s.id)).toEqual(['d-2']);
  });

  test('taking back opens an active tab on the folder whose pane names the session', () => {
    const { state, set, get } = fakeMain([], [session('d-2', { cwd: 'C:\\work\\app\\' }), session('d-3')]);
    const actions = createDaemonActions(set, get, { daemonSessions: vi.fn(), daemonClose: vi.fn() });
    actions.adoptDaemonSession(state.orphanSessions[0]);
    expect(state.orphanSessions.map((s) => s.id)).toEqual(['d-3']);
    expect(state.openLocalTab).toHaveBeenCalledWith('app', { cwd: 'C:\\work\\app\\' });
    const pane = state.tabs[0].layout.type === 'pane' ? state.tabs[0].layout.pane : null;
    expect(pane?.daemonSessionId).toBe('d-2');
    actions.adoptDaemonSession(session('d-3', { cwd: null as unknown as string }));
    expect(state.openLocalTab).toHaveBeenLastCalledWith('Local', {});
  });

  test('ending removes the row first and ignores a failing call; dismissing empties the card', async () => {
    const { state, set, get } = fakeMain([], [session('d-2'), session('d-3')]);
    const api = { daemonSessions: vi.fn(), daemonClose: vi.fn().mockRejectedValue('gone') };
    const actions = createDaemonActions(set, get, api);
    actions.closeDaemonSession('d-2');
    expect(state.orphanSessions.map((s) => s.id)).toEqual(['d-3']);
    expect(api.daemonClose).toHaveBeenCalledWith('d-2');
    await Promise.resolve();
    actions.dismissOrphans();
    expect(state.orphanSessions).toEqual([]);
  });
});

describe('background sessions card', () => {
  test('shows each session with its folder and age and hands the actions on', () => {
    const onTakeBack = vi.fn();
    const onEnd = vi.fn();
    const onDismiss = vi.fn();
    const sessions = [
      session('a', { cwd: '/home/u/proj', ageSecs: 7200 }),
      session('b', { cwd: null as unknown as string }),
    ];
    const view = render(
      <BackgroundSessionsCard
        sessions={sessions}
        locale="en"
        onTakeBack={onTakeBack}
        onEnd={onEnd}
        onDismiss={onDismiss}
      />,
    );
    expect(view.getByText('Sessions still running')).toBeTruthy();
    expect(view.getByText('proj')).toBeTruthy();
    expect(view.getByText('2h ago')).toBeTruthy();
    expect(view.getByText('unknown folder')).toBeTruthy();
    fireEvent.click(view.getAllByText('Take back')[0]);
    expect(onTakeBack).toHaveBeenCalledWith(sessions[0]);
    fireEvent.click(view.getAllByText('End')[1]);
    expect(onEnd).toHaveBeenCalledWith('b');
    fireEvent.click(view.getByTitle('Cancel'));
    expect(onDismiss).toHaveBeenCalled();
    view.unmount();
  });

  test('an empty list shows nothing', () => {
    const view = render(
      <BackgroundSessionsCard
        sessions={[]}
        locale="ko"
        onTakeBack={vi.fn()}
        onEnd={vi.fn()}
        onDismiss={vi.fn()}
      />,
    );
    expect(view.container.innerHTML).toBe('');
    view.unmount();
  });
});
