// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { parseUnifiedDiff } from './review_parse';
import {
  colourLine,
  EDITOR_PX,
  langClassOf,
  NOTE_PX,
  placeItems,
  ROW_PX,
  splitRows,
  unifiedRows,
  visibleItems,
} from './review_rows';

const diffOf = (body: string) => parseUnifiedDiff(`@@ -1,9 +1,9 @@\n${body}`);

describe('side by side', () => {
  test('three removed lines and one added give three rows, the last two without a right side', () => {
    const rows = splitRows(diffOf(' a\n-b\n-c\n-d\n+B\n e\n'));
    const shape = rows.map((r) =>
      r.kind === 'pair' ? [r.left?.text ?? null, r.right?.text ?? null] : r.kind,
    );
    expect(shape).toEqual(['head', ['a', 'a'], ['b', 'B'], ['c', null], ['d', null], ['e', 'e']]);
  });

  test('added lines without removed ones sit on the right alone; a removed run after them starts a new pairing', () => {
    const rows = splitRows(diffOf('+x\n+y\n-z\n+w\n'));
    const shape = rows
      .slice(1)
      .map((r) => (r.kind === 'pair' ? [r.left?.text ?? null, r.right?.text ?? null] : r.kind));
    expect(shape).toEqual([
      [null, 'x'],
      [null, 'y'],
      ['z', 'w'],
    ]);
  });

  test('one column keeps every line', () => {
    expect(unifiedRows(diffOf(' a\n-b\n+c\n'))).toHaveLength(4);
  });
});

describe('placing notes and the editor', () => {
  const rows = unifiedRows(diffOf(' a\n-b\n+b2\n c\n'));
  test('notes follow the first row showing their anchor; an unknown anchor is left out', () => {
    const comments = [
      { id: 'old', side: 'old' as const, line: 2 },
      { id: 'new', side: 'new' as const, line: 2 },
      { id: 'gone', side: 'new' as const, line: 99 },
    ];
    const { items, height } = placeItems(rows, comments, { side: 'new', line: 3 });
    const kinds = items.map((i) => (i.kind === 'note' ? i.comment.id : i.kind));
    expect(kinds).toEqual(['row', 'row', 'row', 'old', 'row', 'new', 'row', 'editor']);
    expect(height).toBe(5 * ROW_PX + 2 * NOTE_PX + EDITOR_PX);
    const editor = items.find((i) => i.kind === 'editor')!;
    expect(editor.top).toBe(5 * ROW_PX + 2 * NOTE_PX);
  });

  test('a context line shown on both sides carries its notes once', () => {
    const split = splitRows(diffOf(' a\n'));
    const { items } = placeItems(split, [{ id: 'n', side: 'new' as const, line: 1 }], null);
    expect(items.filter((i) => i.kind === 'note')).toHaveLength(1);
  });
});

describe('drawing only what is near the view', () => {
  const big = parseUnifiedDiff(
    `@@ -1,20000 +1,20000 @@\n${Array.from({ length: 20000 }, (_, i) => ` line ${i}`).join('\n')}\n`,
  );
  const { items } = placeItems(unifiedRows(big), [], null);
  test.each([
    ['at the top', 0, 0, 0],
    ['in the middle', 200_000, 600, Math.floor((200_000 - 400) / ROW_PX)],
    ['past the end', 10_000_000, 600, items.length],
  ])('%s', (_name, scrollTop, view, first) => {
    const shown = visibleItems(items, scrollTop, view);
    expect(shown.length).toBeLessThanOrEqual(Math.ceil((600 + 800) / ROW_PX) + 1);
    if (first < items.length) expect(items.indexOf(shown[0])).toBe(first);
    else expect(shown).toHaveLength(0);
  });
});

describe('colouring', () => {
  const kinds = (text: string, path: string) =>
    colourLine(text, langClassOf(path))
      .filter((t) => t.kind)
      .map((t) => [t.kind, t.text]);
  test.each([
    [
      '"#" is a comment for py',
      'x = 1 # note',
      'a.py',
      [
        ['num', '1'],
        ['com', '# note'],
      ],
    ],
    [
      '"#" is not a comment for c; the rest is still coloured',
      'a # b "s" return',
      'a.ts',
      [
        ['str', '"s"'],
        ['kw', 'return'],
      ],
    ],
    [
      '"//" comments c only',
      'let x = 1 // c',
      'a.rs',
      [
        ['kw', 'let'],
        ['num', '1'],
        ['com', '// c'],
      ],
    ],
    ['"/*" leaves the rest of the line plain', '/* a */ return', 'a.go', [['com', '/* a */']]],
    [
      'py keywords ignore case',
      'True or None',
      'a.py',
      [
        ['kw', 'True'],
        ['kw', 'or'],
        ['kw', 'None'],
      ],
    ],
    ['numbers are whole words', 'x1 0x1F 9z', 'a.c', [['num', '0x1F']]],
    ['an unclosed string runs to the end', "echo 'abc", 'a.sh', [['str', "'abc"]]],
    ['no class, no colour', 'return 1', 'README', []],
  ])('%s', (_name, text, path, expected) => {
    expect(kinds(text, path)).toEqual(expected);
  });
  test('lines longer than 400 characters stay plain', () => {
    expect(colourLine(`return ${'x'.repeat(400)}`, 'c')).toHaveLength(1);
  });
});
