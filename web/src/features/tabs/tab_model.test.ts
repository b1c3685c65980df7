import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { createMainStore } from '../../app/main_store';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { resetIdsForTests } from './ids';
import { layoutRects, removePane, setRatio, splitAt } from './layout';
import { isHomeFolder, localTabTitle, pinKeyOf } from './pane_rules';
import { publishTabOrder } from './tab_order';
import { loadMessages, translate } from '../../i18n/translate';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  resetIdsForTests();
  publishTabOrder([], []);
});
afterEach(() => fake.uninstall());

const leaf = (id: string, extra: Partial<Pane> = {}): Layout => ({
  type: 'pane',
  pane: { id, kind: 'local', title: id, status: 'connected', ...extra },
});
const ids = (layout: Layout) => panesOf(layout).map((p) => p.id);

function storeWith(tabs: Tab[], activeTabId: string | null = tabs[0]?.id ?? null) {
  const { store } = createMainStore();
  store.setState({
    tabs,
    activeTabId,
    servers: [{ id: 'web', name: 'web', host: 'web.example', kind: 'ssh' }],
  });
  return store;
}

describe('the split tree', () => {
  test('a split of a split: removing the inner b leaves the inner a in its place', () => {
    const inner: Layout = { type: 'split', id: 's2', dir: 'col', ratio: 0.5, a: leaf('p2'), b: leaf('p3') };
    const outer: Layout = { type: 'split', id: 's1', dir: 'row', ratio: 0.5, a: leaf('p1'), b: inner };
    const after = removePane(outer, 'p3') as Layout;
    expect(after).toEqual({ ...outer, b: inner.a });
    expect(after.type === 'split' && after.a).toBe(outer.a);
    expect(removePane(leaf('p1'), 'p1')).toBeNull();
  });

  test('splitting keeps the old leaf as a, by identity', () => {
    const root = leaf('p1');
    const split = splitAt(
      root,
      'p1',
      { id: 'p2', kind: 'local', title: '', status: 'connecting' },
      'row',
      's1',
    );
    expect(split.type === 'split' && split.a).toBe(root);
    expect(ids(split)).toEqual(['p1', 'p2']);
  });

  test.each([
    [0.02, 0.1],
    [0.95, 0.9],
    [0.4, 0.4],
  ])('a stored ratio of %s becomes %s', (ratio, stored) => {
    const tree: Layout = { type: 'split', id: 's1', dir: 'row', ratio: 0.5, a: leaf('a'), b: leaf('b') };
    expect((setRatio(tree, 's1', ratio) as { ratio: number }).ratio).toBe(stored);
  });

  test('a ratio of 0.02 is drawn as 0.05 with a gap either side of the line', () => {
    const tree: Layout = { type: 'split', id: 's1', dir: 'row', ratio: 0.02, a: leaf('a'), b: leaf('b') };
    const { panes, dividers } = layoutRects(tree);
    expect(dividers[0].line.x).toBeCloseTo(5);
    expect(panes[0].rect.w).toBeCloseTo(5 - 0.35);
    expect(panes[1].rect.x).toBeCloseTo(5.35);
    expect(panes[1].rect.w).toBeCloseTo(95 - 0.35);
  });
});

describe('pane facts', () => {
  test.each([
    ['/root', true],
    ['/home/ann/', true],
    ['/home/ann/src', false],
    ['C:\\Users\\Ann', true],
    ['c:/users/ann/', true],
    ['~', true],
    ['/srv', false],
  ])('%s is a home folder: %s', (path, home) => {
    expect(isHomeFolder(path)).toBe(home);
  });

  test.each([
    [undefined, 'bash', 'bash'],
    [undefined, '"C:\\Program Files\\PowerShell\\7\\pwsh.exe" -NoLogo', 'pwsh'],
    [undefined, 'powershell.exe', 'PowerShell'],
    [undefined, 'C:\\Git\\git-bash.exe', 'bash'],
    ['wsl -d Ubuntu-22.04', 'bash', 'Ubuntu-22.04'],
    ['wsl.exe', '', 'WSL'],
    [undefined, 'wsl --distribution Debian', 'Debian'],
    [undefined, '', 'Shell'],
  ])('start-up %j with shell %j titles a local tab %j', (startup, shell, title) => {
    expect(localTabTitle(startup, shell)).toBe(title);
  });

  test.each<[Partial<Pane>, string | null]>([
    [{ kind: 'local' }, 'local'],
    [{ kind: 'local', launchCwd: '/home/ann' }, 'local'],
    [{ kind: 'local', launchCwd: '/srv/app' }, null],
    [{ kind: 'local', launchCwd: '/srv/app', pinKey: 'local' }, 'local'],
    [{ kind: 'ssh', serverId: 'web' }, 'web'],
    [{ kind: 'ssh', serverId: 'gone' }, null],
    [{ kind: 'local', pinKey: 'web', launchCwd: '/srv' }, 'web'],
  ])('pane %j has the pin key %j', (fields, key) => {
    const pane = { id: 'p', title: '', status: 'connected', ...fields } as Pane;
    expect(pinKeyOf(pane, [{ id: 'web', name: 'web', host: 'h' }])).toBe(key);
  });
});

