import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import type { ChiefConfig, Server } from '../../api/records';
import { useStore } from '../../app/main_store';
import { panesOf, type AgentState, type Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { chiefFirstBrief, chiefGuide, chiefServerStartup } from './chief_guide';
import { watchChiefToasts } from './chief_layer';
import {
  chiefTiming,
  isChiefKey,
  loadChief,
  prunedMarks,
  restartChief,
  saveChiefConfig,
  sendToChief,
  startChief,
  stopChiefWork,
  switchChiefOff,
  toggleChiefBoard,
  watchChiefPane,
} from './chief_logic';
import {
  agoText,
  chiefPaneStatus,
  chiefTabTree,
  handedOutTabs,
  setupChoices,
  workingTabs,
} from './chief_model';
import { matchProject, openProjectReply } from './chief_requests';
import {
  BOARD_KEY,
  MARKS_KEY,
  chiefStore,
  normaliseCols,
  readBoardSettings,
  readMarks,
  reloadChiefStore,
  sideWidth,
  type ChiefMark,
} from './chief_store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const config = (extra: Partial<ChiefConfig> = {}): ChiefConfig => ({
  on: true,
  place: 'local',
  serverId: '',
  tmux: true,
  trust: false,
  ...extra,
});
const server = (id: string, extra: Partial<Server> = {}): Server => ({
  id,
  name: id,
  host: `${id}.example`,
  kind: 'ssh',
  ...extra,
});

let fake: FakeBackend;
const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  reloadChiefStore();
  fake = installFakeBackend({
    commands: {
      coord_set_chief: () => null,
      coord_set_chief_trust: () => null,
      chief_set: () => null,
      ssh_send: () => null,
    },
  });
  useStore.setState({ settings: { coordEnabled: true } as never, updateSettings: vi.fn() } as never);
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
});

describe('board settings', () => {
  test.each([
    [48, 28, [48, 28]],
    [5, 5, [14, 14]],
    [90, 50, [72, 14]],
    [50, 50, [50, 36]],
    [30.4, 60.6, [30, 56]],
  ])('columns %d and %d normalise to %j', (talk, work, want) => {
    expect(normaliseCols(talk, work)).toEqual(want);
  });

  test.each([
    [200, 1000, 320],
    [900, 1000, 700],
    [900, 400, 360],
    [500.4, 2000, 500],
  ])('a side board dragged to %d in a %d window is %d wide', (width, win, want) => {
    expect(sideWidth(width, win)).toBe(want);
  });

  const defaults = {
    open: false,
    pct: 45,
    hidden: false,
    cols: [48, 28],
    history: [],
    dock: 'top',
    sideW: 560,
  };
  test.each([
    ['nothing stored', undefined, {}],
    ['a list', [1, 2], {}],
    ['true only when true', { open: 'true', hidden: 1 }, {}],
    ['pct clamped high', { pct: 95 }, { pct: 80 }],
    ['pct clamped low and rounded', { pct: 10.2 }, { pct: 20 }],
    ['pct rounded', { pct: 33.6 }, { pct: 34 }],
    ['cols of three', { cols: [40, 30, 30] }, {}],
    ['cols normalised', { cols: [80, 30] }, { cols: [72, 14] }],
    ['dock right', { dock: 'right', sideW: 700 }, { dock: 'right', sideW: 700 }],
    ['dock other', { dock: 'left', sideW: '700' }, {}],
  ])('%s', (_, stored, want) => {
    expect(readBoardSettings(stored)).toEqual({ ...defaults, ...want });
  });

  test('history keeps only texts and the last 30', () => {
    const stored = { history: [...Array.from({ length: 40 }, (_, i) => `r${i}`), 7, null] };
    const { history } = readBoardSettings(stored);
    expect(history).toHaveLength(30);
    expect(history[0]).toBe('r10');
    expect(history.at(-1)).toBe('r39');
  });

  test('every change of the look is written whole and read back at the next start', () => {
    chiefStore.setState({ boardOpen: true, dock: 'right', history: ['a'] });
    expect(JSON.parse(localStorage.getItem(BOARD_KEY) as string)).toEqual({
      open: true,
      pct: 45,
      hidden: false,
      cols: [48, 28],
      history: ['a'],
      dock: 'right',
      sideW: 560,
    });
    reloadChiefStore();
    expect(chiefStore.getState()).toMatchObject({ boardOpen: true, dock: 'right', history: ['a'] });
  });

  test('marks a day old or older are dropped at load, and malformed ones', () => {
    const now = 100_000_000;
    localStorage.setItem(
      MARKS_KEY,
      JSON.stringify({
        fresh: { at: now - 1000, text: 'fix it', started: true },
        old: { at: now - 86_400_000, text: 'old' },
        bad: { text: 'no time' },
      }),
    );
    reloadChiefStore(now);
    expect(chiefStore.getState().assigned).toEqual({
      fresh: { at: now - 1000, text: 'fix it', started: true },
    });
    expect(readMarks('not json at all', now)).toEqual({});
  });
});

