import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Server, Settings, Workspace } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import type { ConfigRuntime } from '../../app/config_slice';
import { createMainStore } from '../../app/main_store';
import { panesOf, type Layout, type Pane } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { resetIdsForTests } from '../tabs/ids';
import type { LayoutSnapshot, TabSnapshot } from '../tabs/snapshot';
import { talkLimit } from '../relay/talk_store';
import { RESUME_SPACING_MS } from './workspace_ops';

let fake: FakeBackend;
let saved: Workspace[][];
beforeEach(async () => {
  await loadMessages('en');
  fake = installFakeBackend();
  resetIdsForTests();
  localStorage.clear();
  saved = [];
  fake.on('save_workspaces', ({ workspaces }) => {
    saved.push(workspaces);
    return null;
  });
  fake.on('agent_session_exists', () => true);
});
// What a test's store scheduled to save (loading the settings seeds
// defaults, which saves them after a pause) is saved before its backend
// goes, instead of on a timer that fires into a later test.
let runtime: ConfigRuntime | null = null;
afterEach(async () => {
  fake.on('save_settings', () => null);
  await runtime?.flushSettings();
  runtime = null;
  fake.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const SERVERS: Server[] = [{ id: 's1', name: 'web', host: 'web.example', kind: 'ssh', startup: 'claude' }];

const local = (id: string | undefined, extra: Record<string, unknown> = {}): LayoutSnapshot =>
  ({ type: 'pane', ...(id ? { id } : {}), kind: 'local', ...extra }) as LayoutSnapshot;
const split = (a: LayoutSnapshot, b: LayoutSnapshot, ratio = 0.3): LayoutSnapshot => ({
  type: 'split',
  dir: 'row',
  ratio,
  a,
  b,
});
const ref = (sessionId: string, extra: Record<string, unknown> = {}) => ({
  sessionId,
  at: 1,
  agent: 'claude',
  ...extra,
});

async function storeWith(open: TabSnapshot[] = [], settings: Settings = {}, workspaces: Workspace[] = []) {
  const made = createMainStore();
  const { store } = made;
  runtime = made.runtime;
  store.setState({
    settings: { ...settings },
    servers: SERVERS,
    localShellName: 'bash',
    workspaces,
    locale: 'en',
  });
  if (open.length) await store.getState().openSnapshots(open);
  return store;
}

const paneIds = (layout: Layout) => panesOf(layout).map((p) => p.id);
const stripIds = (node: LayoutSnapshot): unknown =>
  node.type === 'split'
    ? { ...node, a: stripIds(node.a), b: stripIds(node.b) }
    : { ...node, id: undefined, pin: undefined };

describe('saveWorkspace', () => {
  test('the saved record: layout without background sessions, pins, links, and the tabs joining it', async () => {
    const store = await storeWith(
      [
        {
          title: 'lead',
          titleManual: true,
          layout: split(
            local('pane-1', { cwd: '/w/a', daemonSessionId: 'd1' }),
            local('pane-2', { cwd: '/w/b' }),
          ),
        },
        { title: 'helper', linkLeadPaneId: 'pane-1', layout: local('pane-3', { cwd: '/w/c' }) },
      ],
      { pinnedServers: ['s1'] },
    );
    const record = await store.getState().saveWorkspace('  Notes app ', { note: 'n' });
    expect(record).toMatchObject({ name: 'Notes app', note: 'n', chatId: '' });
    expect(String(record?.id)).toMatch(/^ws-[0-9a-z]+$/);
    const [tabs] = saved.map((list) => list[0].tabs as Array<Record<string, unknown>>);
    expect(tabs[0]).toMatchObject({ title: 'lead', titleManual: true });
    expect(tabs[0]).not.toHaveProperty('linkLeadPaneId');
    expect(JSON.stringify(tabs[0].layout)).not.toContain('daemonSessionId');
    expect(tabs[0].layout).toMatchObject({ type: 'split', ratio: 0.3, a: { id: 'pane-1', cwd: '/w/a' } });
    expect(tabs[1]).toMatchObject({ title: 'helper', linkLeadPaneId: 'pane-1' });
    expect(store.getState().tabs.map((t) => t.workspaceId)).toEqual([record?.id, record?.id]);
  });

  test('a folded name replaces in place, keeps id, chat and talk, and drops tabs left out', async () => {
    const old: Workspace = {
      id: 'ws-old',
      name: 'My  Web',
      at: 1,
      note: 'kept note',
      tabs: [{}, {}],
      talk: { a: 0, b: 1, topic: 't', style: 'free', talkOnly: false, maxMsgs: 12 },
      chatId: 'chat-9',
    };
    const other: Workspace = { id: 'ws-other', name: 'other', tabs: [] };
    const store = await storeWith(
      [
        { title: 'a', workspaceId: 'ws-old', layout: local('pane-1') },
        { title: 'b', workspaceId: 'ws-old', layout: local('pane-2') },
      ],
      {},
      [old, other],
    );
    const again = await store.getState().saveWorkspace('myweb');
    expect(again).toMatchObject({
      id: 'ws-old',
      name: 'myweb',
      note: 'kept note',
      chatId: 'chat-9',
      talk: old.talk,
    });
    expect(saved[0].map((w) => w.id)).toEqual(['ws-old', 'ws-other']);

    // Saving one of the two tabs: the talk has no second tab, the other tab leaves.
    const [first, second] = store.getState().tabs;
    const subset = await store.getState().saveWorkspace('MYWEB', { tabIds: [first.id] });
    expect(subset).not.toHaveProperty('talk');
    expect(store.getState().tabs.find((t) => t.id === second.id)?.workspaceId).toBeUndefined();
    expect(store.getState().tabs.find((t) => t.id === first.id)?.workspaceId).toBe('ws-old');
  });

  test('a blank name or no tabs saves nothing', async () => {
    const store = await storeWith([{ title: 'a', layout: local('pane-1') }]);
    expect(await store.getState().saveWorkspace('   ')).toBeNull();
    expect(await store.getState().saveWorkspace('x', { tabIds: [] })).toBeNull();
    expect(saved).toEqual([]);
  });

  test('a failed save is shown, thrown, kept across a reload and sent again at the close flush', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.on('save_workspaces', () => {
      throw 'write servers.toml.tmp: No space left on device';
    });
    fake.on('load_config', () => ({ settings: {}, servers: [], workspaces: [], snippets: [] }));
    fake.on('local_default_shell', () => 'bash');
    const store = await storeWith([{ title: 'a', layout: local('pane-1') }]);
    await expect(store.getState().saveWorkspace('one')).rejects.toBe(
      'write servers.toml.tmp: No space left on device',
    );
    expect(store.getState().toastVariant).toBe('warn');
    expect(store.getState().toastMsg).toContain('No space left on device');
    expect(store.getState().tabs[0].workspaceId).toBeUndefined();

    await store.getState().loadConfig();
    expect(store.getState().workspaces.map((w) => w.name)).toEqual(['one']);

    fake.on('save_workspaces', ({ workspaces }) => {
      saved.push(workspaces);
      return null;
    });
    await store.getState().persistList('workspaces', store.getState().workspaces);
    await store.getState().loadConfig();
    expect(saved.at(-1)?.map((w) => w.name)).toEqual(['one']);
  });
});

describe('openWorkspace', () => {
  const workspace = (tabs: TabSnapshot[], extra: Partial<Workspace> = {}): Workspace => ({
    id: 'ws-1',
    name: 'Notes',
    at: 1,
    note: '',
    tabs,
    chatId: '',
    ...extra,
  });

  test('tabs open with fresh pane ids, splits and ratios, and helper links follow their lead', async () => {
    const ws = workspace([
      {
        title: 'lead',
        layout: split(local('pane-7', { cwd: '/w/a' }), local(undefined, { cwd: '/w/b' }), 0.25),
      },
      { title: 'helper', linkLeadPaneId: 'pane-7', coordLeadPaneId: 'pane-gone', layout: local('pane-8') },
      // A stored split that lost a child opens as its other child.
      {
        title: 'half',
        layout: { type: 'split', dir: 'col', ratio: 0.5, a: local('pane-9') } as LayoutSnapshot,
      },
    ]);
    const store = await storeWith([], {}, [ws]);
    const answer = await store.getState().openWorkspace('ws-1');
    expect(answer).toMatchObject({ opened: 3, reused: 0, missing: 0 });
    const tabs = store.getState().tabs;
    expect(answer?.tabIds).toEqual(tabs.map((t) => t.id));
    expect(tabs[0].layout).toMatchObject({ type: 'split', ratio: 0.25 });
    const leadIds = paneIds(tabs[0].layout);
    expect(leadIds).toHaveLength(2);
    expect(leadIds).not.toContain('pane-7');
    expect(tabs[1].link).toEqual({ leadPaneId: leadIds[0] });
    expect(tabs[1].coord).toBeUndefined();
    expect(tabs[2].layout.type).toBe('pane');
    expect(tabs.every((t) => t.workspaceId === 'ws-1')).toBe(true);
    expect(store.getState().activeTabId).toBe(tabs[0].id);
  });

  test('tabs still open in the same place are reused; again opens nothing new', async () => {
    const ws = workspace([
      { title: 'a', layout: split(local('pane-1', { cwd: '/w/a' }), local('pane-2', { cwd: '/w/a2' })) },
      { title: 'b', linkLeadPaneId: 'pane-2', layout: local('pane-3', { cwd: '/w/b/' }) },
    ]);
    const store = await storeWith([], {}, [ws]);
    const first = await store.getState().openWorkspace('ws-1');
    expect(first).toMatchObject({ opened: 2, reused: 0 });
    const again = await store.getState().openWorkspace('ws-1');
    expect(again).toMatchObject({ opened: 0, reused: 2, missing: 0, tabIds: first?.tabIds });
    expect(store.getState().tabs).toHaveLength(2);
    expect(store.getState().activeTabId).toBe(first?.tabIds[0]);
  });

  test('a reused tab lends its panes by position to the links of the tabs that open', async () => {
    const store = await storeWith([
      { title: 'open', layout: split(local('pane-40', { cwd: '/w/a' }), local('pane-41', { cwd: '/w/x' })) },
    ]);
    store.setState({
      workspaces: [
        workspace([
          { title: 'a', layout: split(local('pane-1', { cwd: '/w/a' }), local('pane-2')) },
          { title: 'b', linkLeadPaneId: 'pane-2', layout: local('pane-3', { cwd: '/w/b' }) },
        ]),
      ],
    });
    const answer = await store.getState().openWorkspace('ws-1');
    expect(answer).toMatchObject({ opened: 1, reused: 1 });
    expect(store.getState().tabs[1].link).toEqual({ leadPaneId: 'pane-41' });
  });

  test('tabs whose server is gone are skipped and counted; the toast warns', async () => {
    const ws = workspace([
      { title: 'gone', layout: { type: 'pane', id: 'pane-1', kind: 'ssh', serverId: 'deleted' } },
      {
        title: 'mixed',
        layout: split({ type: 'pane', id: 'pane-2', kind: 'ssh', serverId: 'deleted' }, local('pane-3')),
      },
      { title: 'web', layout: { type: 'pane', id: 'pane-4', kind: 'ssh', serverId: 's1' } },
    ]);
    const store = await storeWith([], {}, [ws]);
    const answer = await store.getState().openProject('ws-1');
    expect(answer).toMatchObject({ opened: 2, reused: 0, missing: 1 });
    expect(store.getState().tabs[0].layout.type).toBe('pane');
    expect(store.getState().toastVariant).toBe('warn');
    expect(store.getState().toastMsg).toBe(
      "Opened project 'Notes' — 2 new tabs, 0 already open · 1 tab not opened (their server was deleted)",
    );
  });

  test('a folder that is gone is named in the toast, which warns; a folder that only cannot be read is not', async () => {
    fake.on('list_local_dir', ({ path }: { path: string }) => {
      if (path === '/w/gone') throw 'read /w/gone: No such file or directory (os error 2)';
      if (path === '/w/locked') throw 'read /w/locked: Permission denied (os error 13)';
      return [];
    });
    const ws = workspace([
      { title: 'a', layout: split(local('pane-1', { cwd: '/w/gone' }), local('pane-2', { cwd: '/w/gone' })) },
      { title: 'b', layout: local('pane-3', { cwd: '/w/here' }) },
      { title: 'c', layout: local('pane-4', { cwd: '/w/locked' }) },
    ]);
    const store = await storeWith([], {}, [ws]);
    const answer = await store.getState().openProject('ws-1');
    expect(answer).toMatchObject({ opened: 3, goneFolders: ['/w/gone'] });
    expect(store.getState().toastVariant).toBe('warn');
    expect(store.getState().toastMsg).toBe(
      "Opened project 'Notes' — 3 new tabs, 0 already open · the folder /w/gone is missing",
    );
  });

  test.each([
    ['same folder', '/w/a', 'claude --model opus', 'claude --resume sess-01 --model opus'],
    ['another folder', '/w/other', 'claude', "cd '/w/a' && claude --resume sess-01"],
    ['a different agent program', '/w/a', 'codex', undefined],
  ])('a conversation in %s resumes with the launch line %j', async (_name, cwd, startup, line) => {
    const ws = workspace([
      { title: 'agent', layout: local('pane-1', { cwd, startup, agent: ref('sess-01', { cwd: '/w/a' }) }) },
    ]);
    const store = await storeWith([], {}, [ws]);
    await store.getState().openWorkspace('ws-1');
    const [pane] = panesOf(store.getState().tabs[0].layout);
    expect(pane.launchStartup).toBe(line ?? undefined);
    expect(pane.launchOrigin).toBe(line ? startup : undefined);
    // Without a launch the conversation is offered, and starts on its own.
    expect(pane.resumeOffer?.sessionId).toBe(line ? undefined : 'sess-01');
  });

  test('a conversation that is gone, or whose check fails, is neither resumed nor offered', async () => {
    fake.on('agent_session_exists', ({ sessionId }) => {
      if (sessionId === 'sess-bad') throw 'no such command';
      return false;
    });
    const ws = workspace([
      { title: 'a', layout: local('pane-1', { startup: 'claude', agent: ref('sess-01') }) },
      { title: 'b', layout: local('pane-2', { startup: 'claude', agent: ref('sess-bad') }) },
    ]);
    const store = await storeWith([], {}, [ws]);
    await store.getState().openWorkspace('ws-1');
    for (const tab of store.getState().tabs) {
      const [pane] = panesOf(tab.layout);
      expect(pane.launchStartup).toBe('claude');
      expect(pane.resumeOffer).toBeUndefined();
    }
  });

  test('resume offers start on their own 1.5 s apart, in pane order', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] });
    const offered = (id: string) => local(id, { startup: 'codex', agent: ref(`sess-${id}`) });
    const ws = workspace([
      { title: 'a', layout: split(offered('pane-1'), offered('pane-2')) },
      { title: 'b', layout: offered('pane-3') },
    ]);
    const store = await storeWith([], {}, [ws]);
    await store.getState().openWorkspace('ws-1');
    const panes = store.getState().tabs.flatMap((t) => panesOf(t.layout));
    expect(panes.map((p: Pane) => p.autoResumeAt)).toEqual(
      [0, 1, 2].map((k) => 1_000_000 + k * RESUME_SPACING_MS),
    );
    expect(store.getState().resumeCard).toBe(false);
  });

  test.each([
    [false, undefined, true],
    [true, 'claude --resume sess-01 --dangerously-skip-permissions', false],
  ])('with autoResumeBypass %s a prompt-skipping resume launches %j', async (bypass, line, card) => {
    const ws = workspace([
      {
        title: 'agent',
        layout: local('pane-1', { startup: 'claude --dangerously-skip-permissions', agent: ref('sess-01') }),
      },
    ]);
    const store = await storeWith([], { autoResumeBypass: bypass }, [ws]);
    await store.getState().openWorkspace('ws-1');
    const [pane] = panesOf(store.getState().tabs[0].layout);
    expect(pane.launchStartup).toBe(line);
    expect(pane.autoResume).toBeUndefined();
    expect(store.getState().resumeCard).toBe(card);
  });

  test('an id not in the list does nothing', async () => {
    const store = await storeWith();
    expect(await store.getState().openWorkspace('ws-none')).toBeNull();
    expect(store.getState().tabs).toEqual([]);
  });

  test('save then open round-trips the layout', async () => {
    const layout = split(
      local('pane-1', { cwd: '/w/a' }),
      split(local('pane-2', { cwd: '/w/b' }), local('pane-3'), 0.7),
    );
    const store = await storeWith([{ title: 'x', layout }]);
    const record = await store.getState().saveWorkspace('round');
    store.getState().closeAllTabs();
    await store.getState().openWorkspace(String(record?.id));
    const [tab] = store.getState().tabs;
    const again = await store.getState().saveWorkspace('round');
    expect(stripIds((again?.tabs as TabSnapshot[])[0].layout as LayoutSnapshot)).toEqual(stripIds(layout));
    expect(tab.workspaceId).toBe(record?.id);
  });
});

