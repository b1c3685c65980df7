import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Server } from '../api/records';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { createMainStore } from './main_store';
import { recentServersWith } from '../features/servers/server_slice';
import { mountSurface } from '../store/surfaces';
import type { Layout, Pane, Tab } from '../store/tab_types';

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

describe('rearranging and opening server entries', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  test('a drop changes the list at once, saves each changed record one after the other, logs a failure, then saves the order', async () => {
    const { store } = createMainStore();
    store.setState({
      servers: [
        { id: 'a', name: 'a', host: 'a', folder: 'Work' },
        { id: 'b', name: 'b', host: 'b', folder: null },
        { id: 'c', name: 'c', host: 'c', folder: null, parent: 'b' },
      ],
    });
    const answers: Array<() => void> = [];
    fake.on(
      'save_server',
      ({ server }) =>
        new Promise((resolve, reject) =>
          answers.push(() => (server.id === 'b' ? reject('disk full') : resolve(server))),
        ),
    );
    fake.on('save_server_order', () => null);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const done = store.getState().dropServers(['b'], { kind: 'group', folder: 'Work' });
    expect(store.getState().servers.map((s) => `${s.id}@${s.folder}`)).toEqual([
      'b@Work',
      'a@Work',
      'c@Work',
    ]);
    await settle();
    expect(fake.callsOf('save_server')).toHaveLength(1);
    answers.shift()!();
    await settle();
    expect(fake.callsOf('save_server').map((a) => a.server.id)).toEqual(['b', 'c']);
    expect(fake.callsOf('save_server_order')).toHaveLength(0);
    answers.shift()!();
    await done;
    expect(fake.callsOf('save_server_order')).toEqual([{ ids: ['b', 'a', 'c'] }]);
    expect(errors).toHaveBeenCalledWith('dropServers', expect.anything());
    errors.mockRestore();
  });

  test('nesting under an entry that cannot take children sends nothing', async () => {
    const { store } = createMainStore();
    const servers = [
      { id: 'h', name: 'h', host: 'h' },
      { id: 'c', name: 'c', host: 'c', parent: 'h' },
      { id: 'x', name: 'x', host: 'x' },
    ];
    store.setState({ servers });
    await store.getState().nestServers(['x'], 'c');
    expect(store.getState().servers).toBe(servers);
    expect(fake.calls).toHaveLength(0);
  });

  const saved = { id: 's1', name: 'box', host: 'box.example', kind: 'ssh', auth: 'password' };
  test.each<[string, Record<string, unknown>, boolean, (() => unknown) | null, string]>([
    [
      'a local entry opens its local tab',
      { id: 'l1', kind: 'local', path: '/srv/app' },
      true,
      null,
      'tab local',
    ],
    ['no stored password opens the prompt and no tab', saved, true, () => false, 'prompt'],
    ['a stored password opens the SSH tab', saved, true, () => true, 'tab ssh'],
    [
      'a failed secret check counts as stored',
      saved,
      true,
      () => {
        throw 'keyring locked';
      },
      'tab ssh',
    ],
    ['key authentication opens the SSH tab without asking', { ...saved, auth: 'key' }, true, null, 'tab ssh'],
    ['without a prompt in the page, the pane asks for the password', saved, false, () => false, 'tab ssh'],
  ])('%s', async (_, entry, promptShown, hasSecret, want) => {
    const { store, runtime } = createMainStore();
    const server = { name: '', host: '', ...entry } as Server;
    store.setState({ servers: [server], settings: {} });
    if (hasSecret) fake.on('has_secret', hasSecret);
    fake.on('save_settings', () => null);
    const unmount = promptShown ? mountSurface('passwordPrompt') : () => {};
    await store.getState().connectEntry(server);
    unmount();
    const { tabs, passwordPrompt } = store.getState();
    const opened = tabs.map((t) => `tab ${(t.layout as { pane: { kind: string } }).pane.kind}`);
    expect([...(passwordPrompt ? ['prompt'] : []), ...opened].join()).toBe(want);
    expect(fake.callsOf('has_secret')).toHaveLength(hasSecret && promptShown ? 1 : 0);
    await runtime.flushSettings();
    expect(Object.keys(fake.callsOf('save_settings')[0].settings.recentServers)).toEqual([server.id]);
  });

  test('password prompts wait their turn, so connecting several at once loses none', async () => {
    const { store, runtime } = createMainStore();
    const a = { ...saved, id: 'a' } as Server;
    const b = { ...saved, id: 'b' } as Server;
    store.setState({ servers: [a, b], settings: {} });
    fake.on('has_secret', () => false);
    fake.on('save_settings', () => null);
    const unmount = mountSurface('passwordPrompt');
    await store.getState().connectEntry(a);
    await store.getState().connectEntry(b);
    await store.getState().connectEntry(a);
    unmount();
    expect(store.getState().passwordPrompt?.id).toBe('a');
    store.getState().closePasswordPrompt();
    expect(store.getState().passwordPrompt?.id).toBe('b');
    store.getState().closePasswordPrompt();
    expect(store.getState().passwordPrompt).toBeNull();
    // Connecting noted recent servers, whose save waits on a timer: run it
    // here, or it lands in whatever test runs when it fires.
    await runtime.flushSettings();
  });

  test.each<[string, unknown, string, Record<string, number>]>([
    ['a first use', undefined, 'a', { a: 1000 }],
    [
      'newest first, forgotten and broken entries dropped',
      { b: 10, gone: 500, c: 'x', d: 20 },
      'a',
      { a: 1000, d: 20, b: 10 },
    ],
    [
      'at most twenty',
      Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`s${i}`, i])),
      's0',
      Object.fromEntries([['s0', 1000], ...Array.from({ length: 19 }, (_, i) => [`s${24 - i}`, 24 - i])]),
    ],
  ])('recent servers: %s', (_, recent, id, want) => {
    const saved = ['a', 'b', 'c', 'd', ...Array.from({ length: 25 }, (_, i) => `s${i}`)].map((x) => ({
      id: x,
      name: x,
      host: x,
    }));
    const got = recentServersWith(recent, id, 1000, saved);
    expect(Object.entries(got)).toEqual(Object.entries(want));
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
