import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Server } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { panesOf, type Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useTalkStore } from '../relay/talk_store';
import { joinFamily, runJoin, type JoinCoordination } from './join_actions';
import { serverEnd, type JoinEnd } from './sidebar_state';

let fake: FakeBackend;
const initial = useStore.getState();
const initialTalk = useTalkStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  useStore.setState({
    locale: 'en',
    settings: { coordEnabled: true } as never,
    updateSettings: vi.fn(),
  } as never);
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
  useTalkStore.setState(initialTalk, true);
});

const tabEnd = (id: string): JoinEnd => ({
  kind: 'tab',
  id,
  name: id,
  host: 'local',
  serverId: null,
  hasTab: true,
});
const agentTab = (id: string, title: string, extra: Partial<Tab> = {}) =>
  fixtureTab(id, [fixturePane(`${id}-p`, { sessionId: `${id}-s` })], { title, ...extra });
const tabNamed = (id: string) => useStore.getState().tabs.find((x) => x.id === id)!;
const briefOf = (id: string) => panesOf(tabNamed(id).layout)[0].coordBrief ?? '';

describe('the join menu between two tabs', () => {
  test('link ties the helper to the lead, briefs both agents and brings the lead forward', async () => {
    useStore.setState({ tabs: [agentTab('a', 'api'), agentTab('b', 'web')], activeTabId: 'b' });
    await runJoin(tabEnd('a'), tabEnd('b'), 'link');
    expect(tabNamed('b').link).toEqual({ leadPaneId: 'a-p' });
    expect(tabNamed('a').link).toBeUndefined();
    expect(useStore.getState().activeTabId).toBe('a');
    // Neither agent takes input yet: each link brief waits on its pane.
    await Promise.resolve();
    expect(briefOf('a')).toContain('web');
    expect(briefOf('b')).toContain('api');
  });

  test('talk opens the talk draft for the two tabs and ties nothing', async () => {
    useStore.setState({ tabs: [agentTab('a', 'api'), agentTab('b', 'web')] });
    await runJoin(tabEnd('a'), tabEnd('b'), 'talk');
    expect(useTalkStore.getState().draft).toEqual({ a: 'a', b: 'b', preset: null });
    expect(tabNamed('b').link).toBeUndefined();
  });

  test.each<[string, Tab[], JoinEnd, JoinEnd, string]>([
    ['one tab at both ends', [agentTab('a', 'api')], tabEnd('a'), tabEnd('a'), 'both ends are the same tab'],
    [
      "a tab the tie refuses (the chief's)",
      [agentTab('a', 'api'), agentTab('c', 'Chief', { chief: true })],
      tabEnd('a'),
      tabEnd('c'),
      'could not connect them (a tab has no pane yet)',
    ],
  ])('%s fails with its reason', async (_, tabs, lead, helper, error) => {
    useStore.setState({ tabs });
    await expect(runJoin(lead, helper, 'link')).rejects.toThrow(error);
    expect(useStore.getState().tabs.some((x) => x.link)).toBe(false);
  });

  test('a helper linked to the lead already is not tied again; sync still briefs the lead', async () => {
    useStore.setState({
      tabs: [agentTab('a', 'api'), agentTab('b', 'web', { link: { leadPaneId: 'a-p' } })],
    });
    const coord: JoinCoordination = { tieTabs: vi.fn(), openTalkDraft: vi.fn(), briefPane: vi.fn() };
    await runJoin(tabEnd('a'), tabEnd('b'), 'sync', coord);
    expect(coord.tieTabs).not.toHaveBeenCalled();
    expect(coord.briefPane).toHaveBeenCalledWith('a-p', expect.stringContaining("with helper 'web'"));
    expect(coord.briefPane).toHaveBeenCalledWith('a-p', expect.stringContaining('same computer'));
  });
});

describe('the join menu between saved entries', () => {
  const local = (id: string, name: string, extra: Partial<Server> = {}) =>
    ({ id, kind: 'local', name, host: '', path: `/work/${name}`, ...extra }) as Server;

  test('an entry without a tab gets one opened; an entry with one uses it; then they are tied', async () => {
    const api = local('e-api', 'api');
    const web = local('e-web', 'web');
    useStore.setState({
      servers: [api, web],
      tabs: [
        agentTab('a', 'api', { layout: { type: 'pane', pane: fixturePane('a-p', { serverId: 'e-api' }) } }),
      ],
    });
    const coord: JoinCoordination = {
      tieTabs: vi.fn(async () => true),
      openTalkDraft: vi.fn(),
      briefPane: vi.fn(),
    };
    await runJoin(serverEnd(api, true), serverEnd(web, false), 'link', coord);
    const opened = useStore.getState().tabs.find((x) => x.id !== 'a')!;
    expect(panesOf(opened.layout)[0].serverId).toBe('e-web');
    expect(coord.tieTabs).toHaveBeenCalledWith('a', opened.id);
  });

  test('"Open all as lead and helpers" links every child to the head and says so', async () => {
    const head = local('e-head', 'lead');
    const kids = [local('e-k1', 'one', { parent: 'e-head' }), local('e-k2', 'two', { parent: 'e-head' })];
    useStore.setState({ servers: [head, ...kids], tabs: [] });
    await joinFamily(head, kids);
    const tabs = useStore.getState().tabs;
    const leadTab = tabs.find((x) => panesOf(x.layout)[0].serverId === 'e-head')!;
    const leadPane = panesOf(leadTab.layout)[0].id;
    expect(tabs.filter((x) => x.link?.leadPaneId === leadPane).map((x) => x.title)).toEqual(['one', 'two']);
    expect(useStore.getState().toastMsg).toBe("Connected 2 helpers to the lead 'lead'");
  });
});
