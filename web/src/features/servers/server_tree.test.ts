// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import type { Tab } from '../../store/tab_types';
import {
  buildServerTree,
  collapseAllGroups,
  COLLAPSE_OPEN,
  COLLAPSE_OTHER,
  expandAllGroups,
  familyKey,
  initialConsonants,
  machineBlockKey,
  machineKey,
  matchServer,
  nestCandidates,
  openNowList,
  quickConnectTarget,
  rangeBetween,
  recentList,
  serverActivity,
  type ServerTree,
  type TreeItem,
} from './server_tree';

const srv = (id: string, extra: Partial<Server> = {}): Server => ({
  id,
  name: id,
  host: 'h',
  kind: 'ssh',
  user: 'u',
  port: 22,
  ...extra,
});

/** The drawn tree as text: "[block] item item", families as head(children), machines as {members}. */
function draw(tree: ServerTree): string {
  const item = (i: TreeItem) =>
    i.kind === 'row'
      ? i.server.id
      : i.kind === 'family'
        ? `${i.head.id}(${i.collapsed ? '-' : i.children.map((c) => c.id).join(',')})`
        : `{${i.collapsed ? '-' : i.members.map((m) => m.id).join(',')}}`;
  return [tree.ungrouped, ...tree.groups]
    .map((b) => `[${b.group ?? ''}${b.collapsed ? '-' : ''}] ${b.items.map(item).join(' ')}`.trim())
    .join(' ');
}

describe('search', () => {
  test.each<[string, Partial<Server>, string, boolean]>([
    [
      'every word somewhere',
      { name: 'Prod API', host: 'api.example.com', user: 'deploy' },
      'prod deploy',
      true,
    ],
    ['a word nowhere', { name: 'Prod API' }, 'prod staging', false],
    ['tags and group count', { tags: ['gpu'], folder: 'Lab' }, 'lab gpu', true],
    ['Hangul initials', { name: '개발 서버' }, 'ㄱㅂㅅ', true],
    ['Hangul initials across the blank', { name: '개발 서버' }, 'ㅂㅅ', true],
    ['initials must be in order', { name: '개발 서버' }, 'ㅅㄱ', false],
    ['a mixed query: the plain word must still match', { name: '개발 서버', host: 'dev' }, 'dev ㄱㅂ', true],
    ['initials only for words that hold them', { name: '개발' }, 'ㄱㅂ zz', false],
    ['the full syllable matches too', { name: '개발 서버' }, '서버', true],
  ])('%s', (_, fields, query, want) => {
    expect(matchServer(srv('x', { name: '', host: '', user: '', ...fields }), query)).toBe(want);
  });

  test('initial consonants of syllables; other characters kept', () => {
    expect(initialConsonants('한글 abc 까')).toBe('ㅎㄱ abc ㄲ');
  });
});

describe('quick connect', () => {
  test.each([
    ['ab@host:2222', { user: 'ab', host: 'host', port: 2222 }],
    ['  ab@host  ', { user: 'ab', host: 'host', port: 22 }],
    ['ab@host:', null],
    ['a b@host', null],
    ['ab@ho@st', null],
    ['host', null],
  ])('%s', (text, want) => {
    expect(quickConnectTarget(text)).toEqual(want);
  });
});

describe('machine keys', () => {
  test.each<[string, Partial<Server>, string | null]>([
    [
      'user, lower-cased host, port',
      { user: ' u ', host: ' Box.Example ', port: 2200 },
      'u@box.example:2200',
    ],
    ['with a jump server', { jump: 'j1' }, 'u@h:22>j1'],
    ['a local entry has none', { kind: 'local' }, null],
    ['a blank host has none', { host: '  ' }, null],
  ])('%s', (_, fields, want) => {
    expect(machineKey(srv('x', fields))).toBe(want);
  });
});

