import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { panesOf } from '../../store/tab_types';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import {
  AGENT_START_AFTER_MS,
  applyLinkMarks,
  makeReportPass,
  openHelperTab,
  type HelperDeps,
} from './peer_helpers';
import { storeHelperPrefs } from './peer_prefs';
import { resetPeerStore } from './peer_store';

const until = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
const initial = useStore.getState();
let now = 0;
let deps: HelperDeps & {
  helperReady: ReturnType<typeof vi.fn>;
  leadReady: ReturnType<typeof vi.fn>;
  send: ReturnType<typeof vi.fn>;
  mkdir: ReturnType<typeof vi.fn>;
};

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  resetPeerStore();
  now = 1_000_000;
  useStore.setState({ locale: 'en', tabs: [], activeTabId: null, workspaces: [], settings: {} as never });
  deps = {
    store: useStore,
    home: async () => '/home/me',
    mkdir: vi.fn(async () => null),
    briefing: async () => "work for 'api'",
    helperReady: vi.fn(async () => null),
    leadReady: vi.fn(async () => null),
    send: vi.fn(async () => null),
    now: () => now,
  };
});
afterEach(() => useStore.setState(initial, true));

const payload = {
  linkId: 'L',
  hostName: 'desk',
  leadName: 'api',
  name: 'Helper',
  named: true,
  briefing: 'hi',
};
const connect = (tabId: string, sessionId: string, extra = {}) => {
  const tab = useStore.getState().tabs.find((x) => x.id === tabId);
  const pane = tab && panesOf(tab.layout)[0];
  if (tab && pane) useStore.getState().setPane(tab.id, pane.id, { status: 'connected', sessionId, ...extra });
};

