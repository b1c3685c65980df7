// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../../api/records';
import {
  clickSelect,
  entryIcon,
  entryLabel,
  formatMtime,
  isUnusableName,
  nextSort,
  NO_SELECTION,
  shownName,
  visibleRows,
  type SortOrder,
} from './sftp_rows';

const file = (name: string, size = 0, mtime = 0): FileEntry => ({
  name,
  path: `/d/${name}`,
  isDir: false,
  size,
  mtime,
});
const dir = (name: string, size = 0, mtime = 0): FileEntry => ({ ...file(name, size, mtime), isDir: true });
const names = (rows: FileEntry[]) => rows.map((r) => r.name);

describe('visibleRows', () => {
  const entries = [
    file('c', 5, 30),
    dir('b', 0, 10),
    file('B', 5, 20),
    dir('A', 0, 40),
    file('README'),
    file('readme.md'),
    file('.env'),
    dir('.git'),
  ];

  it.each<[string, string, boolean, SortOrder, string[]]>([
    [
      'folders first, names without regard to case',
      '',
      false,
      { key: 'name', asc: true },
      ['A', 'b', 'B', 'c', 'README', 'readme.md'],
    ],
    [
      'descending names keep folders first',
      '',
      false,
      { key: 'name', asc: false },
      ['b', 'A', 'readme.md', 'README', 'c', 'B'],
    ],
    [
      'a filter matches without regard to case',
      'READ',
      false,
      { key: 'name', asc: true },
      ['README', 'readme.md'],
    ],
    [
      'hidden names show only when asked',
      '',
      true,
      { key: 'name', asc: true },
      ['.git', 'A', 'b', '.env', 'B', 'c', 'README', 'readme.md'],
    ],
    ['hidden names stay out even when they match', 'env', false, { key: 'name', asc: true }, []],
    [
      'size descending ties break by name ascending',
      '',
      false,
      { key: 'size', asc: false },
      ['A', 'b', 'B', 'c', 'README', 'readme.md'],
    ],
    ['size ascending', '', false, { key: 'size', asc: true }, ['A', 'b', 'README', 'readme.md', 'B', 'c']],
    [
      'time descending keeps folders first',
      '',
      false,
      { key: 'mtime', asc: false },
      ['A', 'b', 'c', 'B', 'README', 'readme.md'],
    ],
  ])('%s', (_, filter, hidden, sort, expected) => {
    expect(names(visibleRows(entries, filter, hidden, sort))).toEqual(expected);
  });

  it('compares accented letters equal to plain ones', () => {
    expect(names(visibleRows([file('éb'), file('ea')], '', false, { key: 'name', asc: true }))).toEqual([
      'ea',
      'éb',
    ]);
  });
});

describe('nextSort', () => {
  it.each<[SortOrder, 'name' | 'size' | 'mtime', SortOrder]>([
    [{ key: 'name', asc: true }, 'name', { key: 'name', asc: false }],
    [{ key: 'name', asc: true }, 'size', { key: 'size', asc: false }],
    [{ key: 'size', asc: false }, 'mtime', { key: 'mtime', asc: false }],
    [{ key: 'mtime', asc: false }, 'name', { key: 'name', asc: true }],
    [{ key: 'size', asc: false }, 'size', { key: 'size', asc: true }],
  ])('%j clicked on %s gives %j', (current, key, next) => expect(nextSort(current, key)).toEqual(next));
});

