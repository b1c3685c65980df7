import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { createMainStore } from '../app/main_store';
import type { Layout, Tab } from '../store/tab_types';
import { resetAppliedUiScaleForTests } from '../theme/ui_scale';
import { handleCloseRequest } from './close_request';
import { coordServers, startSettingsSync } from './settings_sync';
import { useShellState } from './shell_state';
import { offerContextMenu, openInitialFolder, runStartupChain } from './startup_chain';
import { storeReadFailure } from './store_unreadable';
import { resetTrayForTests, updateTray } from './tray';
import { restoreMainWindowGeometry, saveMainWindowGeometry } from './window_geometry';
import { windowKindOf } from './window_kind';
import { windowTitleFor } from './window_title';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A settings change saves on a timer; a store left with one pending would
// save into the next test's backend. Every store a test makes writes out
// what it holds before that test ends.
let made: Array<ReturnType<typeof createMainStore>> = [];
function mainStore(): ReturnType<typeof createMainStore> {
  const main = createMainStore();
  made.push(main);
  return main;
}

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(async () => {
  await Promise.all(made.map((main) => main.runtime.flushSettings()));
  made = [];
  resetTrayForTests();
  fake.uninstall();
  localStorage.clear();
  useShellState.setState({ quitConfirm: null, hidToTrayShown: false });
});

describe('window kinds', () => {
  test.each([
    ['', 'main'],
    ['?sftp=', 'main'],
    ['?sftp=srv-1&assistant=1', 'sftp'],
    ['?assistant', 'assistant'],
    ['?review=1', 'review'],
  ])('%j is the %s window', (search, kind) => {
    expect(windowKindOf(search).kind).toBe(kind);
  });

  test('an SFTP window is labelled by its server', () => {
    expect(windowKindOf('?sftp=abc')).toEqual({ kind: 'sftp', serverId: 'abc', label: 'sftp-abc' });
  });
});

describe('main window geometry', () => {
  const store = (record: object) => localStorage.setItem('corvella.mainWindow', JSON.stringify(record));

  test('a saved 800×600 keeps the configured size but goes back to its place on a monitor', async () => {
    store({ max: false, x: 200, y: 150, w: 800, h: 600 });
    await restoreMainWindowGeometry();
    expect(fake.callsOf('plugin:window|set_size')).toEqual([]);
    expect(fake.callsOf('plugin:window|set_position')).toEqual([{ x: 200, y: 150 }]);
  });

  test('a place on a screen that is gone is left to the system; a maximized record maximizes', async () => {
    store({ max: true, x: 2500, y: 100, w: 1000, h: 700 });
    await restoreMainWindowGeometry();
    expect(fake.callsOf('plugin:window|set_size')).toEqual([{ width: 1000, height: 700 }]);
    expect(fake.callsOf('plugin:window|set_position')).toEqual([]);
    expect(fake.window.maximized).toBe(true);
  });

  test('a record without a boolean max counts as none', async () => {
    store({ max: 'yes', x: 10, y: 10, w: 1000, h: 700 });
    await restoreMainWindowGeometry();
    expect(fake.calls).toEqual([]);
  });

  test('a maximized window keeps the last normal rectangle and only sets max', async () => {
    store({ max: false, x: 10, y: 20, w: 900, h: 600 });
    fake.window.maximized = true;
    await saveMainWindowGeometry();
    expect(JSON.parse(localStorage.getItem('corvella.mainWindow')!)).toEqual({
      max: true,
      x: 10,
      y: 20,
      w: 900,
      h: 600,
    });
  });

  test('a visible window saves its outer place and its inner size in logical pixels', async () => {
    Object.assign(fake.window, { visible: true, scaleFactor: 2, position: { x: 30, y: 40 } });
    fake.window.innerSize = { width: 2400, height: 1400 };
    await saveMainWindowGeometry();
    expect(JSON.parse(localStorage.getItem('corvella.mainWindow')!)).toEqual({
      max: false,
      x: 30,
      y: 40,
      w: 1200,
      h: 700,
    });
    fake.window.visible = false;
    localStorage.clear();
    await saveMainWindowGeometry();
    expect(localStorage.getItem('corvella.mainWindow')).toBeNull();
  });
});

