// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { PeerLink } from '../peers/peer_store';
import { fixtureLink } from '../../testing/peer_fixtures';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { buildTabTree } from './tab_look';
import {
  helperClass,
  helperSummary,
  needsAttention,
  peerHelperGroups,
  rowHelpers,
  shownLead,
  summaryClick,
  tabRoles,
} from './tab_roles';

const tab = (id: string, fields: Partial<Tab> = {}, panes: Partial<Pane>[] = [{}]): Tab => {
  const leaves = panes.map((p, i): Layout => ({
    type: 'pane',
    pane: { id: i ? `${id}-p${i}` : `${id}-p`, kind: 'local', title: id, status: 'connected', ...p },
  }));
  const layout = leaves.reduce((a, b, i) => ({
    type: 'split',
    id: `${id}-s${i}`,
    dir: 'row',
    ratio: 0.5,
    a,
    b,
  }));
  return { id, title: id, activePaneId: `${id}-p`, layout, ...fields };
};
const t = (key: string, params?: Record<string, string | number>) =>
  params ? `${key} ${JSON.stringify(params)}` : key;
const title = (x: Tab) => x.title;

describe('helper states', () => {
  test.each<[string, Partial<Pane>[], string]>([
    ['the worst running pane wins', [{ agentState: 'done' }, { agentState: 'waiting' }], 'agent-waiting'],
    ['stalled before waiting', [{ agentState: 'waiting' }, { agentState: 'stalled' }], 'agent-stalled'],
    [
      'a closed pane does not count',
      [{ agentState: 'stalled', status: 'closed' }, { agentState: 'done' }],
      'agent-done',
    ],
    ['no state is idle', [{}], 'agent-idle'],
    ['nothing running is closed', [{ status: 'closed' }, { status: 'error' }], 'closed'],
  ])('%s', (_, panes, cls) => {
    expect(helperClass(tab('h', {}, panes))).toBe(cls);
  });

  test('the summary shows three dots, most urgent first, and counts the rest', () => {
    const helpers = [
      tab('a', {}, [{ agentState: 'done' }]),
      tab('b', {}, [{ status: 'closed' }]),
      tab('c', {}, [{ agentState: 'working' }]),
      tab('d', {}, [{ agentState: 'stalled' }]),
      tab('e', {}, [{}]),
    ];
    expect(helperSummary(helpers)).toEqual({
      dots: ['agent-stalled', 'agent-working', 'agent-done'],
      more: 2,
    });
  });

  test.each<[string, Partial<Pane>, Partial<Pane>[], boolean]>([
    ['its own agent waits', { agentState: 'waiting' }, [], true],
    ['a helper has stalled', {}, [{ agentState: 'stalled' }], true],
    ['a closed helper that had stalled', {}, [{ agentState: 'stalled', status: 'closed' }], false],
    ['everyone works', { agentState: 'working' }, [{ agentState: 'done' }], false],
  ])('a lead needs the person when %s', (_, own, helpers, wanted) => {
    expect(
      needsAttention(
        tab('l', {}, [own]),
        helpers.map((h, i) => tab(`h${i}`, {}, [h])),
      ),
    ).toBe(wanted);
  });
});

