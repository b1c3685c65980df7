import { afterEach, describe, expect, it } from 'vitest';
import { bytesOf, textOf } from '../../api/exact';
import type { Server, WorktreePrepResult } from '../../api/records';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { remember_setup_accepted } from '../worktree/worktree_lines';
import { agent_command_line, for_reader, handle_spawn, readSpawnEvent, type SpawnDeps } from './coord_spawn';

const prep = (over: Partial<WorktreePrepResult> = {}): WorktreePrepResult => ({
  ok: true,
  top: '/w/shop',
  hasIncludeFile: true,
  includes: [
    { path: '.env', kb: 1, tooBig: false },
    { path: 'big.bin', kb: 99999, tooBig: true },
  ],
  truncated: false,
  setup: ['npm ci'],
  setupError: '',
  ...over,
});

const servers: Server[] = [
  { id: 's1', name: 'box', host: 'h', kind: 'ssh' } as unknown as Server,
  { id: 'l1', name: 'here', host: '', kind: 'local' } as unknown as Server,
];

function harness(over: Partial<SpawnDeps> = {}) {
  const opened: { how: string; title: string; options: Record<string, unknown> }[] = [];
  const answered: [string, string][] = [];
  const warned: string[] = [];
  const toasts: string[] = [];
  const counted: string[] = [];
  const tabs: Tab[] = [];
  const listeners = new Set<() => void>();
  const deps: SpawnDeps = {
    tabs: () => tabs,
    servers: () => servers,
    settings: () => ({}),
    localShell: () => 'bash',
    windows: false,
    worktreePrep: async () => prep(),
    worktreeCreate: async () => ({ copied: 1, failed: [] }),
    openSshTab: (server, options) => {
      opened.push({ how: `ssh:${server.id}`, title: String(options.title), options });
      return 't-ssh';
    },
    openLocalTab: (title, options) => {
      opened.push({ how: 'local', title, options });
      const id = `t${tabs.length}`;
      const pane = { id: `p${tabs.length}`, kind: 'local', title, status: 'connecting' } as Pane;
      tabs.push({ id, title, activePaneId: pane.id, layout: { type: 'pane', pane } });
      return id;
    },
    spawned: (reqId, sessionId) => answered.push([reqId, sessionId]),
    toast: (text) => toasts.push(text),
    warn: (text) => warned.push(text),
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    noteNewHelper: (lead) => counted.push(lead),
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    ...over,
  };
  const event = (p: Record<string, unknown>) =>
    readSpawnEvent({
      reqId: 'r1',
      from: '',
      agent: 'claude',
      cwd: '/w/shop',
      branch: '',
      remote: '',
      task: '',
      name: '',
      admin: false,
      ...p,
    })!;
  const changed = () => listeners.forEach((l) => l());
  return { deps, opened, answered, warned, toasts, counted, tabs, event, changed };
}

const initial = useStore.getState();
afterEach(() => useStore.setState(initial, true));

