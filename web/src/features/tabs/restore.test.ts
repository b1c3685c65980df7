import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Server, Settings } from '../../api/records';
import { createMainStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { newPaneId, resetIdsForTests } from './ids';
import type { TabSnapshot } from './snapshot';
import { snapshotList } from './tab_saver';

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetIdsForTests();
  localStorage.clear();
  delete window.__corvellaRestore;
  fake.on('daemon_sessions', () => []);
  fake.on('agent_session_exists', () => true);
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const local = (id: string, extra: Record<string, unknown> = {}) => ({
  type: 'pane' as const,
  id,
  kind: 'local' as const,
  ...extra,
});
const tab = (
  title: string,
  layout: TabSnapshot['layout'],
  extra: Partial<TabSnapshot> = {},
): TabSnapshot => ({
  title,
  layout,
  ...extra,
});
const claudeRef = (sessionId: string, at: number, extra: Record<string, unknown> = {}) => ({
  sessionId,
  at,
  agent: 'claude',
  ...extra,
});

const SERVERS: Server[] = [
  { id: 's1', name: 'web', host: 'web.example', kind: 'ssh', startup: 'claude' },
  { id: 'loc', name: 'proj', host: '', kind: 'local', path: '/srv/proj', startup: 'claude' },
];

async function restore(saved: TabSnapshot[], settings: Settings, opts: { daemon?: string[] } = {}) {
  localStorage.setItem('corvella.tabs', JSON.stringify(saved));
  if (opts.daemon)
    fake.on('daemon_sessions', () =>
      opts.daemon?.map((id) => ({ id, cwd: '', ageSecs: 1, attached: false })),
    );
  const { store } = createMainStore();
  store.setState({ settings: { ...settings }, servers: SERVERS, localShellName: 'bash' });
  await store.getState().restoreTabs();
  return store;
}

const shape = (tabs: Tab[]) =>
  tabs.map((t) => ({
    title: t.title,
    panes: panesOf(t.layout).map((p) => {
      const out: Partial<Pane> = { id: p.id };
      for (const k of [
        'launchStartup',
        'launchOrigin',
        'resumeOffer',
        'startupOffer',
        'daemonSessionId',
        'autoResume',
      ] as const)
        if (p[k] !== undefined)
          (out as Record<string, unknown>)[k] =
            k === 'resumeOffer' ? (p[k] as { sessionId: string }).sessionId : p[k];
      return out;
    }),
  }));

describe('restore mode "restore"', () => {
  test('two saved tabs that show the same pane id restore only the first', async () => {
    const store = await restore(
      [tab('one', local('pane-3', { cwd: '/srv/a' })), tab('two', local('pane-3', { cwd: '/srv/b' }))],
      { startupMode: 'restore' },
    );
    expect(shape(store.getState().tabs)).toEqual([{ title: 'one', panes: [{ id: 'pane-3' }] }]);
    expect(newPaneId()).toBe('pane-4');
  });

  test('a split keeps its direction, ratio and pane ids; a pane of a deleted server drops out', async () => {
    const saved = tab('mix', {
      type: 'split',
      dir: 'col',
      ratio: 0.3,
      a: local('pane-1', { cwd: '/srv/a' }),
      b: {
        type: 'split',
        dir: 'row',
        ratio: 0.5,
        a: { type: 'pane', id: 'pane-2', kind: 'ssh', serverId: 'gone' },
        b: local('pane-5'),
      },
    });
    const store = await restore([saved], { startupMode: 'restore' });
    const [t] = store.getState().tabs;
    expect(t.layout).toMatchObject({ type: 'split', dir: 'col', ratio: 0.3 });
    expect(panesOf(t.layout).map((p) => p.id)).toEqual(['pane-1', 'pane-5']);
  });

  test.each<[string, string, string | undefined, string | undefined]>([
    ['pinned entry under "pinned"', 'pinned', 'claude --resume sess-01 --model opus', 'claude --model opus'],
    ['"off" offers the conversation instead', 'off', undefined, undefined],
  ])('a local Claude pane, %s', async (_name, autoResume, startup, origin) => {
    const saved = tab(
      'agent',
      local('pane-1', { cwd: '/srv/a', startup: 'claude --model opus', agent: claudeRef('sess-01', 5) }),
    );
    const store = await restore([saved], { startupMode: 'restore', autoResume, pinnedServers: ['local'] });
    const [pane] = panesOf(store.getState().tabs[0].layout);
    expect(pane.launchStartup).toBe(startup);
    expect(pane.launchOrigin).toBe(origin);
    expect(pane.resumeOffer?.sessionId).toBe(startup ? undefined : 'sess-01');
  });

  test('a conversation whose flags skip permission prompts is offered unless the bypass is on', async () => {
    const saved = tab(
      'agent',
      local('pane-1', {
        cwd: '/srv/a',
        startup: 'claude --dangerously-skip-permissions',
        agent: claudeRef('sess-01', 5),
      }),
    );
    const store = await restore([saved], {
      startupMode: 'restore',
      autoResume: 'all',
      autoResumeBypass: false,
    });
    const [pane] = panesOf(store.getState().tabs[0].layout);
    expect(pane.launchStartup).toBeUndefined();
    expect(pane.resumeOffer?.flags).toBe('--dangerously-skip-permissions');
    expect(pane.autoResume).toBeUndefined();
    expect(store.getState().resumeCard).toBe(true);
  });

  test('a conversation that is gone starts "claude --continue"; a home folder starts nothing', async () => {
    fake.on('agent_session_exists', () => false);
    const store = await restore(
      [
        tab('a', local('pane-1', { cwd: '/srv/a', startup: 'claude', agent: claudeRef('sess-01', 5) })),
        tab('b', local('pane-2', { cwd: '/home/ann', startup: 'claude' })),
      ],
      { startupMode: 'restore', autoResume: 'all' },
    );
    const [a, b] = store.getState().tabs.map((t) => panesOf(t.layout)[0]);
    expect(a.launchStartup).toBe('claude --continue');
    expect(b.launchStartup).toBeUndefined();
    expect(b.startupOffer).toEqual({ cwd: '/home/ann', cmd: 'claude' });
  });

  test('a saved background session that still runs keeps its pane and gets no start-up line', async () => {
    const saved = tab('bg', local('pane-4', { cwd: '/srv/a', startup: 'claude', daemonSessionId: 'd-9' }));
    const store = await restore([saved], { startupMode: 'restore', autoResume: 'all' }, { daemon: ['d-9'] });
    expect(shape(store.getState().tabs)).toEqual([
      {
        title: 'bg',
        panes: [{ id: 'pane-4', daemonSessionId: 'd-9', startupOffer: { cwd: '/srv/a', cmd: 'claude' } }],
      },
    ]);
  });

  test('three offers under "all" resume 1.5 s apart', async () => {
    vi.useFakeTimers({ now: 1000, toFake: ['Date'] });
    fake.on('agent_session_exists', () => true);
    const saved = [1, 2, 3].map((n) =>
      tab(`t${n}`, local(`pane-${n}`, { cwd: `/srv/${n}`, agent: claudeRef(`sess-0${n}`, n) })),
    );
    const store = await restore(saved, { startupMode: 'restore', autoResume: 'all' });
    const times = store.getState().tabs.map((t) => panesOf(t.layout)[0].autoResumeAt);
    expect(times).toEqual([1000, 2500, 4000]);
    expect(store.getState().resumeCard).toBe(false);
  });

  test('an SSH pane with a conversation gets the guarded remote line', async () => {
    const saved = tab('web', {
      type: 'pane',
      id: 'pane-2',
      kind: 'ssh',
      serverId: 's1',
      agent: claudeRef('sess-01', 5, { cwd: '/app' }),
    });
    const store = await restore([saved], { startupMode: 'restore' });
    const [pane] = panesOf(store.getState().tabs[0].layout);
    expect(pane.launchStartup).toMatch(
      /^if ! command -v claude .*; elif ls "\$HOME"\/\.claude\/projects\/\*\/sess-01\.jsonl .*; then cd '\/app' 2>\/dev\/null; claude --resume sess-01; else claude; fi$/,
    );
    expect(pane.launchOrigin).toBe('');
  });

  test('restoring again does nothing while a tab is open', async () => {
    const store = await restore([tab('one', local('pane-1', { cwd: '/srv/a' }))], { startupMode: 'restore' });
    await store.getState().restoreTabs();
    expect(store.getState().tabs).toHaveLength(1);
  });
});

describe('restore mode "pinned"', () => {
  test('with pins ["local", "s1"] a non-home unpinned local tab is not reused for "local"; a home one is', async () => {
    const saved = [
      tab('work', local('pane-1', { cwd: '/srv/work', pin: '' })),
      tab('home', local('pane-2', { cwd: '/home/ann', pin: 'local' }), { titleManual: true }),
      tab('web', { type: 'pane', id: 'pane-3', kind: 'ssh', serverId: 's1' }),
    ];
    const store = await restore(saved, { startupMode: 'pinned', pinnedServers: ['local', 's1'] });
    expect(store.getState().tabs.map((t) => [t.title, t.titleManual === true, t.activePaneId])).toEqual([
      ['home', true, 'pane-2'],
      ['web', false, 'pane-3'],
    ]);
  });

  test('a pinned local server without a conversation continues Claude under "pinned", not under "off"', async () => {
    const pinned = await restore([], { startupMode: 'pinned', pinnedServers: ['loc'], autoResume: 'pinned' });
    expect(shape(pinned.getState().tabs)).toEqual([
      {
        title: 'proj',
        panes: [{ id: 'pane-1', launchStartup: 'claude --continue', launchOrigin: 'claude' }],
      },
    ]);
    resetIdsForTests();
    delete window.__corvellaRestore;
    const off = await restore([], { startupMode: 'pinned', pinnedServers: ['loc'], autoResume: 'off' });
    expect(panesOf(off.getState().tabs[0].layout)[0].launchStartup).toBe('claude');
  });

  test('the newest conversation of a pinned local server resumes in its folder', async () => {
    const saved = [
      tab('old', local('pane-1', { serverId: 'loc', cwd: '/srv/proj', agent: claudeRef('sess-old', 1) })),
      tab(
        'new',
        local('pane-2', {
          serverId: 'loc',
          cwd: '/srv/proj/api',
          agent: claudeRef('sess-new', 9, { cwd: '/srv/proj/api' }),
        }),
      ),
    ];
    const store = await restore(saved, { startupMode: 'pinned', pinnedServers: ['loc'] });
    const tabs = store.getState().tabs;
    expect(tabs).toHaveLength(1);
    const [pane] = panesOf(tabs[0].layout);
    expect(pane.id).toBe('pane-1');
    expect(pane.launchStartup).toBe("cd '/srv/proj/api' && claude --resume sess-new");
  });

  test('linked tabs open first, their coordination lead turned into a link', async () => {
    const saved = [
      tab('lead', local('pane-1', { cwd: '/srv/a' })),
      tab('helper', local('pane-2', { cwd: '/srv/b' }), { coordLeadPaneId: 'pane-1' }),
      tab('other', local('pane-3', { cwd: '/srv/c' })),
    ];
    const store = await restore(saved, { startupMode: 'pinned', pinnedServers: [] });
    const tabs = store.getState().tabs;
    expect(tabs.map((t) => t.title)).toEqual(['lead', 'helper']);
    expect(tabs[1].link).toEqual({ leadPaneId: 'pane-1' });
    expect(tabs[1].coord).toBeUndefined();
    expect(panesOf(tabs[0].layout)[0].coordAllow).toBe(true);
    expect(panesOf(tabs[1].layout)[0].coordAllow).toBe(true);
  });
});

describe('mode "none" and the saved list', () => {
  test('"none" opens nothing; restoreSessions false means "none"', async () => {
    const saved = [tab('one', local('pane-1', { cwd: '/srv/a' }))];
    expect((await restore(saved, { startupMode: 'none' })).getState().tabs).toEqual([]);
    delete window.__corvellaRestore;
    expect((await restore(saved, { restoreSessions: false })).getState().tabs).toEqual([]);
  });

  test('malformed saved data restores nothing', async () => {
    localStorage.setItem('corvella.tabs', '{not json');
    const { store } = createMainStore();
    store.setState({ settings: { startupMode: 'restore' } });
    await store.getState().restoreTabs();
    expect(store.getState().tabs).toEqual([]);
  });

  test('the saved form of a tab leaves empty values out and keeps pin "" for an unpinned local pane', () => {
    const tabs: Tab[] = [
      {
        id: 't1',
        title: 'api',
        activePaneId: 'p1',
        layout: {
          type: 'pane',
          pane: {
            id: 'p1',
            kind: 'local',
            title: 'api',
            status: 'connected',
            launchCwd: '/srv/api',
            cwd: '/srv/api/x',
            launchStartup: 'claude --resume x1',
            launchOrigin: '',
          },
        },
      },
      {
        id: 'c',
        title: 'chief',
        chief: true,
        activePaneId: 'p2',
        layout: { type: 'pane', pane: { id: 'p2', kind: 'local', title: '', status: 'connected' } },
      },
    ];
    expect(snapshotList(tabs)).toEqual([
      { title: 'api', layout: { type: 'pane', id: 'p1', kind: 'local', cwd: '/srv/api/x', pin: '' } },
    ]);
  });
});