describe('opening a helper tab', () => {
  test('an open, connected tab of the link is reported at once and nothing opens', async () => {
    const tab = fixtureTab('h', [fixturePane('p', { sessionId: 's1' })], {
      title: 'Helper',
      peerHelper: { linkId: 'L', hostName: 'old', leadName: 'old' },
    });
    useStore.setState({ tabs: [tab] });
    await openHelperTab(payload, deps);
    expect(useStore.getState().tabs).toHaveLength(1);
    expect(useStore.getState().tabs[0].peerHelper).toEqual({
      linkId: 'L',
      hostName: 'desk',
      leadName: 'api',
    });
    expect(deps.helperReady).toHaveBeenCalledWith('L', 's1', 'Helper', false);
  });

  test("a tab of the link the window named after its folder takes the link's name back; the person's own stays", async () => {
    for (const [titleManual, title, kept] of [
      [false, 'Corvella-helper', 'Helper'],
      [true, 'my scout', 'my scout'],
    ] as const) {
      useStore.setState({
        tabs: [
          fixtureTab('h', [fixturePane('p', { sessionId: 's1' })], {
            title,
            titleManual,
            peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
          }),
        ],
      });
      deps.helperReady.mockClear();
      await openHelperTab(payload, deps);
      expect(useStore.getState().tabs[0].title).toBe(kept);
      expect(deps.helperReady).toHaveBeenCalledWith('L', 's1', kept, false);
    }
  });

  test('a new tab opens in the default folder, not the bare home, with its agent, and is reported once connected', async () => {
    storeHelperPrefs('L', '/home/me', 'codex', false);
    await openHelperTab(payload, deps);
    const [tab] = useStore.getState().tabs;
    const pane = panesOf(tab.layout)[0];
    expect(tab.peerHelper).toEqual({ linkId: 'L', hostName: 'desk', leadName: 'api' });
    expect(pane.launchCwd).toBe('/home/me/Corvella-helper');
    expect(deps.mkdir).toHaveBeenCalledWith('/home/me/Corvella-helper');
    expect(pane.launchStartup).toBe("codex 'hi'");
    expect(useStore.getState().toastMsg).toMatch(/^Opened helper tab 'Helper' \(for desk's lead\)\n/);
    expect(deps.helperReady).not.toHaveBeenCalled();
    connect(tab.id, 's9');
    await until(() => expect(deps.helperReady).toHaveBeenCalledWith('L', 's9', 'Helper', false));
  });

  test('the helper keeps its name when its agent works in a folder of another name', async () => {
    storeHelperPrefs('L', '', 'claude', true);
    await openHelperTab(payload, deps);
    const [tab] = useStore.getState().tabs;
    connect(tab.id, 's9', { cwd: '/home/me/Corvella-helper' });
    useStore.getState().autoNameTab(tab.id, 'Corvella-helper');
    const pass = makeReportPass(deps);
    pass();
    pass();
    await until(() => expect(deps.helperReady).toHaveBeenCalledTimes(2));
    expect(useStore.getState().tabs[0].title).toBe('Helper');
    expect(new Set(deps.helperReady.mock.calls.map((call) => call.join('|')))).toEqual(
      new Set(['L|s9|Helper|true']),
    );
  });

  test("a further helper is named after its lead and starts in the sent folder with its parent's choices", async () => {
    storeHelperPrefs('P', '/w', 'claude', true);
    await openHelperTab({ ...payload, linkId: 'L2', named: false, parent: 'P', cwd: '/srv/api' }, deps);
    const [tab] = useStore.getState().tabs;
    expect(tab.title).toBe('api helper');
    expect(panesOf(tab.layout)[0].launchCwd).toBe('/srv/api');
    expect(panesOf(tab.layout)[0].launchStartup).toBe("claude --dangerously-skip-permissions 'hi'");
  });

  test('two asks for one link while its tab is still opening open one tab', async () => {
    await Promise.all([openHelperTab(payload, deps), openHelperTab(payload, deps)]);
    expect(useStore.getState().tabs).toHaveLength(1);
    await openHelperTab(payload, deps);
    expect(useStore.getState().tabs).toHaveLength(1);
  });

  test('nothing opens without a link id', async () => {
    await openHelperTab({ ...payload, linkId: '' }, deps);
    expect(useStore.getState().tabs).toEqual([]);
  });
});

describe('the report pass', () => {
  test('each helper and lead is reported once per session; a failed report is made again', async () => {
    deps.leadReady.mockRejectedValueOnce('peer.err.noLink');
    useStore.setState({
      tabs: [
        fixtureTab('h', [fixturePane('p', { sessionId: 's1', cwd: '/w' })], {
          title: 'Helper',
          peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
        }),
        fixtureTab('lead', [fixturePane('api', { sessionId: 's2', peerLeads: ['H1', 'H2'] })], {
          title: 'api',
        }),
      ],
    });
    const pass = makeReportPass(deps);
    pass();
    await until(() => expect(deps.leadReady).toHaveBeenCalledTimes(2));
    pass();
    await until(() => expect(deps.leadReady).toHaveBeenCalledTimes(3));
    pass();
    expect(deps.helperReady.mock.calls).toEqual([['L', 's1', 'Helper', false]]);
    expect(deps.leadReady.mock.calls).toEqual([
      ['H1', 's2', 'api'],
      ['H2', 's2', 'api'],
      ['H1', 's2', 'api'],
    ]);
  });

  test("a helper is told again when the person renames it or changes the link's choice, and only one tab of a link speaks", async () => {
    const helperTab = (id: string, sessionId: string, title: string) =>
      fixtureTab(id, [fixturePane(`p-${id}`, { sessionId, cwd: '/w' })], {
        title,
        titleManual: true,
        peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
      });
    useStore.setState({ tabs: [helperTab('a', 's1', 'Helper'), helperTab('b', 's2', 'Other')] });
    const pass = makeReportPass(deps);
    pass();
    pass();
    useStore.getState().renameTab('a', 'Scout');
    pass();
    storeHelperPrefs('L', '/w', 'claude', true);
    pass();
    pass();
    expect(deps.helperReady.mock.calls).toEqual([
      ['L', 's1', 'Helper', false],
      ['L', 's1', 'Scout', false],
      ['L', 's1', 'Scout', true],
    ]);
  });

  test('a helper back as a bare shell in the home folder gets its agent typed once, after a while', async () => {
    useStore.setState({
      tabs: [
        fixtureTab('h', [fixturePane('p', { sessionId: 's1', cwd: '/home/me' })], {
          peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
        }),
      ],
    });
    const pass = makeReportPass(deps);
    pass();
    now += AGENT_START_AFTER_MS;
    pass();
    expect(deps.send).not.toHaveBeenCalled();
    now += 1;
    pass();
    await until(() => expect(deps.send).toHaveBeenCalled());
    now += AGENT_START_AFTER_MS * 2;
    pass();
    expect(deps.send.mock.calls).toEqual([
      ['s1', `cd '/home/me/Corvella-helper' && claude 'work for '\\''api'\\'''\r`],
    ]);
  });

  test('a live agent in the home folder is left alone', () => {
    useStore.setState({
      tabs: [
        fixtureTab('h', [fixturePane('p', { sessionId: 's1', cwd: '~', agentLive: true })], {
          peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
        }),
      ],
    });
    const pass = makeReportPass(deps);
    pass();
    now += AGENT_START_AFTER_MS * 3;
    pass();
    expect(deps.send).not.toHaveBeenCalled();
  });
});

test('a new list takes the marks of gone links away and binds lead panes', () => {
  useStore.setState({
    tabs: [
      fixtureTab('h', [fixturePane('p')], { peerHelper: { linkId: 'gone', hostName: 'x', leadName: 'y' } }),
      fixtureTab('k', [fixturePane('q')], { peerHelper: { linkId: 'G', hostName: 'x', leadName: 'y' } }),
      fixtureTab('lead', [fixturePane('api', { sessionId: 's2' })], { title: 'api' }),
    ],
  });
  applyLinkMarks(
    [fixtureLink('G', 'desk', { role: 'guest' }), fixtureLink('H', 'lap', { leadSid: 's2' })],
    deps,
  );
  const [h, k, lead] = useStore.getState().tabs;
  expect(h.peerHelper).toBeUndefined();
  expect(k.peerHelper?.linkId).toBe('G');
  expect(panesOf(lead.layout)[0].peerLeads).toEqual(['H']);
});