describe('roles', () => {
  test.each<[string, Tab[], boolean, string, string[], string | null]>([
    [
      'a spawned helper names its lead',
      [tab('lead'), tab('h', { coord: { leadPaneId: 'lead-p' } })],
      true,
      'h',
      ['tab.coordHelper {"lead":"lead"}'],
      null,
    ],
    [
      'a spawned helper whose lead is gone',
      [tab('h', { coord: { leadPaneId: 'gone' } })],
      true,
      'h',
      ['tab.coordOrphan'],
      null,
    ],
    [
      'a tied helper gathered under its lead has no chip',
      [tab('lead'), tab('h', { link: { leadPaneId: 'lead-p' } })],
      true,
      'h',
      ['tab.roleHelper {"name":"lead"}'],
      null,
    ],
    [
      'without gathering a tied helper shows the helper chip',
      [tab('lead'), tab('h', { link: { leadPaneId: 'lead-p' } })],
      false,
      'h',
      ['tab.roleHelper {"name":"lead"}'],
      'helper',
    ],
    [
      'without gathering the lead names its tied helpers and shows the lead chip',
      [
        tab('lead'),
        tab('h', { link: { leadPaneId: 'lead-p' } }),
        tab('k', { link: { leadPaneId: 'lead-p' } }),
      ],
      false,
      'lead',
      ['tab.roleLead {"names":"h, k"}'],
      'lead',
    ],
    [
      'a tie whose lead is gone',
      [tab('h', { link: { leadPaneId: 'gone' } })],
      true,
      'h',
      ['tab.roleHelperOrphan'],
      'helper',
    ],
    [
      "a helper tab of a linked PC's lead says whose",
      [tab('h', { peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' } })],
      true,
      'h',
      ['peer.helperTip {"host":"desk","lead":"api"}'],
      null,
    ],
  ])('%s', (_, tabs, collect, id, lines, chip) => {
    const tree = buildTabTree(tabs, collect);
    const roles = tabRoles(
      tabs.find((x) => x.id === id)!,
      tabs,
      tree,
      title,
      t,
      (name) => name,
    );
    expect(roles.lines).toEqual(lines);
    expect(roles.chip).toBe(chip);
  });
});

describe('the helper row', () => {
  const tabs = [
    tab('a'),
    tab('a1', { coord: { leadPaneId: 'a-p' } }),
    tab('b'),
    tab('b1', { link: { leadPaneId: 'b-p' } }),
    tab('b2', { coord: { leadPaneId: 'b1-p' } }),
    tab('c'),
  ];
  const tree = buildTabTree(tabs, true);

  test.each<[string, string | null, string | null, boolean, string[]]>([
    ["the active helper's root", 'b2', null, false, ['b1', 'b2']],
    ['a picked lead with helpers', 'c', 'a', false, ['a1']],
    ['a picked tab without helpers falls back to the active root', 'b', 'c', false, ['b1', 'b2']],
    ['a tab without helpers shows none', 'c', null, false, []],
    ['every helper with the setting', 'c', null, true, ['a1', 'b1', 'b2']],
  ])('shows %s', (_, active, picked, all, ids) => {
    expect(rowHelpers(tree, shownLead(tree, active, picked), all).map((x) => x.id)).toEqual(ids);
  });

  test.each<[string, Parameters<typeof summaryClick>[1], ReturnType<typeof summaryClick>]>([
    [
      'another lead is picked and the row opens',
      { picked: null, collapsed: true, shown: 'b', all: false, activeRoot: 'b' },
      { picked: 'a', collapsed: false },
    ],
    [
      'the picked lead on view is un-picked',
      { picked: 'a', collapsed: false, shown: 'a', all: false, activeRoot: 'b' },
      { picked: null, collapsed: false },
    ],
  ])('a click on a lead that is not the active root: %s', (_, state, next) => {
    expect(summaryClick('a', state)).toEqual(next);
  });

  test.each<[string, Parameters<typeof summaryClick>[1], ReturnType<typeof summaryClick>]>([
    [
      'on view, it folds the row',
      { picked: null, collapsed: false, shown: 'b', all: false, activeRoot: 'b' },
      { picked: null, collapsed: true },
    ],
    [
      'folded, it opens without a pick',
      { picked: null, collapsed: true, shown: 'b', all: false, activeRoot: 'b' },
      { picked: null, collapsed: false },
    ],
    [
      'with every helper shown, it folds',
      { picked: null, collapsed: false, shown: 'a', all: true, activeRoot: 'b' },
      { picked: null, collapsed: true },
    ],
  ])('a click on the active root: %s', (_, state, next) => {
    expect(summaryClick('b', state)).toEqual(next);
  });

  test('helpers on linked PCs go to the tab that lists the link, else the top tab with the lead name', () => {
    const link = (linkId: string, leadName: string, extra: Partial<PeerLink> = {}) =>
      fixtureLink(linkId, `pc-${linkId}`, { leadName, ...extra });
    const withLeads = [tab('x', {}, [{ peerLeads: ['L1'] }]), tab('c'), ...tabs.slice(0, 2)];
    const groups = peerHelperGroups(
      [
        link('L1', 'c', { panes: [{ sid: 's', name: 'api', state: 'working', agent: true }] }),
        link('L2', 'c'),
        link('L3', 'a', { status: 'pending' }),
        link('L4', 'a', { role: 'guest' }),
        link('L5', 'nobody'),
      ],
      withLeads,
      buildTabTree(withLeads, true),
    );
    expect(groups.map((g) => [g.linkId, g.tabId, g.panes.map((p) => p.name)])).toEqual([
      ['L1', 'x', ['api']],
      ['L2', 'c', ['']],
      ['L5', null, ['']],
    ]);
  });
});
