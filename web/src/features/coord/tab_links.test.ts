import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { createMainStore } from '../../app/main_store';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { answerLink, linkReply } from './coord_link';
import { pageRelayDeps } from '../relay/relay';
import { shownPaneNames, stripTitles } from '../tabs/coord_names';
import { tabDisplayTitle } from '../tabs/tab_look';
import { briefPane, tieTabs, unlinkTab, type TieDeps } from './tab_links';

const NOW = 5_000_000;
let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const tab = (id: string, fields: Partial<Tab> = {}, panes: Partial<Pane>[] = [{}]): Tab => {
  const leaves = panes.map((p, i): Layout => ({
    type: 'pane',
    pane: {
      id: i ? `${id}-p${i}` : `${id}-p`,
      kind: 'local',
      title: id,
      status: 'connected',
      sessionId: i ? `${id}-s${i}` : `${id}-s`,
      ...p,
    },
  }));
  const layout = leaves.reduce((a, b, i) => ({
    type: 'split',
    id: `${id}-x${i}`,
    dir: 'row',
    ratio: 0.5,
    a,
    b,
  }));
  return { id, title: id.toUpperCase(), activePaneId: `${id}-p`, layout, ...fields };
};

/** A ready agent by the process table. */
const ready: Partial<Pane> = { agentProc: 'claude', agentProcAt: NOW - 10_000, agentState: 'idle' };

function harness(tabs: Tab[], coordEnabled = true, over: Partial<TieDeps> = {}) {
  const { store, runtime } = createMainStore();
  store.setState({ tabs, activeTabId: tabs[0]?.id ?? null, settings: { coordEnabled } as never });
  const typed: [string, string][] = [];
  const toasts: [string, number][] = [];
  const deps: TieDeps = {
    store,
    now: () => NOW,
    isTyping: () => false,
    typePrompt: (sid, text) => void typed.push([sid, text]),
    screenReady: () => false,
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    toast: (text, ms) => void toasts.push([text, ms]),
    ...over,
  };
  const pane = (paneId: string) =>
    store
      .getState()
      .tabs.flatMap((x) => panesOf(x.layout))
      .find((p) => p.id === paneId);
  return { store, runtime, deps, typed, toasts, pane };
}

describe('briefings', () => {
  test.each<[string, Partial<Pane>, Partial<TieDeps>, 'typed' | 'parked' | 'none']>([
    ['a ready local agent gets it at once', ready, {}, 'typed'],
    ['a pane without a session gets nothing', { ...ready, sessionId: undefined }, {}, 'none'],
    ['the person typing there parks it', ready, { isTyping: () => true }, 'parked'],
    ['an agent waiting on a question parks it', { ...ready, agentState: 'waiting' }, {}, 'parked'],
    ['a shell without an agent parks it', { agentState: 'idle' }, {}, 'parked'],
    [
      'an SSH agent marked live but off the screen parks it',
      { kind: 'ssh', agentLiveAt: NOW - 60_000, agentState: 'idle' },
      {},
      'parked',
    ],
    [
      'an SSH agent on screen gets it',
      { kind: 'ssh', agentLiveAt: NOW - 60_000, agentState: 'idle' },
      { screenReady: (id) => id === 'a-p' },
      'typed',
    ],
  ])('%s', (_, pane, over, outcome) => {
    const h = harness([tab('a', {}, [pane])], true, over);
    expect(briefPane('a-p', 'hello', h.deps)).toBe(outcome);
    expect(h.typed).toEqual(outcome === 'typed' ? [['a-s', 'hello']] : []);
    expect(h.pane('a-p')?.coordBrief).toBe(outcome === 'parked' ? 'hello' : undefined);
  });

  test('a second briefing waits behind the first, on the same line', () => {
    const h = harness([
      tab('a', {}, [{ agentState: 'working', agentProc: 'gemini', agentProcAt: NOW - 9000 }]),
    ]);
    briefPane('a-p', 'one', h.deps);
    h.store.getState().setPane('a', 'a-p', { agentState: 'idle' });
    expect(briefPane('a-p', 'two', h.deps)).toBe('parked');
    expect(h.pane('a-p')?.coordBrief).toBe('one two');
    expect(h.typed).toEqual([]);
  });
});