describe('the other workspace operations', () => {
  const list: Workspace[] = [
    { id: 'ws-a', name: 'Alpha', note: 'a', tabs: [], chatId: 'c1' },
    { id: 'ws-b', name: 'Beta', note: '', tabs: [], chatId: '' },
  ];

  test('rename refuses blank and taken names', async () => {
    const store = await storeWith([], {}, list);
    expect(await store.getState().renameWorkspace('ws-a', '  ')).toBe(false);
    expect(await store.getState().renameWorkspace('ws-a', ' be TA ')).toBe(false);
    expect(await store.getState().renameWorkspace('ws-a', ' Gamma ', 'new note')).toBe(true);
    expect(saved.at(-1)?.[0]).toMatchObject({ id: 'ws-a', name: 'Gamma', note: 'new note', chatId: 'c1' });
  });

  test('delete leaves its tabs open without the workspace; close closes them', async () => {
    const store = await storeWith(
      [
        { title: 'a', workspaceId: 'ws-a', layout: local('pane-1') },
        { title: 'b', workspaceId: 'ws-b', layout: local('pane-2') },
        { title: 'c', workspaceId: 'ws-b', layout: local('pane-3') },
      ],
      {},
      list,
    );
    await store.getState().deleteWorkspace('ws-a');
    expect(saved.at(-1)?.map((w) => w.id)).toEqual(['ws-b']);
    expect(store.getState().tabs.map((t) => t.workspaceId)).toEqual([undefined, 'ws-b', 'ws-b']);
    expect(store.getState().workspaceTabIds('ws-b')).toHaveLength(2);
    expect(store.getState().closeWorkspace('ws-b')).toBe(2);
    expect(store.getState().tabs.map((t) => t.title)).toEqual(['a']);
  });

  test('import merges by folded name and gives taken ids a new one', async () => {
    const store = await storeWith([], {}, list);
    await store.getState().importWorkspaces([
      { id: 'ws-x', name: 'ALPHA', note: 'imported', tabs: [], chatId: '' },
      { id: 'ws-b', name: 'Delta', note: '', tabs: [], chatId: '' },
    ]);
    const [alpha, beta, delta] = saved.at(-1) ?? [];
    expect(alpha).toMatchObject({ id: 'ws-a', chatId: 'c1', note: 'imported' });
    expect(beta.id).toBe('ws-b');
    expect(delta.id).not.toBe('ws-b');
  });
});

test.each([
  [10, 12],
  [13, 12],
  [14, 12],
  [0, 4],
  [5, 4],
  [18, 16],
  [50, 40],
  [7, 6],
  [25, 20],
])('a saved talk limit of %i is offered as %i', (maxMsgs, limit) => {
  expect(talkLimit(maxMsgs)).toBe(limit);
});