describe('opening, splitting and closing', () => {
  test('SSH tabs to the same server get unique titles, and a freed number is given again', () => {
    const store = storeWith([]);
    const server = store.getState().servers[0];
    const open = () => store.getState().openSshTab(server, null);
    const [a, b] = [open(), open()];
    open();
    const titles = () => store.getState().tabs.map((t) => t.title);
    expect(titles()).toEqual(['web', 'web · 2', 'web · 3']);
    store.getState().closeTab(b);
    open();
    expect(titles()).toEqual(['web', 'web · 3', 'web · 2']);
    expect(a).toBe('tab-1');
  });

  test('splitting makes a connecting pane in the same folder, active, without start-up command', () => {
    const store = storeWith([
      {
        id: 't1',
        title: 'api',
        activePaneId: 'p1',
        layout: leaf('p1', { cwd: '/srv/api', launchStartup: 'claude', admin: true, pinKey: 'local' }),
      },
    ]);
    store.getState().splitActive('row');
    const tab = store.getState().tabs[0];
    const [, fresh] = panesOf(tab.layout);
    expect(fresh).toEqual({
      id: 'pane-1',
      kind: 'local',
      title: 'p1',
      status: 'connecting',
      launchCwd: '/srv/api',
    });
    expect(tab.activePaneId).toBe('pane-1');
    expect(fake.callsOf('telemetry_count')).toContainEqual({ name: 'split' });
  });

  test('closing the active pane activates the first pane; closing the last closes the tab into the history', async () => {
    const split: Layout = {
      type: 'split',
      id: 's1',
      dir: 'row',
      ratio: 0.5,
      a: leaf('p1', { sessionId: 's-1' }),
      b: leaf('p2', { sessionId: 's-2' }),
    };
    const store = storeWith([{ id: 't1', title: 'x', activePaneId: 'p2', layout: split }]);
    store.getState().closePane('t1', 'p2');
    expect(store.getState().tabs[0].activePaneId).toBe('p1');
    store.getState().closePane('t1', 'p1');
    await settle();
    expect(store.getState().tabs).toEqual([]);
    expect(store.getState().activeTabId).toBeNull();
    expect(store.getState().closedTabs.map((e) => e.title)).toEqual(['x']);
    expect(fake.callsOf('ssh_disconnect')).toEqual([{ sessionId: 's-2' }, { sessionId: 's-1' }]);
  });

  test('eleven closed tabs leave ten; a coordination helper never enters the history', () => {
    const tabs: Tab[] = Array.from({ length: 12 }, (_, i) => ({
      id: `t${i}`,
      title: `T${i}`,
      activePaneId: `p${i}`,
      layout: leaf(`p${i}`),
      ...(i === 11 ? { coord: { leadPaneId: 'p0' } } : {}),
    }));
    const store = storeWith(tabs);
    for (let i = 11; i >= 1; i--) store.getState().closeTab(`t${i}`);
    expect(store.getState().closedTabs.map((e) => e.title)).toEqual([
      'T1',
      'T2',
      'T3',
      'T4',
      'T5',
      'T6',
      'T7',
      'T8',
      'T9',
      'T10',
    ]);
  });

  test('closeOthers keeps a chief tab; closeAllTabs leaves only chief tabs and no active tab', () => {
    const chief: Tab = { id: 'c', title: 'chief', chief: true, activePaneId: 'pc', layout: leaf('pc') };
    const store = storeWith(
      [
        chief,
        ...['a', 'b', 'c2'].map((id) => ({ id, title: id, activePaneId: `p${id}`, layout: leaf(`p${id}`) })),
      ],
      'a',
    );
    store.getState().closeOthers('b');
    expect(store.getState().tabs.map((t) => t.id)).toEqual(['c', 'b']);
    expect(store.getState().activeTabId).toBe('b');
    store.getState().closeAllTabs();
    expect(store.getState().tabs.map((t) => t.id)).toEqual(['c']);
    expect(store.getState().activeTabId).toBeNull();
  });

  test('reopening a closed tab brings its pane id back without the background session', async () => {
    const store = storeWith([
      {
        id: 't1',
        title: 'api',
        activePaneId: 'pane-7',
        layout: leaf('pane-7', { daemonSessionId: 'd-1', cwd: '/srv' }),
      },
    ]);
    store.getState().closeTab('t1');
    await store.getState().reopenClosedTab();
    const [tab] = store.getState().tabs;
    const [pane] = panesOf(tab.layout);
    expect(pane).toMatchObject({ id: 'pane-7', launchCwd: '/srv', status: 'connecting' });
    expect(pane.daemonSessionId).toBeUndefined();
    expect(store.getState().activeTabId).toBe(tab.id);
    expect(store.getState().closedTabs).toEqual([]);
  });
});