describe('ties', () => {
  test.each<[boolean, string, number]>([
    [true, 'coord.linked {"lead":"A","sub":"B"}', 3600],
    [false, 'coord.linkedCoordOn {"lead":"A","sub":"B"}', 5200],
  ])('with coordination on = %s the tie says so and both agents are briefed', (on, toast, ms) => {
    const h = harness([tab('a', {}, [ready]), tab('b', {}, [ready])], on);
    const link = tieTabs('a', 'b', h.deps);
    expect(link).toMatchObject({
      lead: { tabId: 'a', paneId: 'a-p', title: 'A' },
      sub: { tabId: 'b', title: 'B' },
    });
    expect(h.store.getState().settings?.coordEnabled).toBe(true);
    expect(h.toasts).toEqual([[toast, ms]]);
    expect(h.store.getState().tabs[1].link).toEqual({ leadPaneId: 'a-p' });
    return Promise.resolve().then(async () => {
      expect(h.typed).toEqual([
        ['a-s', 'coord.linkNotifyLead {"name":"B"}'],
        ['b-s', 'coord.linkNotifyHelper {"name":"A"}'],
      ]);
      // Switching coordination on saves the settings after a pause: run the
      // save here, or its timer fires into whatever test runs then.
      fake.on('save_settings', () => null);
      await h.runtime.flushSettings();
      if (!on) expect(fake.callsOf('save_settings').at(-1)?.settings.coordEnabled).toBe(true);
    });
  });

  test('both tied tabs keep the names the agents were told when their folders change', () => {
    const h = harness([tab('a', {}, [ready]), tab('b', {}, [ready])]);
    tieTabs('a', 'b', h.deps);
    h.store.getState().autoNameTab('a', 'home');
    h.store.getState().autoNameTab('b', 'beta');
    expect(h.store.getState().tabs.map((t) => t.title)).toEqual(['A', 'B']);
  });

  test('a pane still starting is briefed once it has its session; one that never does is not', async () => {
    vi.useFakeTimers();
    const h = harness([
      tab('a', {}, [ready]),
      tab('b', {}, [{ ...ready, sessionId: undefined }]),
      tab('c', {}, [{ sessionId: undefined }]),
    ]);
    tieTabs('a', 'b', { ...h.deps, sessionWaitMs: 1000 });
    tieTabs('a', 'c', { ...h.deps, sessionWaitMs: 1000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.typed.map(([sid]) => sid)).toEqual(['a-s', 'a-s']);
    h.store.getState().setPane('b', 'b-p', { sessionId: 'b-late' });
    await vi.advanceTimersByTimeAsync(2000);
    h.store.getState().setPane('c', 'c-p', { sessionId: 'c-late' });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.typed.map(([sid]) => sid)).toEqual(['a-s', 'a-s', 'b-late']);
  });

  test('untying a lead drops every tie to its panes and answers both ends of each', () => {
    const h = harness([
      tab('a', {}, [{}, {}]),
      tab('b', { link: { leadPaneId: 'a-p' } }),
      tab('c', { link: { leadPaneId: 'a-p1' } }),
      tab('d', { link: { leadPaneId: 'b-p' } }),
      tab('e', { coord: { leadPaneId: 'a-p' } }),
    ]);
    const ends = unlinkTab('a', h.store);
    expect(ends.map((e) => e.paneId)).toEqual(['a-p', 'b-p', 'a-p1', 'c-p']);
    const tabs = h.store.getState().tabs;
    expect(tabs.map((x) => x.link?.leadPaneId ?? null)).toEqual([null, null, null, 'b-p', null]);
    expect(tabs[4].coord).toEqual({ leadPaneId: 'a-p' });
    expect(unlinkTab('e', h.store)).toEqual([]);
    expect(unlinkTab('d', h.store).map((e) => e.paneId)).toEqual(['b-p', 'd-p']);
  });
});

/**
 * Kinds of tab by where their name comes from: a shell whose process calls it
 * "bash" and whose name comes from its folder, and names the person gave,
 * among them the " · N" form of another and ones with hidden marks.
 */
const KINDS: Record<string, Partial<Tab> & { cwd?: string }> = {
  folder: { title: 'bash', cwd: '/u/home' },
  folderElsewhere: { title: 'bash', cwd: '/v/home' },
  folderMarked: { title: 'bash', cwd: '/u/home\u200b' },
  given: { title: 'home', titleManual: true },
  givenCase: { title: 'HOME', titleManual: true },
  givenMarked: { title: 'home \u00b7 2', titleManual: true },
  givenBidi: { title: '\u202ehome', titleManual: true },
};

const kindTab = (id: string, kind: string) => {
  const { cwd, ...fields } = KINDS[kind];
  return tab(id, fields, [{ ...ready, agentProc: undefined, title: 'bash', cwd }]);
};

