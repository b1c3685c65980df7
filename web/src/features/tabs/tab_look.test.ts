// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { buildTabTree, fnv1a, groupTabs, tabDisplayTitle, tabLook } from './tab_look';

const pane = (fields: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'local',
  title: 'x',
  status: 'connected',
  ...fields,
});
const tab = (id: string, fields: Partial<Tab> = {}, p: Partial<Pane> = {}): Tab => ({
  id,
  title: id,
  activePaneId: p.id ?? `${id}-p`,
  layout: { type: 'pane', pane: pane({ id: `${id}-p`, ...p }) },
  ...fields,
});
const servers: Server[] = [
  { id: 'web', name: 'web', host: 'web.example', kind: 'ssh', color: '#f00' },
  { id: 'loc', name: 'api', host: '', kind: 'local', path: '/srv/api' },
];

describe('display titles', () => {
  test.each<[string, Partial<Tab>, Partial<Pane>, string]>([
    ['a shell-named local tab shows its folder', { title: 'bash' }, { cwd: '/srv/app/' }, 'app'],
    ['a placeholder title shows the launch folder', { title: '~' }, { launchCwd: '/srv/web' }, 'web'],
    ['a manual title stays', { title: 'mine', titleManual: true }, { cwd: '/srv/app' }, 'mine'],
    [
      'an SSH tab adds its entry name',
      { title: 'web' },
      { kind: 'ssh', serverId: 'web', cwd: '/var/www' },
      'www · web',
    ],
    [
      'an SSH tab in a folder named like its entry',
      { title: 'web' },
      { kind: 'ssh', serverId: 'web', cwd: '/home/web' },
      'web',
    ],
    [
      'a local entry tab in a subfolder',
      { title: 'api' },
      { serverId: 'loc', cwd: '/srv/api/src' },
      'src · api',
    ],
    ['an agent pane keeps the title', { title: 'bash' }, { agentProc: 'claude', cwd: '/srv/x' }, 'bash'],
    ['a nameless tab falls back to the shell', { title: '---' }, {}, 'bash'],
  ])('%s', (_name, fields, paneFields, title) => {
    expect(
      tabDisplayTitle(tab('t', fields, paneFields), servers, { defaultShell: '/bin/bash' }, 'This PC'),
    ).toBe(title);
  });

  test('a nameless tab without even a shell is "This PC"', () => {
    expect(tabDisplayTitle(tab('t', { title: '' }), servers, null, 'This PC')).toBe('This PC');
  });

  test('a split tab keeps its title', () => {
    const layout: Layout = {
      type: 'split',
      id: 's',
      dir: 'row',
      ratio: 0.5,
      a: { type: 'pane', pane: pane({ cwd: '/a' }) },
      b: { type: 'pane', pane: pane({ id: 'p2' }) },
    };
    expect(tabDisplayTitle({ id: 't', title: 'bash', activePaneId: 'p1', layout }, servers, null, 'x')).toBe(
      'bash',
    );
  });
});