describe('mark upkeep', () => {
  const mark = (extra: Partial<ChiefMark> = {}): ChiefMark => ({ at: 1, text: 't', ...extra });
  const states = (entries: Array<[string, AgentState]>) => new Map(entries);
  const keep = chiefTiming.doneKeepMs;
  test.each<[string, ChiefMark, Map<string, AgentState>, number, ChiefMark | null | 'same']>([
    ['idle and never busy: kept as it is', mark(), states([['s', 'idle']]), 10, 'same'],
    ['working: started', mark(), states([['s', 'working']]), 10, mark({ started: true })],
    ['stalled counts as busy', mark(), states([['s', 'stalled']]), 10, mark({ started: true })],
    [
      'started, then idle: finished now',
      mark({ started: true }),
      states([['s', 'idle']]),
      50,
      mark({ started: true, doneAt: 50 }),
    ],
    [
      'started, then done: finished now',
      mark({ started: true }),
      states([['s', 'done']]),
      50,
      mark({ started: true, doneAt: 50 }),
    ],
    [
      'busy again: no longer finished',
      mark({ started: true, doneAt: 5 }),
      states([['s', 'waiting']]),
      50,
      mark({ started: true }),
    ],
    [
      'finished 3 minutes ago: still kept',
      mark({ started: true, doneAt: 0 }),
      states([['s', 'idle']]),
      keep,
      'same',
    ],
    [
      'finished longer ago: dropped',
      mark({ started: true, doneAt: 0 }),
      states([['s', 'idle']]),
      keep + 1,
      null,
    ],
    ['its pane closed while others exist: dropped', mark(), states([['other', 'idle']]), 10, null],
    ['no panes at all: kept', mark(), states([]), 10, 'same'],
  ])('%s', (_, before, map, now, want) => {
    const next = prunedMarks({ s: before }, map, now);
    if (want === 'same') expect(next).toBeNull();
    else expect(next).toEqual(want === null ? {} : { s: want });
  });
});

describe('pane status', () => {
  test.each([
    [undefined, 'chief.stOff', 'off'],
    [{ status: 'connecting' }, 'chief.stConnecting', 'off'],
    [{ status: 'closed', agentState: 'working' }, 'chief.stClosed', 'bad'],
    [{ agentState: 'working' }, 'chief.stWorking', 'work'],
    [{ agentState: 'waiting' }, 'chief.stWaiting', 'wait'],
    [{ agentState: 'stalled' }, 'chief.stStalled', 'bad'],
    [{ agentState: 'done' }, 'chief.stIdle', 'idle'],
    [{}, 'chief.stIdle', 'idle'],
  ])('%j reads %s', (extra, key, dot) => {
    const pane = extra ? fixturePane('p', extra as never) : undefined;
    expect(chiefPaneStatus(pane)).toEqual({ key, dot });
  });

  test.each([
    [30_000, 'chief.agoNow', undefined],
    [60_000, 'chief.agoMin', { n: 1 }],
    [59 * 60_000 + 59_000, 'chief.agoMin', { n: 59 }],
    [3 * 3_600_000 + 5 * 60_000, 'chief.agoHour', { h: 3, m: 5 }],
  ])('%d ms ago reads %s', (ms, key, params) => {
    expect(agoText(ms)).toEqual(params ? { key, params } : { key });
  });
});

