// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import {
  dropTargetAt,
  effectiveParents,
  planDrop,
  planNest,
  type DragPoint,
  type ServerDropTarget,
} from './server_drop';

/** "id", "id@group" or "id@group^parent" ("id^parent" without a group). */
function list(layout: string): Server[] {
  return layout.split(' ').map((item) => {
    const [head, parent] = item.split('^');
    const [id, folder] = head.split('@');
    const server: Server = { id, name: id, host: 'h', folder: folder || null };
    if (parent) server.parent = parent;
    return server;
  });
}

/** The list in the notation of `list`, for comparing. */
const show = (servers: readonly Server[]) =>
  servers
    .map(
      (s) => `${s.id}${s.folder ? '@' + s.folder : ''}${typeof s.parent === 'string' ? '^' + s.parent : ''}`,
    )
    .join(' ');

const idsOf = (servers: readonly Server[]) => servers.map((s) => s.id).join(' ');

describe('effective parents', () => {
  test.each([
    ['a plain parent', 'h c^h', { h: null, c: 'h' }],
    ['a parent that is nested itself is ignored', 'a^b b^c c', { a: null, b: 'c', c: null }],
    ['a missing or own id nests nothing', 'a^gone b^b', { a: null, b: null }],
    ['a circle nests nothing', 'a^b b^a', { a: null, b: null }],
    ['a longer circle nests nothing', 'a^b b^c c^a', { a: null, b: null, c: null }],
    [
      'only a top-level parent counts, however long the chain',
      'a^b b^c c^d d',
      { a: null, b: null, c: 'd', d: null },
    ],
    ['a parent naming itself is top-level', 'a^b b^b', { a: 'b', b: null }],
    ['an empty parent is none', 'a^', { a: null }],
  ])('%s', (_, layout, want) => {
    expect(Object.fromEntries(effectiveParents(list(layout)))).toEqual(want);
  });
});

describe('dropping servers', () => {
  test.each<[string, string, string[], ServerDropTarget, string | null, string[]]>([
    [
      'a family head onto another entry takes its children into that group',
      'h@g1 c@g1^h x@g2',
      ['h'],
      { kind: 'row', id: 'x', after: true, parent: null },
      'c@g2^h x@g2 h@g2',
      ['h', 'c'],
    ],
    [
      'a family head cannot be nested',
      'h c^h x',
      ['h'],
      { kind: 'row', id: 'x', after: true, parent: 'x' },
      null,
      [],
    ],
    [
      'pushed right over a family member: nested under its head after the last child',
      'h@g c1@g^h c2@g^h y',
      ['y'],
      { kind: 'row', id: 'c2', after: true, parent: 'h' },
      'h@g c1@g^h c2@g^h y@g^h',
      ['y'],
    ],
    [
      'the ungrouped block with no ungrouped entry puts the entries first',
      'a@g b@g c@g',
      ['c', 'b'],
      { kind: 'ungrouped' },
      'c b a@g',
      ['c', 'b'],
    ],
    [
      'an empty group puts the entries at the end, in that group',
      'a b@g c',
      ['a'],
      { kind: 'group', folder: 'empty' },
      'b@g c a@empty',
      ['a'],
    ],
    [
      'a drop that changes neither group, parent nor order is nothing',
      'a b c',
      ['b'],
      { kind: 'row', id: 'c', after: false, parent: null },
      null,
      [],
    ],
    [
      'an order change alone saves no record',
      'a b c',
      ['a'],
      { kind: 'row', id: 'c', after: true, parent: null },
      'b c a',
      [],
    ],
    [
      'a child dropped out of its family loses its parent',
      'h c^h x',
      ['c'],
      { kind: 'row', id: 'x', after: true, parent: null },
      'h x c',
      ['c'],
    ],
    [
      'a stale parent is cleared when the entry moves group',
      'a^gone b@g',
      ['a'],
      { kind: 'group', folder: 'g' },
      'a@g b@g',
      ['a'],
    ],
    [
      'an entry dropped on itself is nothing',
      'a b',
      ['a'],
      { kind: 'row', id: 'a', after: true, parent: null },
      null,
      [],
    ],
    ['unknown ids are nothing', 'a b', ['zz'], { kind: 'ungrouped' }, null, []],
  ])('%s', (_, layout, ids, target, want, changed) => {
    const result = planDrop(list(layout), ids, target);
    expect(result && show(result.servers)).toBe(want);
    expect(result?.changed.map((s) => s.id) ?? []).toEqual(changed);
    if (result) expect(result.orderChanged).toBe(idsOf(result.servers) !== idsOf(list(layout)));
  });
});