describe('setPane', () => {
  const one = () =>
    storeWith([
      { id: 't1', title: 'x', activePaneId: 'p1', layout: leaf('p1', { sessionId: 's-1', rows: 24 }) },
    ]);

  test('an unchanged patch changes nothing and calls nothing; rows alone send no coord_update', async () => {
    const store = one();
    const before = store.getState().tabs;
    store.getState().setPane('t1', 'p1', { rows: 24 });
    expect(store.getState().tabs).toBe(before);
    store.getState().setPane('t1', 'p1', { rows: 30 });
    await settle();
    expect(store.getState().tabs).not.toBe(before);
    expect(fake.callsOf('coord_update')).toEqual([]);
  });

  test('the same agent state twice stamps the time once', () => {
    const store = one();
    store.getState().setPane('t1', 'p1', { agentState: 'working' });
    const at = panesOf(store.getState().tabs[0].layout)[0].agentStateAt;
    expect(typeof at).toBe('number');
    store.getState().setPane('t1', 'p1', { agentState: 'working' });
    expect(panesOf(store.getState().tabs[0].layout)[0].agentStateAt).toBe(at);
  });

  test('a new session forgets the old one once and mirrors the pane', async () => {
    fake.on('coord_update', () => true);
    const store = one();
    store.getState().setPane('t1', 'p1', { sessionId: 's-2' });
    await settle();
    await settle();
    expect(fake.callsOf('coord_forget')).toEqual([{ sessionId: 's-1' }]);
    expect(fake.callsOf('coord_update')).toEqual([
      expect.objectContaining({
        sessionId: 's-2',
        name: 'x',
        agentState: 'idle',
        kind: 'local',
        lead: null,
      }),
    ]);
    expect(panesOf(store.getState().tabs[0].layout)[0].coordActive).toBe(true);
  });

  test('one update per pane at a time: changes meanwhile go out once, as the pane is after the answer', async () => {
    const answers: Array<(active: boolean) => void> = [];
    fake.on('coord_update', () => new Promise<boolean>((resolve) => answers.push(resolve)));
    const store = one();
    store.getState().setPane('t1', 'p1', { cwd: '/' });
    store.getState().setPane('t1', 'p1', { cwd: '/a' });
    store.getState().setPane('t1', 'p1', { cwd: '/a/b', agentState: 'working' });
    await settle();
    expect(fake.callsOf('coord_update').map((c) => c.cwd)).toEqual(['/']);
    answers[0](false);
    await settle();
    await settle();
    expect(fake.callsOf('coord_update').map((c) => [c.cwd, c.agentState])).toEqual([
      ['/', 'idle'],
      ['/a/b', 'working'],
    ]);
    answers[1](true);
    await settle();
    await settle();
    expect(fake.callsOf('coord_update')).toHaveLength(2);
    expect(panesOf(store.getState().tabs[0].layout)[0].coordActive).toBe(true);
  });
});