describe('tab state and arrangement', () => {
  test.each<[Partial<Pane>[], string, boolean]>([
    [[{ status: 'connecting' }], 'connecting', false],
    [[{ agentState: 'working' }, { agentState: 'waiting' }], 'agent-waiting', true],
    [[{ agentState: 'done' }, { agentState: 'stalled', status: 'closed' }], 'agent-stalled', true],
    [[{}], 'agent-idle', false],
  ])('panes %j show %s', (panes, dot, attention) => {
    const [first, ...rest] = panes.map((p, i) => ({
      type: 'pane' as const,
      pane: pane({ id: `p${i}`, ...p }),
    }));
    const layout = rest.reduce<Layout>(
      (a, b, i) => ({ type: 'split', id: `s${i}`, dir: 'row', ratio: 0.5, a, b }),
      first,
    );
    expect(tabLook({ id: 't', title: 't', activePaneId: 'p0', layout })).toMatchObject({ dot, attention });
  });

  test('helpers follow their lead; a loop of leads stops; colours come from the first pane id', () => {
    const tabs = [
      tab('lead'),
      tab('other'),
      tab('h1', { link: { leadPaneId: 'lead-p' } }),
      tab('h2', { coord: { leadPaneId: 'h1-p' } }),
      tab('x', { link: { leadPaneId: 'y-p' } }),
      tab('y', { link: { leadPaneId: 'x-p' } }),
    ];
    const a = buildTabTree(tabs, true);
    expect(a.visual).toEqual(['lead', 'h1', 'h2', 'other', 'x', 'y']);
    expect(a.top.map((t) => t.id)).toEqual(['lead', 'other', 'x', 'y']);
    expect(a.colour.get('lead')).toBe(fnv1a('lead-p') % 8);
    expect(buildTabTree(tabs, false).visual).toEqual(['lead', 'other', 'h1', 'h2', 'x', 'y']);
  });

  test.each<[string, Tab[], boolean, [string, string][], string[][], Record<string, string[]>]>([
    [
      'tied tabs stay top-level without gathering, spawned helpers still gather',
      [tab('a'), tab('b', { link: { leadPaneId: 'a-p' } }), tab('c', { coord: { leadPaneId: 'a-p' } })],
      false,
      [],
      [['a'], ['b']],
      { a: ['c'] },
    ],
    [
      'a chain of three (C tied to B, B spawned by A) gathers under A',
      [tab('a'), tab('b', { coord: { leadPaneId: 'a-p' } }), tab('c', { link: { leadPaneId: 'b-p' } })],
      true,
      [],
      [['a']],
      { a: ['b', 'c'] },
    ],
    [
      'a talk between two top tabs draws them as a pair at the place of the first',
      [tab('a'), tab('x'), tab('b')],
      true,
      [['b-p', 'a-p']],
      [['a', 'b'], ['x']],
      {},
    ],
    [
      'a tab already paired is not paired again, and a helper is never paired',
      [tab('a'), tab('b'), tab('c'), tab('h', { coord: { leadPaneId: 'c-p' } })],
      true,
      [
        ['a-p', 'b-p'],
        ['b-p', 'c-p'],
        ['h-p', 'a-p'],
      ],
      [['a', 'b'], ['c']],
      { c: ['h'] },
    ],
    [
      'a tab whose lead pane lies in its own tab is top-level',
      [tab('a', { coord: { leadPaneId: 'a-p' } }), tab('b', { link: { leadPaneId: 'gone' } })],
      true,
      [],
      [['a'], ['b']],
      {},
    ],
    [
      "the chief's tab is never drawn and leads nobody",
      [tab('boss', { chief: true }), tab('a', { coord: { leadPaneId: 'boss-p' } })],
      true,
      [['boss-p', 'a-p']],
      [['a']],
      {},
    ],
  ])('tree: %s', (_, tabs, collect, talks, items, helpers) => {
    const tree = buildTabTree(tabs, collect, talks);
    expect(tree.items.map((item) => item.map((t) => t.id))).toEqual(items);
    expect(Object.fromEntries([...tree.helpersOf].map(([k, v]) => [k, v.map((t) => t.id)]))).toEqual(helpers);
    expect(tree.visual).toEqual(items.flat().flatMap((id) => [id, ...(helpers[id] ?? [])]));
  });

  test('nine leads: once all eight colours are taken the ninth keeps its hashed colour', () => {
    const tabs = Array.from({ length: 9 }, (_, i) => [
      tab(`l${i}`),
      tab(`h${i}`, { coord: { leadPaneId: `l${i}-p` } }),
    ]).flat();
    const tree = buildTabTree(tabs, true);
    const colours = Array.from({ length: 9 }, (_, i) => tree.colour.get(`l${i}`));
    expect(new Set(colours.slice(0, 8)).size).toBe(8);
    expect(colours[8]).toBe(fnv1a('l8-p') % 8);
  });

  test('members of a fan-out share one colour from the bundle id; a lead keeps its own', () => {
    const fan = { id: 'fan-1', letter: 'A' };
    const tabs = [
      tab('m1', { fanout: fan }),
      tab('m2', { fanout: { ...fan, letter: 'B' } }),
      tab('m3', { fanout: fan }),
      tab('h', { coord: { leadPaneId: 'm3-p' } }),
    ];
    const tree = buildTabTree(tabs, true);
    const lead = fnv1a('m3-p') % 8;
    let bundle = fnv1a('fan-1') % 8;
    if (bundle === lead) bundle = (bundle + 1) % 8;
    expect([tree.colour.get('m1'), tree.colour.get('m2'), tree.colour.get('m3')]).toEqual([
      bundle,
      bundle,
      lead,
    ]);
    expect(tree.colour.has('h')).toBe(false);
  });

  test('project groups join drive folders that differ in case, slashes and a trailing slash', () => {
    const groups = groupTabs(
      [
        tab('a', {}, { cwd: 'C:\\Work\\App' }),
        tab('b', {}, { cwd: 'c:/work/app/' }),
        tab('c'),
        tab('d', {}, { launchCwd: '/srv/x' }),
      ],
      'project',
      servers,
    );
    expect(groups.map((g) => [g.key, g.label, g.tabs.map((t) => t.id)])).toEqual([
      ['d:c:/work/app', 'App', ['a', 'b']],
      ['other', 'tab.groupOther', ['c']],
      ['d:/srv/x', 'x', ['d']],
    ]);
  });

  test('host groups: SSH by server, local entries by id, loose folders by folder', () => {
    const groups = groupTabs(
      [
        tab('a', {}, { kind: 'ssh', serverId: 'web' }),
        tab('b', {}, { serverId: 'loc' }),
        tab('c', {}, { cwd: '/tmp' }),
        tab('d'),
        tab('e', {}, { kind: 'ssh', serverId: 'web' }),
      ],
      'host',
      servers,
    );
    expect(groups.map((g) => [g.key, g.label, g.colour, g.tabs.length])).toEqual([
      ['s:web', 'web', '#f00', 2],
      ['ls:loc', 'api', undefined, 1],
      ['ld:/tmp', 'tmp', undefined, 1],
      ['local', 'tab.groupLocal', undefined, 1],
    ]);
  });
});