describe('closing the main window', () => {
  const connectedTab: Tab = {
    id: 't1',
    title: 'api',
    activePaneId: 'p1',
    layout: {
      type: 'pane',
      pane: { id: 'p1', kind: 'local', title: 'api', status: 'connected', sessionId: 's1' },
    },
  };

  test('with no connected pane it quits at once, even with close-to-tray on', async () => {
    const { store } = mainStore();
    store.setState({ settings: { closeToTray: true } });
    await handleCloseRequest(store);
    expect(fake.window.destroyed).toBe(true);
  });

  test('with panes connected it hides to the tray and says so the first time only', async () => {
    const { store } = mainStore();
    store.setState({ tabs: [connectedTab] });
    await updateTray('open', 'quit', 'tip');
    fake.window.visible = true;
    await handleCloseRequest(store);
    expect(fake.window.visible).toBe(false);
    expect(store.getState().toastVariant).toBe('success');
    store.getState().hideToast();
    await handleCloseRequest(store);
    expect(store.getState().toastMsg).toBeNull();
    expect(fake.window.destroyed).toBe(false);
  });

  test('without a tray host closing never hides the window: it asks instead', async () => {
    const { store } = mainStore();
    store.setState({ tabs: [connectedTab] });
    fake.tray.hostAvailable = false;
    await updateTray('open', 'quit', 'tip');
    fake.window.visible = true;
    await handleCloseRequest(store);
    expect(fake.window.visible).toBe(true);
    expect(useShellState.getState().quitConfirm).toBe(1);
  });

  test.each([
    [{ closeToTray: false }, 1, false],
    [{ closeToTray: false, confirmQuit: false }, null, true],
  ])('with %j the confirmation is %s and the window destroyed: %s', async (settings, asked, destroyed) => {
    const { store } = mainStore();
    store.setState({ tabs: [connectedTab], settings });
    await handleCloseRequest(store);
    expect(useShellState.getState().quitConfirm).toBe(asked);
    expect(fake.window.destroyed).toBe(destroyed);
  });
});

describe('values pushed to the backend', () => {
  beforeEach(() => resetAppliedUiScaleForTests());

  const pushed = () =>
    fake.calls
      .filter((c) => !c.cmd.startsWith('plugin:event'))
      .map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);

  test('the fallbacks go first, then the stored values that differ, in table order', async () => {
    const { store } = mainStore();
    const stop = startSettingsSync(store);
    await settle();
    expect(pushed()).toEqual([
      'set_ui_lang {"lang":"ko"}',
      'plugin:webview|set_webview_zoom {"value":1}',
      'plugin:window|set_decorations {"decorations":false}',
      'set_taskbar_badge {"count":0}',
      'coord_set_enabled {"enabled":false}',
      'coord_set_approve {"required":true}',
      'coord_set_auto_approve {"on":false}',
      'gateway_configure {"enabled":false,"port":9625,"noAsk":false}',
      'coord_set_servers {"servers":[{"name":"local","kind":"local","cwd":""}]}',
    ]);
    fake.calls.length = 0;
    store.setState({ settings: { coordEnabled: true, gatewayPort: 9700, usageStats: 'on', uiScale: 112 } });
    await settle();
    expect(pushed()).toEqual([
      'telemetry_set_mode {"mode":"on","locale":"ko"}',
      'plugin:webview|set_webview_zoom {"value":1.1}',
      'coord_set_enabled {"enabled":true}',
      'gateway_configure {"enabled":false,"port":9700,"noAsk":false}',
    ]);
    stop();
  });

  test('a port in use shows the busy text once while the gateway is on', async () => {
    fake.on('gateway_configure', ({ enabled, port }) => ({
      running: false,
      port,
      url: '',
      errorCode: enabled ? 'inUse' : '',
      error: enabled ? 'port 9625 is already in use by another program' : '',
    }));
    const { store } = mainStore();
    const stop = startSettingsSync(store);
    await settle();
    expect(store.getState().toastMsg).toBeNull();
    store.setState({ settings: { gatewayEnabled: true } });
    await settle();
    expect(store.getState().toastMsg).toContain('9625');
    stop();
  });

  test('a server called "LOCAL" stands for the local entry', () => {
    expect(
      coordServers([
        { id: '1', name: 'LOCAL', host: '', kind: 'local' },
        { id: '2', name: '', host: 'x' },
      ]),
    ).toEqual([{ name: 'LOCAL', kind: 'local', cwd: '' }]);
  });
});

