import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { createMainStore } from '../../app/main_store';
import { translate } from '../../i18n/translate';
import { panesOf, type Layout, type Pane, type Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { linkTabs } from '../coord/tab_links';
import { coordPaneNames, paneLiveFolder, shownPaneNames, stripTitles } from './coord_names';
import { tabDisplayTitle } from './tab_look';

const pane = (id: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: 'bash',
  status: 'connected',
  ...extra,
});
const tab = (title: string, ...panes: Pane[]): Tab => {
  const layout: Layout =
    panes.length === 1
      ? { type: 'pane', pane: panes[0] }
      : {
          type: 'split',
          id: `s-${title}`,
          dir: 'row',
          ratio: 0.5,
          a: { type: 'pane', pane: panes[0] },
          b: { type: 'pane', pane: panes[1] },
        };
  return { id: `t-${panes[0].id}`, title, layout, activePaneId: panes[0].id };
};
const shown = (t: Tab) => t.title;

describe('the registry names of panes', () => {
  test.each([
    ['names as the strip shows them', [tab('home', pane('a')), tab('work', pane('b'))], ['home', 'work']],
    [
      'the later of two equal names gets a number',
      [tab('home', pane('a')), tab('work', pane('b')), tab('work', pane('c'))],
      ['home', 'work', 'work · 2'],
    ],
    [
      'letter case does not tell names apart',
      [tab('Work', pane('a')), tab('work', pane('b'))],
      ['Work', 'work · 2'],
    ],
    ['the two panes of a split tab', [tab('api', pane('a'), pane('b'))], ['api', 'api · 2']],
    [
      'a number a tab already bears is skipped',
      [tab('web · 2', pane('a')), tab('web', pane('b')), tab('web', pane('c'))],
      ['web · 2', 'web', 'web · 3'],
    ],
    ['an empty title', [tab('  ', pane('a'))], ['pane']],
  ])('%s', (_name, tabs, names) => {
    const got = coordPaneNames(tabs, shown);
    expect(tabs.flatMap((t) => panesOf(t.layout)).map((p) => got.get(p.id))).toEqual(names);
  });

  test('the strip marks a tab of a taken name as the registry does', () => {
    const tabs = [tab('work', pane('a')), tab('api', pane('b'), pane('c')), tab('work', pane('d'))];
    const names = coordPaneNames(tabs, shown);
    const titleOf = stripTitles(tabs, shown);
    expect(tabs.map(titleOf)).toEqual(['work', 'api', 'work · 2']);
    for (const t of tabs) expect(titleOf(t)).toBe(names.get(panesOf(t.layout)[0].id));
  });

  test('the strip shows hidden and look-alike characters of a name by name', () => {
    const tabs = [tab('alpha', pane('a')), tab('\u0430lpha', pane('b')), tab('be\u200Dta', pane('c'))];
    expect(tabs.map(stripTitles(tabs, shown))).toEqual(['alpha', '⟨U+0430⟩lpha', 'be⟨U+200D⟩ta']);
  });

  test.each([
    [{ cwd: '/w/work', launchCwd: '/w/home' }, '/w/work'],
    [{ agentSession: { sessionId: 'c', cwd: '/w/agent' }, launchCwd: '/w/home' }, '/w/agent'],
    [{ launchCwd: '/w/home' }, '/w/home'],
    [{ cwd: '/w/home', agentProc: 'claude', agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/work'],
    [{ cwd: '/w/home', agentLive: true, agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/work'],
    [{ cwd: '/w/home', agentSession: { sessionId: 'c', cwd: '/w/work' } }, '/w/home'],
    [{ cwd: '/w/home', agentProc: 'claude' }, '/w/home'],
    [{}, ''],
  ])('the live folder of %j is %j', (extra, folder) => {
    expect(paneLiveFolder(pane('p', extra as Partial<Pane>))).toBe(folder);
  });
});

// Every way a tab is given the name "work" against every way another tab
// comes to show "work" from its folder or its agent, in both orders: the
// given name is kept and the " · 2" goes to the derived one.
describe('a given name wins over a derived one', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = installFakeBackend();
  });
  afterEach(() => fake.uninstall());

  type Store = ReturnType<typeof createMainStore>['store'];
  const openShell = (store: Store, cwd?: string) =>
    store.getState().openLocalTab('bash', { cwd, background: true });
  const paneOf = (store: Store, tabId: string) =>
    panesOf(store.getState().tabs.find((t) => t.id === tabId)!.layout)[0];

  const GIVEN: Record<string, (store: Store) => string> = {
    'the person renames it': (store) => {
      const id = openShell(store, '/home/me/elsewhere');
      store.getState().renameTab(id, 'work');
      return id;
    },
    'a spawn names it': (store) =>
      store.getState().openLocalTab('work', { titleManual: true, background: true }),
    'a link ties it': (store) => {
      const id = store.getState().openLocalTab('work', { background: true });
      const lead = store.getState().openLocalTab('lead', { titleManual: true, background: true });
      expect(linkTabs(lead, id, store)).not.toBeNull();
      return id;
    },
  };
  const DERIVED: Record<string, (store: Store) => string> = {
    'a shell in a folder of that name': (store) => openShell(store, '/home/me/x/work'),
    'a shell that went to such a folder': (store) => {
      const id = openShell(store, '/home/me');
      const pane = paneOf(store, id);
      store.setState((s) => ({
        tabs: s.tabs.map((t) =>
          t.id === id ? { ...t, layout: { type: 'pane', pane: { ...pane, cwd: '/home/me/x/Work' } } } : t,
        ),
      }));
      return id;
    },
    'an agent that names its tab': (store) => {
      const id = openShell(store);
      store.getState().autoNameTab(id, 'work');
      return id;
    },
  };
  const cases = Object.keys(GIVEN).flatMap((given) =>
    Object.keys(DERIVED).flatMap((derived) =>
      [true, false].map((givenFirst) => [given, derived, givenFirst] as const),
    ),
  );

  test.each(cases)('%s, against %s (given first: %s)', (given, derived, givenFirst) => {
    const { store } = createMainStore();
    store.setState({ locale: 'en', servers: [], settings: null });
    const ids = givenFirst
      ? [GIVEN[given](store), DERIVED[derived](store)]
      : [DERIVED[derived](store), GIVEN[given](store)];
    const [givenId, derivedId] = givenFirst ? ids : [ids[1], ids[0]];
    // A link gives the name the tab showed when it was linked, the one both
    // agents were told: linked after the shell that took "work", that is
    // "work · 2", and the shell keeps "work".
    const linkedSecond = given === 'a link ties it' && !givenFirst;
    const [givenName, derivedName] = linkedSecond ? ['work · 2', 'work'] : ['work', 'work · 2'];
    const names = shownPaneNames(store.getState());
    expect(names.get(paneOf(store, givenId).id)).toBe(givenName);
    expect(names.get(paneOf(store, derivedId).id)?.toLowerCase()).toBe(derivedName);
    const strip = stripTitles(store.getState().tabs, (t) =>
      tabDisplayTitle(t, [], null, translate('en', 'proj.local')),
    );
    expect(strip(store.getState().tabs.find((t) => t.id === givenId)!)).toBe(givenName);
  });
});