describe('what the coordination registry hears', () => {
  const shells = () =>
    storeWith(
      ['home', 'work', 'work2'].map((id, i) => ({
        id,
        title: 'bash',
        activePaneId: `p${i}`,
        layout: leaf(`p${i}`, { title: 'bash', sessionId: `s${i}`, launchCwd: '/u', cwd: `/u/${id}` }),
      })),
    );
  const heard = () => fake.callsOf('coord_update').map((c) => [c.sessionId, c.name, c.cwd]);

  test('the names the strip shows and the live folders, equal names told apart; a rename is heard', async () => {
    fake.on('coord_update', () => true);
    const store = shells();
    store.getState().renameTab('home', 'home');
    store.getState().renameTab('work', 'work');
    store.getState().renameTab('work2', 'work');
    for (const [tabId, paneId] of [
      ['home', 'p0'],
      ['work', 'p1'],
      ['work2', 'p2'],
    ])
      store.getState().mirrorPaneToCoord(tabId, paneId);
    await settle();
    expect(heard()).toEqual([
      ['s0', 'home', '/u/home'],
      ['s1', 'work', '/u/work'],
      ['s2', 'work · 2', '/u/work2'],
    ]);
    store.getState().renameTab('work', 'api');
    store.getState().syncCoordNames();
    await settle();
    await settle();
    expect(heard().slice(3)).toEqual(
      expect.arrayContaining([
        ['s1', 'api', '/u/work'],
        ['s2', 'work', '/u/work2'],
      ]),
    );
    expect(heard()).toHaveLength(5);
  });
});

describe('cycling and attention', () => {
  const three = () =>
    storeWith(
      ['A', 'B', 'C'].map((id) => ({ id, title: id, activePaneId: `p${id}`, layout: leaf(`p${id}`) })),
      'B',
    );

  test('nextTab follows the published visual order: [C, A, B] with B active goes to C', () => {
    const store = three();
    publishTabOrder(['C', 'A', 'B'], ['C', 'A', 'B']);
    store.getState().nextTab();
    expect(store.getState().activeTabId).toBe('C');
    store.getState().prevTab();
    expect(store.getState().activeTabId).toBe('B');
  });

  test('gotoTab(3) with two numbered tabs does nothing', () => {
    const store = three();
    publishTabOrder(['A', 'B'], ['A', 'B']);
    store.getState().gotoTab(3);
    expect(store.getState().activeTabId).toBe('B');
    store.getState().gotoTab(1);
    expect(store.getState().activeTabId).toBe('A');
  });

  test('gotoWaitingPane prefers waiting panes and cycles them oldest first', () => {
    const pane = (id: string, agentState: Pane['agentState'], at: number) =>
      leaf(id, { agentState, agentStateAt: at });
    const store = storeWith(
      [
        { id: 'a', title: 'a', activePaneId: 'pa', layout: pane('pa', 'stalled', 1) },
        { id: 'b', title: 'b', activePaneId: 'pb', layout: pane('pb', 'waiting', 30) },
        { id: 'c', title: 'c', activePaneId: 'pc', layout: pane('pc', 'waiting', 20) },
      ],
      'a',
    );
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      store.getState().gotoWaitingPane();
      seen.push(store.getState().activeTabId as string);
    }
    expect(seen).toEqual(['c', 'b', 'c']);
  });

  test('gotoWaitingPane with no agent waiting says so in the window language and moves nothing', async () => {
    const said = new Set<string>();
    for (const locale of ['en', 'ko', 'ja', 'zh'] as const) {
      await loadMessages(locale);
      const store = storeWith([
        { id: 'a', title: 'a', activePaneId: 'pa', layout: leaf('pa', { agentState: 'working' }) },
        { id: 'b', title: 'b', activePaneId: 'pb', layout: leaf('pb', { agentState: 'waiting', status: 'closed' }) },
      ]);
      store.setState({ locale });
      store.getState().gotoWaitingPane();
      expect(store.getState().activeTabId).toBe('a');
      expect(store.getState().toastMsg).toBe(translate(locale, 'palette.noneWaiting'));
      expect(store.getState().toastMsg).not.toBe('palette.noneWaiting');
      said.add(store.getState().toastMsg as string);
    }
    expect(said.size).toBe(4);
  });

  test('autoNameTab leaves two-pane tabs, named tabs and tabs still named after their server', () => {
    const split: Layout = { type: 'split', id: 's', dir: 'row', ratio: 0.5, a: leaf('p1'), b: leaf('p2') };
    const store = storeWith([
      { id: 'two', title: 'x', activePaneId: 'p1', layout: split },
      { id: 'named', title: 'mine', titleManual: true, activePaneId: 'p3', layout: leaf('p3') },
      { id: 'srv', title: 'web', activePaneId: 'p4', layout: leaf('p4', { serverId: 'web', kind: 'ssh' }) },
      { id: 'free', title: 'bash', activePaneId: 'p5', layout: leaf('p5') },
    ]);
    for (const id of ['two', 'named', 'srv', 'free']) store.getState().autoNameTab(id, '  api  ');
    expect(store.getState().tabs.map((t) => t.title)).toEqual(['x', 'mine', 'web', 'api']);
  });
});