describe('nesting servers', () => {
  test.each<[string, string, string[], string | null, string | null, string[]]>([
    [
      'under a plain entry of another group: after its last child, in its group',
      'p@g k@g^p a',
      ['a'],
      'p',
      'p@g k@g^p a@g^p',
      ['a'],
    ],
    ['never under an entry that is nested itself', 'p c^p a', ['a'], 'c', null, []],
    ['never under one of the moved entries', 'p a', ['a', 'p'], 'p', null, []],
    ['never a family head', 'p h c^h', ['h'], 'p', null, []],
    [
      'taken out: placed after the last child of its old head',
      'h c1^h c2^h x',
      ['c1'],
      null,
      'h c2^h c1 x',
      ['c1'],
    ],
    ['taken out when the first entry has no head: nothing', 'a h c^h', ['a', 'c'], null, null, []],
    ['already nested there: nothing', 'p c^p', ['c'], 'p', null, []],
  ])('%s', (_, layout, ids, parent, want, changed) => {
    const result = planNest(list(layout), ids, parent);
    expect(result && show(result.servers)).toBe(want);
    expect(result?.changed.map((s) => s.id) ?? []).toEqual(changed);
  });
});

describe('the drop target under the pointer', () => {
  const at = (hovered: string | null, dx = 0, after = false, zone: string | null = null): DragPoint => ({
    hovered,
    after,
    zone,
    dx,
  });
  /** Families shown open unless named in `closed`. */
  const shown =
    (servers: Server[], closed: string[] = []) =>
    (head: string) =>
      closed.includes(head)
        ? []
        : servers.filter((s) => effectiveParents(servers).get(s.id) === head).map((s) => s.id);

  test.each<[string, string, string[], DragPoint, string[], unknown]>([
    [
      'a group head',
      'a b@g',
      ['a'],
      at('grp:g'),
      [],
      { target: { kind: 'group', folder: 'g' }, under: null },
    ],
    ['over a dragged row', 'a b', ['a', 'b'], at('b'), [], null],
    [
      '35 px right only reorders',
      'a b',
      ['a'],
      at('b', 35),
      [],
      { target: { kind: 'row', id: 'b', after: false, parent: null }, under: null },
    ],
    [
      '36 px right nests under the row',
      'a b',
      ['a'],
      at('b', 36),
      [],
      { target: { kind: 'row', id: 'b', after: true, parent: 'b' }, under: 'b' },
    ],
    [
      '36 px over a child nests after the last shown child',
      'h c1^h c2^h y',
      ['y'],
      at('c1', 40),
      [],
      { target: { kind: 'row', id: 'c2', after: true, parent: 'h' }, under: 'h' },
    ],
    [
      'the last child skips dragged children',
      'h c1^h c2^h',
      ['c2'],
      at('c1', 40),
      [],
      { target: { kind: 'row', id: 'c1', after: true, parent: 'h' }, under: 'h' },
    ],
    [
      'a collapsed family nests right after its head',
      'h c1^h y',
      ['y'],
      at('c1', 40),
      ['h'],
      { target: { kind: 'row', id: 'h', after: true, parent: 'h' }, under: 'h' },
    ],
    ['a family head cannot be pushed under another', 'h c^h x', ['h'], at('x', 50), [], null],
    [
      'below an open head joins its family',
      'h c^h y',
      ['y'],
      at('h', 0, true),
      [],
      { target: { kind: 'row', id: 'h', after: true, parent: 'h' }, under: null },
    ],
    [
      'below a closed head stays top-level',
      'h c^h y',
      ['y'],
      at('h', 0, true),
      ['h'],
      { target: { kind: 'row', id: 'h', after: true, parent: null }, under: null },
    ],
    [
      'over a child keeps it in the family',
      'h c^h y',
      ['y'],
      at('c'),
      [],
      { target: { kind: 'row', id: 'c', after: false, parent: 'h' }, under: null },
    ],
    ['a head dragged over a child of its own family', 'h c^h', ['h'], at('c'), [], null],
    [
      'over a row of a circle: both top-level',
      'a^b b^a y',
      ['y'],
      at('a', 36),
      [],
      { target: { kind: 'row', id: 'a', after: true, parent: 'a' }, under: 'a' },
    ],
    [
      'the ungrouped zone',
      'a@g',
      ['a'],
      at(null, 0, false, 'srv:ungrouped'),
      [],
      { target: { kind: 'ungrouped' }, under: null },
    ],
    [
      'a group zone',
      'a',
      ['a'],
      at(null, 0, false, 'grp:g'),
      [],
      { target: { kind: 'group', folder: 'g' }, under: null },
    ],
    ['nowhere', 'a', ['a'], at(null), [], null],
  ])('%s', (_, layout, dragged, point, closed, want) => {
    const servers = list(layout);
    expect(dropTargetAt(servers, dragged, point, shown(servers, closed))).toEqual(want);
  });

  test('a push nests through the store plan: the dragged entry lands under the head', () => {
    const servers = list('h@g c^h y');
    const place = dropTargetAt(servers, ['y'], at('c', 36), shown(servers));
    expect(place).not.toBeNull();
    expect(show(planDrop(servers, ['y'], place!.target)!.servers)).toBe('h@g c^h y@g^h');
  });
});