describe('clickSelect', () => {
  const rows = ['a', 'b', 'c', 'd', 'e'].map((n) => file(n));
  const paths = (sel: { paths: ReadonlySet<string> }) => [...sel.paths].map((p) => p.slice(3)).sort();
  const plain = { ctrl: false, shift: false };

  it('a click selects that row alone and anchors there', () => {
    const sel = clickSelect({ paths: new Set(['/d/a', '/d/b']), anchor: 0 }, rows, 3, plain);
    expect(paths(sel)).toEqual(['d']);
    expect(sel.anchor).toBe(3);
  });

  it('ctrl-click toggles one row', () => {
    let sel = clickSelect(NO_SELECTION, rows, 1, plain);
    sel = clickSelect(sel, rows, 3, { ctrl: true, shift: false });
    expect(paths(sel)).toEqual(['b', 'd']);
    sel = clickSelect(sel, rows, 1, { ctrl: true, shift: false });
    expect(paths(sel)).toEqual(['d']);
  });

  it.each([
    ['shift replaces the selection with the range from the anchor', 1, 3, false, ['b', 'c', 'd']],
    ['shift ranges backwards too', 3, 1, false, ['b', 'c', 'd']],
    ['shift with ctrl adds the range', 1, 3, true, ['b', 'c', 'd', 'e']],
  ])('%s', (_, anchor, to, ctrl, expected) => {
    const sel = clickSelect({ paths: new Set(['/d/e']), anchor }, rows, to, { ctrl, shift: true });
    expect(paths(sel)).toEqual(expected);
    expect(sel.anchor).toBe(anchor);
  });

  it('shift after filtering ranges over the filtered order', () => {
    const shown = visibleRows([file('x1'), file('y'), file('x2'), file('x3')], 'x', false, {
      key: 'name',
      asc: true,
    });
    const sel = clickSelect(clickSelect(NO_SELECTION, shown, 0, plain), shown, 2, {
      ctrl: false,
      shift: true,
    });
    expect(paths(sel)).toEqual(['x1', 'x2', 'x3']);
  });
});

describe('names a server lists', () => {
  it.each([
    ['ok.txt', false],
    ['.hidden', false],
    ['...', false],
    ['a b', false],
    ['back\\slash', false],
    ['', true],
    ['.', true],
    ['..', true],
    ['a/b', true],
    ['/', true],
    ['../x', true],
    ['a\0b', true],
    ['\0', true],
  ])('%j unusable: %s', (name, unusable) => expect(isUnusableName(name)).toBe(unusable));

  it.each([
    ['ok.txt', 'ok.txt'],
    ['a\0b', 'a␀b'],
    ['line\nbreak', 'line␊break'],
    ['tab\there\x7f', 'tab␉here␡'],
    ['名前', '名前'],
  ])('%j is shown as %j', (name, shown) => expect(shownName(name)).toBe(shown));

  it.each<[FileEntry, string, string]>([
    [file('notes.txt'), 'notes.txt', 'file'],
    [dir('src'), 'src', 'dir'],
    [{ ...file('up'), kind: 'link', target: '..' }, 'up → ..', 'link'],
    [{ ...file('gone'), kind: 'link' }, 'gone → ', 'link'],
    [{ ...file('x\0'), kind: 'link', target: 'y\0z' }, 'x␀ → y␀z', 'link'],
  ])('%j reads %j with a %s icon', (entry, label, icon) => {
    expect(entryLabel(entry)).toBe(label);
    expect(entryIcon(entry)).toBe(icon);
  });

  it('a click or a range never selects an unusable name', () => {
    const rows = [file('a'), file('..'), file('b/c'), file('d')];
    const plain = { ctrl: false, shift: false };
    const first = clickSelect(NO_SELECTION, rows, 0, plain);
    expect(clickSelect(first, rows, 1, plain)).toBe(first);
    expect(clickSelect(first, rows, 2, { ctrl: true, shift: false })).toBe(first);
    const range = clickSelect(first, rows, 3, { ctrl: false, shift: true });
    expect([...range.paths]).toEqual(['/d/a', '/d/d']);
  });
});

describe('formatMtime', () => {
  it('is empty for an unknown time', () => expect(formatMtime(0)).toBe(''));
  it('pads month, day, hour and minute', () => {
    const when = new Date(2024, 0, 5, 7, 3).getTime() / 1000;
    expect(formatMtime(when)).toBe('2024-01-05 07:03');
  });
});