describe('linking keeps the names of the tabs', () => {
  const kinds = Object.keys(KINDS);
  const rows: [string, string, string][] = [];
  for (const a of kinds) for (const b of kinds) for (const c of kinds) rows.push([a, b, c]);

  test.each(rows)('tabs %s, %s, %s: every pair linked either way', (...row) => {
    for (const [lead, helper] of [
      [0, 1],
      [1, 0],
      [0, 2],
      [2, 1],
    ]) {
      const h = harness(row.map((kind, i) => kindTab(`t${i}`, kind)));
      const st = () => h.store.getState();
      const titleOf = (t: Tab) => tabDisplayTitle(t, [], st().settings, 'This PC');
      const before = shownPaneNames(st());
      const stripBefore = st().tabs.map(stripTitles(st().tabs, titleOf));
      const ids = [`t${lead}`, `t${helper}`];
      const link = tieTabs(ids[0], ids[1], h.deps)!;
      const after = shownPaneNames(st());
      // No pane, linked or not, changes its name, and the two stay apart.
      expect(after).toEqual(before);
      expect(st().tabs.map(stripTitles(st().tabs, titleOf))).toEqual(stripBefore);
      // The connect menu and the talks name every tab as the strip does, none twice.
      const menu = st().tabs.map(pageRelayDeps(h.store).titleOf);
      expect(menu).toEqual(stripBefore);
      expect(new Set(menu.map((n) => n.toLowerCase())).size).toBe(menu.length);
      const names = { lead: before.get(`${ids[0]}-p`)!, sub: before.get(`${ids[1]}-p`)! };
      expect(names.lead.toLowerCase()).not.toBe(names.sub.toLowerCase());
      expect([link.lead.title, link.sub.title]).toEqual([names.lead, names.sub]);
      expect(h.toasts).toEqual([[`coord.linked ${JSON.stringify(names)}`, 3600]]);
      // A name the person gave is kept as given.
      for (const t of st().tabs)
        if (KINDS[row[Number(t.id.slice(1))]].titleManual)
          expect(t.title).toBe(KINDS[row[Number(t.id.slice(1))]].title);
      // The linked tabs hold those names when their folders change.
      for (const id of ids) h.store.getState().setPane(id, `${id}-p`, { cwd: '/w/elsewhere' });
      h.store.getState().autoNameTab(ids[0], 'other');
      const moved = shownPaneNames(st());
      expect([moved.get(`${ids[0]}-p`), moved.get(`${ids[1]}-p`)]).toEqual([names.lead, names.sub]);
    }
  });

  test('the agents are briefed with the names the strip shows', async () => {
    const h = harness([kindTab('a', 'folder'), kindTab('b', 'folderElsewhere')]);
    tieTabs('a', 'b', h.deps);
    await Promise.resolve();
    expect([h.pane('a-p')?.coordBrief, h.pane('b-p')?.coordBrief]).toEqual([
      'coord.linkNotifyLead {"name":"home · 2"}',
      'coord.linkNotifyHelper {"name":"home"}',
    ]);
  });
});

describe("the chief's link request", () => {
  const tabs = () => [
    tab('boss', { chief: true }, [{}]),
    tab('a', {}, [{}, {}]),
    tab('b'),
    tab('c', {}, [{ sessionId: undefined }]),
  ];
  test.each<[string, string, string, ReturnType<typeof linkReply>]>([
    ['two tabs', 'a-s1', 'b-s', { ok: true, message: '"B" now helps "A" — both were told' }],
    ['a pane nobody has', 'a-s', 'zzz', { ok: false, error: 'one of those panes is not an open tab' }],
    [
      "a pane inside the chief's tab",
      'boss-s',
      'b-s',
      { ok: false, error: 'one of those panes is not an open tab' },
    ],
    [
      'two panes of one tab',
      'a-s',
      'a-s1',
      { ok: false, error: 'they are panes of one tab — a tie is between two tabs' },
    ],
  ])('%s', (_, lead, helper, reply) => {
    const h = harness(tabs());
    expect(linkReply(lead, helper, h.deps)).toEqual(reply);
  });

  test('is answered through the backend, and not without a request id', async () => {
    const h = harness(tabs());
    answerLink({ lead: 'a-s', helper: 'b-s' }, h.deps);
    answerLink({ reqId: 'jn7', lead: 'a-s', helper: 'b-s' }, h.deps);
    await Promise.resolve();
    const calls = fake.calls.filter((c) => c.cmd === 'coord_window_reply');
    expect(calls.map((c) => c.args)).toEqual([
      { reqId: 'jn7', reply: { ok: true, message: '"B" now helps "A" — both were told' } },
    ]);
  });
});