describe('window title', () => {
  const tab = (id: string, title: string, chief = false): Tab => ({
    id,
    title,
    chief,
    activePaneId: 'p',
    layout: { type: 'pane', pane: { id: 'p', kind: 'local', title, status: 'connecting' } } as Layout,
  });

  test.each([
    [[tab('a', 'api')], 'a', 'api — Corvella'],
    [[tab('c', 'chief', true)], 'c', 'Corvella'],
    [[], null, 'Corvella'],
  ])('%#', (tabs, active, title) => {
    expect(windowTitleFor(tabs, active)).toBe(title);
  });
});

describe('the folder named at the first start', () => {
  test.each<[string, unknown, Array<{ title: string; cwd?: string; startup?: string }>]>([
    ['no folder argument', null, []],
    ['a blank folder', { cwd: '', agent: null }, [{ title: 'Shell' }]],
    ['a blank folder with an agent', { cwd: '', agent: 'claude' }, [{ title: 'Shell', startup: 'claude' }]],
    [
      'a folder and an agent',
      { cwd: '/srv/app/', agent: 'codex' },
      [{ title: 'app', cwd: '/srv/app/', startup: 'codex' }],
    ],
  ])('%s', async (_, answer, want) => {
    fake.on('take_initial_cwd', () => answer);
    const { store } = mainStore();
    await openInitialFolder(store);
    const panes = store.getState().tabs.map((tab) => (tab.layout as Extract<Layout, { type: 'pane' }>).pane);
    expect(
      panes.map((p) => ({
        title: p.title,
        ...(p.launchCwd !== undefined && { cwd: p.launchCwd }),
        ...(p.launchStartup !== undefined && { startup: p.launchStartup }),
      })),
    ).toEqual(want);
  });
});

test('the empty screen waits until the start has opened the folder it was started with', async () => {
  fake.on('load_config', () => ({ settings: {}, servers: [], snippets: [], workspaces: [] }));
  fake.on('take_initial_cwd', () => ({ cwd: '/srv/app/', agent: null }));
  const { store } = mainStore();
  const tabsWhenSettled: number[] = [];
  store.subscribe((state, before) => {
    if (state.startSettled && !before.startSettled) tabsWhenSettled.push(state.tabs.length);
  });
  await runStartupChain(store);
  await settle();
  expect(tabsWhenSettled).toEqual([1]);
});

test("a first start opens its folder's tab before it saves the lead snippet, shows it from the first frame, and saves it all the same", async () => {
  const order: string[] = [];
  let shownWithTheTab = -1;
  let snippets: unknown[] = [];
  let settings: unknown = {};
  fake.on('load_config', () => ({ settings, servers: [], snippets, workspaces: [] }));
  fake.on('save_settings', ({ settings: saved }) => ((settings = saved), null));
  fake.on('take_initial_cwd', () => (order.push('folder asked'), { cwd: '/srv/app/', agent: null }));
  fake.on('save_snippets', ({ snippets: saved }) => {
    order.push('snippets saved');
    snippets = saved as unknown[];
    return null;
  });
  const { store } = mainStore();
  store.subscribe((state, before) => {
    if (state.tabs.length > before.tabs.length) {
      order.push('tab opened');
      shownWithTheTab = state.snippets.length;
    }
  });
  await runStartupChain(store);
  await settle();
  expect(order.slice(0, 3)).toEqual(['folder asked', 'tab opened', 'snippets saved']);
  // The snippet bar is there when the first pane is laid out, not after.
  expect(shownWithTheTab).toBe(1);
  expect(snippets).toHaveLength(1);
  expect(store.getState().snippets).toHaveLength(1);
  expect(store.getState().settings?.snippetSeed).toBeGreaterThan(0);
});