describe('spawn requests', () => {
  it.each([
    ['claude', "it's done", 'posix', `claude 'it'\\''s done'`],
    ['gemini', 'go', 'posix', `gemini -i go`],
    ['opencode', 'go now', 'powershell', `opencode --prompt 'go now'`],
    ['claude', 'don\u2019t', 'powershell', `claude 'don\u2019\u2019t'`],
    ['', '', 'posix', 'claude'],
    ['codex', 'a b', 'cmd', `codex "a b"`],
    ['codex', 'say "hi"', 'cmd', null],
    ['claude', "it's \\ done", 'fish', `claude 'it\\'s \\\\ done'`],
    ['claude', 'one\ntwo\r\nthree', 'posix', `claude 'one two three'`],
    ['claude', 'bell\u0007', 'posix', null],
    ['claude', '--dangerously-skip-permissions', 'posix', `claude ' --dangerously-skip-permissions'`],
    ['gemini', '-x', 'posix', `gemini -i ' -x'`],
  ] as const)('starts %j with task %j for %s', (agent, task, kind, line) => {
    expect(agent_command_line(agent, task, kind)).toBe(line);
  });

  it.each([
    ['an agent it does not know', { agent: 'rm -rf ~;' }, 'coord.spawnUnknownAgent {"agent":"rm -rf ~;"}'],
    ['a task with an escape', { task: 'go\u001b[31m' }, 'coord.spawnControl'],
    ['a folder with a line break', { cwd: '/w/a\nb' }, 'coord.spawnControl'],
    ['a branch with a tab', { branch: 'x\ty' }, 'coord.spawnControl'],
  ])('refuses %s with a warning and opens nothing', async (_, fields, warning) => {
    const h = harness();
    expect(await handle_spawn(h.event(fields), h.deps)).toBeNull();
    expect(h.opened).toEqual([]);
    expect(h.warned).toEqual([warning]);
  });

  it('quotes the folder and the task its own way in a fish pane', async () => {
    const h = harness({ localShell: () => '/usr/bin/fish' });
    await handle_spawn(h.event({ cwd: "/w/it's", task: 'a\nb' }), h.deps);
    expect(h.opened[0].options.startup).toBe(`cd '/w/it\\'s' && claude 'a b'`);
  });

  it('counts a helper under its lead and names the lead in the toast', async () => {
    const h = harness();
    const leadPane = {
      id: 'lp',
      kind: 'local',
      title: 'lead',
      status: 'connected',
      sessionId: 'sid-lead',
    } as Pane;
    h.tabs.push({
      id: 'lead-tab',
      title: 'Lead',
      activePaneId: 'lp',
      layout: { type: 'pane', pane: leadPane },
    });
    await handle_spawn(h.event({ from: 'sid-lead', name: 'api' }), h.deps);
    expect(h.counted).toEqual(['lead-tab']);
    expect(h.opened[0].options.coord).toEqual({ leadPaneId: 'lp' });
    expect(h.toasts).toEqual(['coord.helperOpenedUnder {"name":"api","lead":"Lead"}']);
    await handle_spawn(h.event({ from: 'nobody', name: 'api' }), h.deps);
    expect(h.counted).toEqual(['lead-tab']);
    expect(h.toasts[1]).toBe('coord.helperOpened {"name":"api-2"}');
  });

  it('hands a fish shell the POSIX line as one sh word', () => {
    expect(for_reader(`cd '/a b' && echo it\\'s`, 'fish')).toBe(`sh -c 'cd \\'/a b\\' && echo it\\\\\\'s'`);
    expect(for_reader('x', 'posix')).toBe('x');
  });

  it('makes the worktree in the tab and prints setup the user never accepted', async () => {
    const h = harness();
    await handle_spawn(h.event({ branch: 'fix-1', task: 'go' }), h.deps);
    const [tab] = h.opened;
    expect(tab.how).toBe('local');
    expect(tab.title).toBe('fix-1');
    expect(tab.options.cwd).toBe('/w/shop');
    const line = String(tab.options.startup);
    expect(line).toContain(`git -C '/w/shop' worktree add -b 'fix-1' '/w/shop-worktrees/fix-1'`);
    expect(line).toContain(`'./.env'`);
    expect(line).not.toContain('big.bin');
    expect(line).toContain(`echo '[corvella] setup not run: npm ci' && claude go`);
    expect(line).not.toContain('{ npm ci');
  });

  it('runs setup the user accepted for that repository in the dialog', async () => {
    remember_setup_accepted('/w/shop', ['npm ci']);
    const h = harness();
    await handle_spawn(h.event({ branch: 'fix-2' }), h.deps);
    expect(String(h.opened[0].options.startup)).toContain('{ npm ci || echo');
  });

  it('makes the worktree with nothing copied when the preparation never answers', async () => {
    const h = harness({ worktreePrep: () => new Promise(() => {}), prepWaitMs: 1 });
    await handle_spawn(h.event({ branch: 'fix-3' }), h.deps);
    const line = String(h.opened[0].options.startup);
    expect(line).toContain('worktree add');
    expect(line).not.toContain('tar');
  });

  it('honours the two settings', async () => {
    const h = harness({ settings: () => ({ worktreeCopyIncludes: false, worktreeRunSetup: false }) });
    await handle_spawn(h.event({ branch: 'fix-4' }), h.deps);
    const line = String(h.opened[0].options.startup);
    expect(line).not.toContain('tar');
    expect(line).not.toContain('npm ci');
  });

  it.each([
    [
      'made',
      async () => ({ copied: 2, failed: ['x: denied'] }),
      '/w/shop-worktrees/fix-5',
      ['worktree ready', 'not copied: x: denied', 'claude'],
    ],
    [
      'refused',
      async () => Promise.reject(new Error('branch taken')),
      '/w/shop',
      ['could not make the worktree: branch taken'],
    ],
  ])('on a native Windows shell the backend makes it (%s)', async (_, worktreeCreate, cwd, parts) => {
    const h = harness({ windows: true, localShell: () => 'cmd.exe', worktreeCreate });
    await handle_spawn(h.event({ branch: 'fix-5' }), h.deps);
    const { options } = h.opened[0];
    expect(options.cwd).toBe(cwd);
    for (const part of parts) expect(String(options.startup)).toContain(part);
    if (cwd === '/w/shop') expect(String(options.startup)).not.toMatch(/&\s*claude$/);
  });

  it('starts in the folder without a branch and opens SSH tabs on named servers', async () => {
    const h = harness();
    await handle_spawn(h.event({ cwd: "/it's" }), h.deps);
    expect(h.opened[0].options.startup).toBe(`cd '/it'\\''s' && claude`);
    await handle_spawn(
      h.event({ remote: 'box', cwd: '/srv', name: 'claude A', fanout: { id: 'f', letter: 'A' } }),
      h.deps,
    );
    expect(h.opened[1]).toMatchObject({ how: 'ssh:s1', title: 'claude A' });
    expect(h.opened[1].options.fanout).toEqual({ id: 'f', letter: 'A' });
    await handle_spawn(h.event({ remote: 'l1' }), h.deps);
    expect(h.opened[2].options.serverId).toBe('l1');
  });

  // "/w/caf\xe9" as the page holds it: U+FFFD where the Latin-1 byte was, and the bytes.
  const SHOWN = '/w/caf\uFFFD';
  const BYTES = btoa('/w/caf\xe9');
  const leadIn = (serverId: string, fields: Partial<Pane>) =>
    ({
      id: 'lead-tab',
      title: 'lead',
      activePaneId: 'lp',
      layout: {
        type: 'pane',
        pane: {
          id: 'lp',
          kind: serverId === 's1' ? 'ssh' : 'local',
          title: 'lead',
          status: 'ready',
          sessionId: 'L',
          serverId,
          ...fields,
        },
      },
    }) as Tab;
  const FOLDER_SOURCES: Array<[string, Partial<Pane>, Record<string, unknown>]> = [
    ['the request names it', {}, { cwd: SHOWN, cwdBytes: BYTES }],
    ['the lead started there', { launchCwd: SHOWN, launchCwdBytes: BYTES }, {}],
    ['the lead reports it', { launchCwd: SHOWN, launchCwdBytes: BYTES, cwd: SHOWN }, {}],
  ];
  it.each(
    ['s1', 'l1'].flatMap((serverId) =>
      FOLDER_SOURCES.map(([how, lead, event]) => [serverId, how, lead, event] as const),
    ),
  )('on %s a helper opens in a folder whose name is not UTF-8 when %s', async (serverId, _, lead, fields) => {
    const h = harness();
    h.tabs.push(leadIn(serverId, lead));
    await handle_spawn(h.event({ from: 'L', cwd: '', task: 'go', ...fields }), h.deps);
    const cwd = h.opened[0].options.cwd as Parameters<typeof textOf>[0];
    expect([textOf(cwd), bytesOf(cwd)]).toEqual([SHOWN, BYTES]);
    // The shown text names no folder: typed, its cd would keep the agent from starting.
    expect(h.opened[0].options.startup).toBe(`claude go`);
  });

  it.each([
    ['a named helper keeps its name', { name: 'helperX' }, 'helperX'],
    ['a named helper on a server keeps its name', { name: 'helperX', remote: 'box' }, 'helperX'],
    ['an unnamed helper takes its folder', {}, 'beta'],
  ])('%s when its agent reports a folder', async (_, fields, shown) => {
    const store = useStore.getState();
    const h = harness({
      tabs: () => useStore.getState().tabs,
      servers: () => servers,
      openLocalTab: (title, options) => store.openLocalTab(title, options),
      openSshTab: (server, options) => store.openSshTab(server, null, options),
    });
    const tabId = await handle_spawn(h.event({ cwd: '/w/beta', ...fields }), h.deps);
    useStore.getState().autoNameTab(tabId!, 'beta');
    expect(useStore.getState().tabs.find((t) => t.id === tabId)?.title).toBe(shown);
  });

  it('gives a free title and answers once the pane has a session', async () => {
    const h = harness();
    await handle_spawn(h.event({ name: 'helper' }), h.deps);
    await handle_spawn(h.event({ reqId: 'r2', name: 'helper' }), h.deps);
    expect(h.opened.map((o) => o.title)).toEqual(['helper', 'helper-2']);
    expect(h.answered).toEqual([]);
    (h.tabs[1].layout as { pane: Pane }).pane.sessionId = 'sid-2';
    h.changed();
    h.changed();
    expect(h.answered).toEqual([['r2', 'sid-2']]);
  });
});