describe('the tab map', () => {
  const chain = (n: number): Tab[] =>
    Array.from({ length: n }, (_, i) =>
      fixtureTab(`t${i}`, [fixturePane(`p${i}`)], i > 0 ? { coord: { leadPaneId: `p${i - 1}` } } : {}),
    );

  test('a chain of five tabs shows its first four levels', () => {
    expect(chiefTabTree(chain(5)).map((r) => [r.tab.id, r.depth])).toEqual([
      ['t0', 0],
      ['t1', 1],
      ['t2', 2],
      ['t3', 3],
    ]);
  });

  test('a link wins over the coordination lead, the chief is left out, and a loop still shows', () => {
    const tabs = [
      fixtureTab('chief', [fixturePane('pc')], { chief: true }),
      fixtureTab('a', [fixturePane('pa')]),
      fixtureTab('b', [fixturePane('pb')], { coord: { leadPaneId: 'pc' }, link: { leadPaneId: 'pa' } }),
      fixtureTab('c', [fixturePane('pc1')], { coord: { leadPaneId: 'pc' } }),
      fixtureTab('x', [fixturePane('px')], { link: { leadPaneId: 'py' } }),
      fixtureTab('y', [fixturePane('py')], { link: { leadPaneId: 'px' } }),
    ];
    expect(chiefTabTree(tabs).map((r) => [r.tab.id, r.depth])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 0],
      ['x', 0],
      ['y', 1],
    ]);
  });

  test('handed-out tabs are those with a marked session, the chief left out', () => {
    const tabs = [
      fixtureTab('chief', [fixturePane('pc', { sessionId: 'sc' })], { chief: true }),
      fixtureTab('a', [fixturePane('pa', { sessionId: 'sa' }), fixturePane('pa2', { sessionId: 'sa2' })]),
      fixtureTab('b', [fixturePane('pb', { sessionId: 'sb' })]),
    ];
    const marks = { sc: { at: 1, text: '' }, sa2: { at: 2, text: 'two' } };
    expect(handedOutTabs(tabs, marks).map((h) => [h.tab.id, h.sessionId])).toEqual([['a', 'sa2']]);
  });

  test('tabs working for the chief are those with a marked session not yet done', () => {
    const tabs = [
      fixtureTab('chief', [fixturePane('pc', { sessionId: 'sc' })], { chief: true }),
      fixtureTab('a', [fixturePane('pa', { sessionId: 'sa' }), fixturePane('pa2', { sessionId: 'sa2' })]),
      fixtureTab('b', [fixturePane('pb', { sessionId: 'sb' })]),
      fixtureTab('c', [fixturePane('pc2', { sessionId: 'sc2' })]),
    ];
    const marks = {
      sc: { at: 1, text: '' },
      sa: { at: 1, text: 'one', started: true, doneAt: 5 },
      sa2: { at: 2, text: 'two', started: true },
      sb: { at: 3, text: 'three', started: true, doneAt: 6 },
      sc2: { at: 4, text: 'just sent' },
    };
    expect(workingTabs(tabs, marks).map((x) => x.id)).toEqual(['a', 'c']);
  });
});