describe('the folder entries of the file managers', () => {
  test.each([
    ['the first start adds them and says so', false, false, 1, true],
    [
      'a later start refreshes installed ones in the current language (Korean by default)',
      true,
      true,
      1,
      false,
    ],
    ['a later start leaves removed ones removed', true, false, 0, false],
  ])('%s', async (_, offered, installed, calls, toast) => {
    fake.on('context_menu_installed', () => installed);
    fake.on('set_context_menu', () => null);
    const { store } = mainStore();
    store.setState({ settings: { contextMenuOffered: offered } as never });
    await offerContextMenu(store);
    expect(fake.callsOf('set_context_menu')).toEqual(
      Array(calls).fill({ enabled: true, labels: { open: 'Corvella으로 열기', terminal: '터미널' } }),
    );
    expect(store.getState().settings?.contextMenuOffered).toBe(true);
    expect(store.getState().toastMsg !== null).toBe(toast);
  });

  test('a failed first offer is made again next time', async () => {
    fake.on('set_context_menu', () => {
      throw 'no data folder';
    });
    const { store } = mainStore();
    store.setState({ settings: { contextMenuOffered: false } as never });
    await offerContextMenu(store);
    expect(store.getState().settings?.contextMenuOffered).toBe(false);
    expect(store.getState().toastMsg).toBeNull();
  });
});

describe('a store file that cannot be read', () => {
  test.each([
    [
      'parse "/home/ana/.config/corvella/servers.toml": Error while parsing key-value pair: expected a value at line 3, column 9',
      '/home/ana/.config/corvella/servers.toml',
      3,
      'Error while parsing key-value pair: expected a value',
    ],
    [
      'parse "/tmp/a \\"b\\"/servers.toml": invalid value: integer `-1`, expected u32 for key `recipes[0].talks[0].maxMsgs` at line 12, column 11',
      '/tmp/a "b"/servers.toml',
      12,
      'invalid value: integer `-1`, expected u32 for key `recipes[0].talks[0].maxMsgs`',
    ],
    [
      'read "/srv/servers.toml": Permission denied (os error 13)',
      '/srv/servers.toml',
      null,
      'Permission denied (os error 13)',
    ],
    ['something else entirely', '', null, 'something else entirely'],
  ])('%s names its file and line', (error, file, line, cause) => {
    expect(storeReadFailure(error)).toEqual({ file, line, cause });
  });

  test('the start says which file and line, saves nothing, and offers to open it', async () => {
    const saves: string[] = [];
    fake.on('load_config', () => {
      throw 'parse "/home/ana/.config/corvella/servers.toml": invalid value: integer `-1`, expected u32 for key `recipes[0].talks[0].maxMsgs` at line 12, column 11';
    });
    fake.on('open_config', () => null);
    const { store } = mainStore();
    await store.getState().setLocale('en');
    await runStartupChain(store);
    await settle();
    const state = store.getState();
    expect(state.toastMsg).toContain('/home/ana/.config/corvella/servers.toml could not be read at line 12');
    expect(state.toastMsg).toContain('maxMsgs');
    expect(state.toastMsg).toContain('Nothing was changed');
    expect(state.toastVariant).toBe('warn');
    for (const call of fake.calls) if (call.cmd.startsWith('save_')) saves.push(call.cmd);
    expect(saves).toEqual([]);
    // The window is not left without its empty screen.
    expect(state.startSettled).toBe(true);
    state.toastAction?.run();
    await settle();
    expect(fake.callsOf('open_config')).toEqual([{ reveal: false }]);
  });
});