describe('the drawn tree', () => {
  test.each<[string, Server[], string[], string, string[]]>([
    [
      'ungrouped, folders in order, then groups only servers use',
      [srv('a'), srv('b', { folder: 'Z' }), srv('c', { folder: 'New' })],
      ['Z', 'Empty'],
      '[] a [Z] b [Empty] [New] c',
      [],
    ],
    [
      "a child is drawn in its parent's group whatever its own folder says",
      [srv('h', { folder: 'A' }), srv('c', { folder: 'B', parent: 'h', host: 'other' })],
      ['A', 'B'],
      '[] [A] h(c) [B]',
      [],
    ],
    [
      'two entries on one machine (host in any case) form a block; another port stays a row',
      [srv('m1', { cwd: '' }), srv('m2', { host: 'H', cwd: '/srv' }), srv('m3', { port: 2200 })],
      [],
      '[] {m1,m2} m3',
      [],
    ],
    [
      'family heads and children stay out of machine blocks',
      [srv('h'), srv('c', { parent: 'h' }), srv('m')],
      [],
      '[] h(c) m',
      [],
    ],
    [
      'collapsed group, family and machine block',
      [srv('h', { folder: 'G' }), srv('c', { parent: 'h', host: 'x' }), srv('m1'), srv('m2')],
      ['G'],
      '[] {-} [G-] h(-)',
      ['G', familyKey('h'), machineBlockKey(null, 'u@h:22')],
    ],
    ['the ungrouped block collapses only beside groups', [srv('a')], [], '[] a', [COLLAPSE_OTHER]],
  ])('%s', (_, servers, folders, want, collapsed) => {
    expect(draw(buildServerTree(servers, folders, '', new Set(collapsed)))).toBe(want);
  });

  test('a search opens what is collapsed and shows only groups with matches', () => {
    const servers = [
      srv('web', { folder: 'G' }),
      srv('db', { folder: 'H' }),
      srv('web2', { parent: 'web', host: 'x' }),
    ];
    const collapsed = new Set(['G', familyKey('web')]);
    expect(draw(buildServerTree(servers, ['G', 'H', 'Empty'], '', collapsed))).toBe(
      '[] [G-] web(-) [H] db [Empty]',
    );
    const found = buildServerTree(servers, ['G', 'H', 'Empty'], 'web', collapsed);
    expect(draw(found)).toBe('[] [G] web(web2)');
    expect(found.order.map((s) => s.id)).toEqual(['web', 'web2']);
  });

  test('keyboard order skips collapsed parts and machine heads', () => {
    const servers = [srv('a', { host: 'a' }), srv('m1'), srv('m2'), srv('g1', { folder: 'G', host: 'g' })];
    const tree = buildServerTree(servers, ['G'], '', new Set(['G']));
    expect(tree.order.map((s) => s.id)).toEqual(['a', 'm1', 'm2']);
    expect(rangeBetween(tree.order, 'm2', 'a')).toEqual(['a', 'm1', 'm2']);
    expect(rangeBetween(tree.order, null, 'm1')).toEqual(['m1']);
  });

  test('collapse all keeps section keys and opens families; expand all keeps only section keys', () => {
    const keys = [COLLAPSE_OPEN, 'Old', familyKey('x')];
    expect(collapseAllGroups(keys, ['G', 'H'])).toEqual([COLLAPSE_OPEN, 'G', 'H']);
    expect(expandAllGroups(keys)).toEqual([COLLAPSE_OPEN]);
  });
});

describe('nesting candidates', () => {
  test.each<[string, Server[], string[], string[]]>([
    ['every top-level entry outside the set', [srv('a'), srv('b'), srv('c', { parent: 'b' })], ['a'], ['b']],
    [
      'a head with children outside the set has none',
      [srv('h'), srv('c', { parent: 'h' }), srv('x')],
      ['h'],
      [],
    ],
    [
      'a head moved with all its children is fine',
      [srv('h'), srv('c', { parent: 'h' }), srv('x')],
      ['h', 'c'],
      ['x'],
    ],
    [
      'a circle leaves both top-level',
      [srv('a', { parent: 'b' }), srv('b', { parent: 'a' }), srv('y')],
      ['y'],
      ['a', 'b'],
    ],
  ])('%s', (_, servers, ids, want) => {
    expect(nestCandidates(servers, ids).map((s) => s.id)).toEqual(want);
  });
});

describe('shortcut sections', () => {
  const pane = (serverId: string, status: string, agentState?: string) => ({
    type: 'pane',
    pane: { id: `${serverId}-${Math.random()}`, kind: 'ssh', title: '', status, serverId, agentState },
  });
  const tab = (id: string, ...panes: ReturnType<typeof pane>[]) =>
    ({
      id,
      title: id,
      activePaneId: '',
      layout:
        panes.length === 1
          ? panes[0]
          : { type: 'split', id: 's', dir: 'row', ratio: 0.5, a: panes[0], b: panes[1] },
    }) as unknown as Tab;

  test('activity per server: tabs counted once, agents only in connected panes', () => {
    const act = serverActivity([
      tab('t1', pane('a', 'connected', 'working'), pane('a', 'connecting', 'waiting')),
      tab('t2', pane('a', 'connected', 'stalled')),
      tab('t3', pane('b', 'connecting')),
    ]);
    expect(act.get('a')).toEqual({ activity: { tabs: 2, working: 1, need: 1, done: 0 }, link: 'connected' });
    expect(act.get('b')).toEqual({ activity: { tabs: 1, working: 0, need: 0, done: 0 }, link: 'connecting' });
  });

  test('open now: waiting, then working, then done, then the rest; ties by recent use', () => {
    const servers = ['idle', 'done', 'work', 'wait', 'closed', 'idle2'].map((id) => srv(id));
    const act = serverActivity([
      tab('1', pane('idle', 'connected')),
      tab('2', pane('done', 'connected', 'done')),
      tab('3', pane('work', 'connected', 'working')),
      tab('4', pane('wait', 'connected', 'waiting')),
      tab('5', pane('idle2', 'connected')),
    ]);
    expect(openNowList(servers, act, { idle: 1, idle2: 5 }).map((s) => s.id)).toEqual([
      'wait',
      'work',
      'done',
      'idle2',
      'idle',
    ]);
  });

  test('recent: not favourites, not open, newest first, at most 5', () => {
    const servers = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'fav', 'open'].map((id) =>
      srv(id, { favorite: id === 'fav' }),
    );
    const act = serverActivity([tab('1', pane('open', 'connected'))]);
    const recent = { a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, fav: 9, open: 10, g: 'x' };
    expect(recentList(servers, act, recent).map((s) => s.id)).toEqual(['f', 'e', 'd', 'c', 'b']);
  });
});
