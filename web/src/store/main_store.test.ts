import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { createMainStore } from './main_store';
import type { Layout, Pane, Tab } from './tab_types';

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  test.each([
    ['warn', 8000],
    ['info', 4000],
  ] as const)('a %s toast lasts %i ms by default', async (variant, ms) => {
    const { store } = createMainStore();
    store.getState().showToast('hello', null, variant);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(store.getState().toastMsg).toBe('hello');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().toastMsg).toBeNull();
  });

  test('a toast of duration 0 stays until the next one replaces it', async () => {
    const { store } = createMainStore();
    store.getState().showToast('stays', 0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.getState().toastMsg).toBe('stays');
    store.getState().showToast('next', 1000, 'success');
    expect(store.getState()).toMatchObject({ toastMsg: 'next', toastVariant: 'success' });
  });

  test('a toast held with 200 ms left stays 1500 ms after it is released', async () => {
    const { store } = createMainStore();
    store.getState().showToast('held', 1000);
    await vi.advanceTimersByTimeAsync(800);
    store.getState().holdToast(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.getState().toastMsg).toBe('held');
    store.getState().holdToast(false);
    await vi.advanceTimersByTimeAsync(1499);
    expect(store.getState().toastMsg).toBe('held');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().toastMsg).toBeNull();
  });
});

describe('look and layout', () => {
  test.each([
    ['setSidebarWidth', 1000, 'sidebarWidth', 460],
    ['setSidebarWidth', 10, 'sidebarWidth', 180],
    ['setRightPanelWidth', 239.6, 'rightPanelWidth', 240],
  ] as const)('%s(%d) gives %s %d, stored after a pause', async (action, value, field, expected) => {
    vi.useFakeTimers();
    const { store } = createMainStore();
    store.getState()[action](value);
    expect(store.getState()[field]).toBe(expected);
    expect(localStorage.getItem(`corvella.${field}`)).toBeNull();
    await vi.advanceTimersByTimeAsync(300);
    expect(localStorage.getItem(`corvella.${field}`)).toBe(String(expected));
  });

  test.each([
    ['abc', 252],
    ['0', 252],
    ['900', 900],
  ])('a stored sidebar width of %j starts as %d', (stored, expected) => {
    localStorage.setItem('corvella.sidebarWidth', stored);
    expect(createMainStore().store.getState().sidebarWidth).toBe(expected);
  });

  test('when two language switches race, the later one wins', async () => {
    const { store } = createMainStore();
    const first = store.getState().setLocale('en');
    const second = store.getState().setLocale('ko');
    await Promise.all([first, second]);
    expect(store.getState().locale).toBe('ko');
    expect(localStorage.getItem('corvella.locale')).toBe('ko');
  });

  test('closing the first-run wizard remembers it', () => {
    const { store } = createMainStore();
    expect(store.getState().onboardOpen).toBe(true);
    store.getState().toggleOnboard();
    expect(localStorage.getItem('corvella.onboarded')).toBe('1');
    expect(createMainStore().store.getState().onboardOpen).toBe(false);
  });
});

describe('folders and servers', () => {
  const withFolders = () => {
    const { store } = createMainStore();
    fake.on('save_folders', () => null);
    fake.on('save_server', ({ server }) => server);
    store.setState({
      folders: ['Work', 'Home'],
      servers: [
        { id: 'a', name: 'a', host: 'a', folder: 'Work' },
        { id: 'b', name: 'b', host: 'b', folder: null },
      ],
    });
    return store;
  };

  test.each([['  '], ['Work']])('creating the folder %j does nothing', (name) => {
    const store = withFolders();
    store.getState().createFolder(name);
    expect(store.getState().folders).toEqual(['Work', 'Home']);
    expect(fake.callsOf('save_folders')).toHaveLength(0);
  });

  test('renaming a folder to a name in use does nothing', () => {
    const store = withFolders();
    store.getState().renameFolder('Work', ' Home ');
    expect(store.getState().folders).toEqual(['Work', 'Home']);
  });

  test('a renamed folder keeps its servers and its collapsed state', () => {
    localStorage.setItem('corvella.collapsedFolders', JSON.stringify(['Work', 'ungrouped']));
    const store = withFolders();
    store.getState().renameFolder('Work', 'Job');
    expect(store.getState().folders).toEqual(['Job', 'Home']);
    expect(store.getState().servers[0].folder).toBe('Job');
    expect(JSON.parse(localStorage.getItem('corvella.collapsedFolders')!)).toEqual(['Job', 'ungrouped']);
  });

  test('moving a server reorders without saving', () => {
    const store = withFolders();
    store.getState().moveServer('b', 'a');
    expect(store.getState().servers.map((s) => s.id)).toEqual(['b', 'a']);
    store.getState().moveServer('b', 'b');
    expect(fake.calls).toHaveLength(0);
  });
});

describe('derived lists', () => {
  const pane = (id: string, extra: Partial<Pane>): Layout => ({
    type: 'pane',
    pane: { id, kind: 'local', title: id, status: 'connecting', ...extra },
  });
  const tabs: Tab[] = [
    {
      id: 't1',
      title: 't1',
      activePaneId: 'p1',
      layout: {
        type: 'split',
        id: 's1',
        dir: 'row',
        ratio: 0.5,
        a: pane('p1', { sessionId: 'x1', status: 'connected' }),
        b: pane('p2', { sessionId: 'x2', status: 'connected', readOnly: true }),
      },
    },
    { id: 't2', title: 't2', activePaneId: 'p3', layout: pane('p3', { sessionId: 'x3', status: 'closed' }) },
  ];

  test('broadcast never reaches a read-only or disconnected pane', () => {
    const { store } = createMainStore();
    store.setState({ tabs, activeTabId: 't1' });
    expect(store.getState().broadcastTargets()).toEqual(['x1']);
    expect(store.getState().connectedSessionIds()).toEqual(['x1', 'x2']);
  });

  test('the activity log keeps the newest 500 entries', () => {
    const { store } = createMainStore();
    for (let i = 0; i < 501; i++) store.getState().noteActivity({ i });
    expect(store.getState().coordLog).toHaveLength(500);
    expect(store.getState().coordLog[0]).toEqual({ i: 1 });
  });
});