describe('start-up lines and briefs', () => {
  test.each([
    [
      true,
      "mkdir -p ~/.corvella/chief && cd ~/.corvella/chief && tmux new -A -s corvella-chief 'claude --continue || claude'",
    ],
    [false, 'mkdir -p ~/.corvella/chief && cd ~/.corvella/chief && (claude --continue || claude)'],
  ])('on a server with tmux %s', (tmux, line) => {
    expect(chiefServerStartup(tmux)).toBe(line);
  });

  test('the first brief points to CLAUDE.md here and carries the whole guide on a server', () => {
    const local = chiefFirstBrief('local');
    expect(local).toMatch(
      /^You are the chief \(총괄\) of this Corvella workspace — your role is in CLAUDE\.md/,
    );
    expect(local).toMatch(/Run `corvella whoami` and `corvella list`.*wait for their request\.$/);
    // Every place but a server runs on this PC, where CLAUDE.md is.
    expect(chiefFirstBrief('')).toBe(local);
    const remote = chiefFirstBrief('server');
    expect(remote.startsWith(`${chiefGuide}\nRun \`corvella whoami\``)).toBe(true);
    expect(chiefGuide).toMatch(/^# You are the chief \(총괄\) of this Corvella workspace\n/);
    for (const section of ['## Commands (run them in your shell)', '## The app itself', '## Rules'])
      expect(chiefGuide).toContain(section);
  });
});

describe('starting the chief', () => {
  const chiefTabs = () => useStore.getState().tabs.filter((t) => t.chief);

  test.each([
    ['no configuration', null],
    ['switched off', config({ on: false })],
  ])('%s: nothing opens', async (_, cfg) => {
    chiefStore.setState({ config: cfg });
    expect(await startChief()).toBeNull();
    expect(useStore.getState().tabs).toEqual([]);
  });

  test('a server no longer saved answers its error and opens nothing', async () => {
    useStore.setState({ servers: [server('other')] });
    chiefStore.setState({ config: config({ place: 'server', serverId: 'gone' }) });
    useStore.setState({ locale: 'en' });
    expect(await startChief()).toBe(
      "The chief's server is no longer saved. Pick its place again under the board → Settings.",
    );
    expect(useStore.getState().tabs).toEqual([]);
  });

  test.each([
    ['no saved password, named', { name: 'build' }, false, '"build" has no saved password'],
    ['no saved password, by host', { name: '' }, false, '"s1.example" has no saved password'],
    ['the question failed: tried anyway', { name: 'build' }, 'throw', null],
  ])('%s', async (_, extra, secret, error) => {
    useStore.setState({ locale: 'en', servers: [server('s1', { auth: 'password', ...extra })] });
    fake.on('has_secret', () => {
      if (secret === 'throw') throw 'keyring locked';
      return secret;
    });
    chiefStore.setState({ config: config({ place: 'server', serverId: 's1', tmux: false }) });
    const answer = await startChief();
    if (error) {
      expect(answer).toContain(error);
      expect(useStore.getState().tabs).toEqual([]);
    } else {
      expect(answer).toBeNull();
      const pane = panesOf(chiefTabs()[0].layout)[0];
      expect(pane).toMatchObject({ kind: 'ssh', serverId: 's1', launchStartup: chiefServerStartup(false) });
    }
  });

  test.each([
    [true, 'claude --continue'],
    [false, 'claude'],
  ])(
    'on this PC with an earlier conversation %s it starts "%s" in the chief folder',
    async (resume, startup) => {
      useStore.setState({ locale: 'en', settings: { coordEnabled: false } as never });
      fake.on('chief_prepare', ({ guide }) => {
        expect(guide).toBe(chiefGuide);
        return { folder: '/home/me/.corvella/chief', resume };
      });
      useStore.getState().openLocalTab('work');
      const active = useStore.getState().activeTabId;
      chiefStore.setState({ config: config() });
      expect(await startChief()).toBeNull();
      const [tab] = chiefTabs();
      expect(tab).toMatchObject({ chief: true, titleManual: true, title: 'Chief' });
      expect(panesOf(tab.layout)[0]).toMatchObject({
        launchCwd: '/home/me/.corvella/chief',
        launchStartup: startup,
      });
      expect(useStore.getState().activeTabId).toBe(active);
      expect(useStore.getState().updateSettings).toHaveBeenCalledWith({ coordEnabled: true });
      // A second start while it is open opens nothing more.
      expect(await startChief()).toBeNull();
      expect(chiefTabs()).toHaveLength(1);
    },
  );

  test('a folder that cannot be made answers its error', async () => {
    useStore.setState({ locale: 'en' });
    fake.on('chief_prepare', () => {
      throw 'Permission denied';
    });
    chiefStore.setState({ config: config() });
    expect(await startChief()).toBe("Could not make the chief's folder: Permission denied");
    expect(useStore.getState().tabs).toEqual([]);
  });

  test('the window start reads the configuration, pushes its trust and starts the chief', async () => {
    fake.on('chief_get', () => config({ trust: true }));
    fake.on('chief_prepare', () => ({ folder: '/c', resume: false }));
    await loadChief();
    expect(fake.callsOf('coord_set_chief_trust')).toEqual([{ on: true }]);
    expect(chiefTabs()).toHaveLength(1);
  });

  test('a setup saved while the window start still reads the configuration is not undone by that read', async () => {
    let answer: (c: ChiefConfig) => void = () => {};
    fake.on('chief_get', () => new Promise<ChiefConfig>((resolve) => (answer = resolve)));
    fake.on('chief_prepare', () => ({ folder: '/c', resume: false }));
    const loading = loadChief();
    await settle();
    await saveChiefConfig(config({ trust: true }));
    answer(config({ on: false }));
    await loading;
    expect(chiefStore.getState().config).toEqual(config({ trust: true }));
    expect(fake.callsOf('coord_set_chief_trust')).toEqual([{ on: true }]);
    expect(chiefTabs()).toHaveLength(1);
  });

  test('restart closes the pane and opens a new one; switching off saves and closes', async () => {
    fake.on('chief_prepare', () => ({ folder: '/c', resume: true }));
    chiefStore.setState({ config: config() });
    await startChief();
    const first = chiefTabs()[0].id;
    expect(await restartChief()).toBeNull();
    expect(chiefTabs().map((t) => t.id)).not.toContain(first);
    expect(chiefTabs()).toHaveLength(1);
    await switchChiefOff();
    expect(chiefTabs()).toEqual([]);
    expect(fake.callsOf('chief_set').at(-1)).toEqual({ config: config({ on: false }) });
    expect(fake.callsOf('coord_set_chief').at(-1)).toEqual({ sessionId: '' });
  });
});

describe('the watcher, requests and stop', () => {
  const openChief = () => {
    useStore.setState({
      tabs: [
        fixtureTab('chief', [fixturePane('pc', { status: 'connecting' })], { chief: true }),
        fixtureTab('a', [fixturePane('pa', { sessionId: 'sa' })]),
      ],
    });
  };
  const setChiefSession = (sid: string) =>
    useStore.setState((s) => ({
      tabs: s.tabs.map((t) =>
        t.chief ? { ...t, layout: { type: 'pane', pane: fixturePane('pc', { sessionId: sid }) } } : t,
      ),
    }));

  test('tells the backend the chief session once it has one and types the first brief once', async () => {
    fake.on('chief_prepare', () => ({ folder: '/c', resume: false }));
    chiefStore.setState({ config: config() });
    await startChief();
    const stop = watchChiefPane();
    expect(fake.callsOf('coord_set_chief')).toEqual([]);
    const chief = useStore.getState().tabs.find((t) => t.chief) as Tab;
    useStore.getState().setPane(chief.id, chief.activePaneId, { sessionId: 'sc1' });
    await settle();
    expect(fake.callsOf('coord_set_chief')).toEqual([{ sessionId: 'sc1' }]);
    const brief = () => panesOf((useStore.getState().tabs.find((t) => t.chief) as Tab).layout)[0].coordBrief;
    expect(brief()).toBe(chiefFirstBrief('local'));
    // Typed once: a later change does not brief it again.
    useStore.getState().setPane(chief.id, chief.activePaneId, { coordBrief: undefined, title: 'x' });
    expect(brief()).toBeUndefined();
    stop();
  });

  test('requests: blank ones are not sent, a repeat keeps one history entry at the end', () => {
    openChief();
    expect(sendToChief('hello')).toBe(false);
    setChiefSession('sc');
    expect(sendToChief('   ')).toBe(false);
    expect(sendToChief(' fix login ')).toBe(true);
    expect(sendToChief('deploy')).toBe(true);
    expect(sendToChief('fix login')).toBe(true);
    expect(chiefStore.getState().history).toEqual(['deploy', 'fix login']);
    expect(panesOf(useStore.getState().tabs[0].layout)[0].coordBrief).toBe('fix login');
  });

  test('stop with no chief pane and no marks answers 0 and still goes back to asking', async () => {
    useStore.setState({ settings: { coordAutoApprove: true } as never });
    chiefStore.setState({ config: config({ trust: true }) });
    expect(await stopChiefWork()).toBe(0);
    expect(useStore.getState().updateSettings).toHaveBeenCalledWith({ coordAutoApprove: false });
    expect(fake.callsOf('chief_set')).toEqual([{ config: config({ trust: false }) }]);
    expect(fake.callsOf('ssh_send')).toEqual([]);
  });

  test('stop sends Esc to the chief and to every marked pane of an open tab, once each', async () => {
    openChief();
    setChiefSession('sc');
    chiefStore.setState({
      config: config(),
      assigned: { sa: { at: 1, text: '' }, gone: { at: 1, text: '' } },
    });
    expect(await stopChiefWork()).toBe(2);
    expect(fake.callsOf('ssh_send')).toEqual([
      { sessionId: 'sc', b64: 'Gw==' },
      { sessionId: 'sa', b64: 'Gw==' },
    ]);
    expect(fake.callsOf('chief_set')).toEqual([]);
  });

  test('the toggle opens setup while off, shows a hidden bar, else folds and unfolds', () => {
    toggleChiefBoard();
    expect(chiefStore.getState().setupOpen).toBe(true);
    chiefStore.setState({ setupOpen: false, config: config(), hidden: true, boardOpen: false });
    toggleChiefBoard();
    expect(chiefStore.getState()).toMatchObject({ hidden: false, boardOpen: true, setupOpen: false });
    toggleChiefBoard();
    expect(chiefStore.getState().boardOpen).toBe(false);
  });

  test.each([
    [{ ctrlKey: true, shiftKey: true, code: 'Space', key: ' ' }, true],
    [{ ctrlKey: true, shiftKey: true, code: 'Space', key: ' ', altKey: true }, false],
    [{ ctrlKey: true, shiftKey: true, code: 'Space', key: ' ', metaKey: true }, false],
    [{ ctrlKey: true, code: 'Space', key: ' ' }, false],
    [{ ctrlKey: true, shiftKey: true, code: 'KeyS', key: 'S' }, false],
  ])('Ctrl+Shift+Space: %j is %s', (keys, want) => {
    const none = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
    expect(isChiefKey({ ...none, ...keys })).toBe(want);
  });
});

describe('setup choices', () => {
  const ssh = [server('a'), server('b')];
  const local = { id: 'l', name: 'box', host: '', kind: 'local' } as Server;
  test.each<[string, ChiefConfig | null, Server[], object]>([
    ['no server saved: this PC', null, [local], { place: 'local', serverId: null, tmux: true, trust: true }],
    ['servers saved and no place yet: a server', null, ssh, { place: 'server', serverId: 'a' }],
    [
      'a place on this PC stays',
      config({ place: 'local', trust: false }),
      ssh,
      { place: 'local', trust: false },
    ],
    [
      'its server deleted: the first saved one',
      config({ place: 'server', serverId: 'x' }),
      ssh,
      { place: 'server', serverId: 'a' },
    ],
    [
      'its server kept',
      config({ place: 'server', serverId: 'b', tmux: false }),
      ssh,
      { serverId: 'b', tmux: false },
    ],
    [
      'a server place without servers: this PC',
      config({ place: 'server', serverId: 'a' }),
      [local],
      { place: 'local' },
    ],
  ])('%s', (_, cfg, servers, want) => {
    expect(setupChoices(cfg, servers)).toMatchObject(want);
  });
});

describe('projects asked for by the chief', () => {
  const saved = [
    { id: '1', name: 'Web', tabs: [{}, {}], note: 'front' },
    { id: '2', name: 'web-api', tabs: [{}] },
    { id: '3', name: 'docs', tabs: [] },
  ];
  test.each([
    ['web', { project: 'Web' }],
    ['  DOCS ', { project: 'docs' }],
    ['api', { project: 'web-api' }],
    ['we', { error: "'we' fits more than one project: 'Web', 'web-api'" }],
    ['mobile', { error: "no saved project called 'mobile' — see corvella projects" }],
  ])('%j', (asked, want) => {
    const got = matchProject(saved, asked);
    expect('project' in got ? { project: got.project.name } : got).toEqual(want);
  });

  test.each([
    [
      { tabIds: [], opened: 2, reused: 1, missing: 0, goneFolders: [] },
      "opened project 'Web': 2 new tab(s), 1 already open — corvella list shows them once they connect",
    ],
    [
      { tabIds: [], opened: 1, reused: 0, missing: 2, goneFolders: [] },
      "opened project 'Web': 1 new tab(s), 0 already open, 2 skipped (server no longer saved) — corvella list shows them once they connect",
    ],
    [
      { tabIds: [], opened: 1, reused: 0, missing: 0, goneFolders: ['/home/ana/web'] },
      "opened project 'Web': 1 new tab(s), 0 already open, folder /home/ana/web is missing — corvella list shows them once they connect",
    ],
  ])('opened %j', async (answer, message) => {
    expect(await openProjectReply(saved, 'web', async () => answer)).toEqual({ ok: true, message });
  });

  test.each([[async () => null], [async () => Promise.reject(new Error('boom'))]])(
    'could not open',
    async (open) => {
      expect(await openProjectReply(saved, 'docs', open)).toEqual({
        ok: false,
        error: "could not open 'docs'",
      });
    },
  );
});

describe('toasts while the board is out of view', () => {
  test('an ask after 4 s of waiting, a done after a real turn, each at most once a minute', () => {
    vi.useFakeTimers();
    try {
      let state: AgentState | undefined = 'idle';
      let unseen = true;
      const listeners: Array<() => void> = [];
      const shown: string[] = [];
      const stop = watchChiefToasts({
        state: () => state,
        unseen: () => unseen,
        show: (kind) => shown.push(kind),
        now: () => Date.now(),
        subscribe: (l) => (listeners.push(l), () => {}),
      });
      const to = (next: AgentState, ms = 0) => {
        state = next;
        listeners.forEach((l) => l());
        vi.advanceTimersByTime(ms);
      };
      to('waiting', 3_000);
      to('working', 3_000);
      expect(shown).toEqual([]);
      to('done');
      expect(shown).toEqual([]); // a turn of 3 s is too short
      to('waiting', 4_000);
      expect(shown).toEqual(['asks']);
      to('working', 8_000);
      to('idle');
      expect(shown).toEqual(['asks', 'done']);
      to('working', 9_000);
      to('done');
      to('waiting', 5_000);
      expect(shown).toEqual(['asks', 'done']); // within the minute
      unseen = false;
      to('working', 70_000);
      to('done');
      expect(shown).toEqual(['asks', 'done']); // the board is in view
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
