// The rows of one file's diff as the panel draws them: one column or side by
// side, the comment notes and the open editor placed under the first row
// that shows their line, and the window of items near the visible part so
// that a diff of many thousands of lines draws only a few dozen rows.

import type { DiffLine, FileDiff } from './review_parse';

export type Side = 'old' | 'new';

export interface Anchor {
  side: Side;
  line: number;
}

export type Row =
  | { kind: 'head'; text: string }
  | { kind: 'line'; line: DiffLine }
  | { kind: 'pair'; left: DiffLine | null; right: DiffLine | null };

export const ROW_PX = 20;
export const NOTE_PX = 46;
export const EDITOR_PX = 108;
export const OVERSCAN_PX = 400;
export const DEFAULT_VIEW_PX = 600;

/** A removed line is anchored in the old file, any other in the new one. */
export function lineAnchor(line: DiffLine): Anchor {
  return line.kind === 'del' ? { side: 'old', line: line.old ?? 0 } : { side: 'new', line: line.new ?? 0 };
}

/** One column: a header per hunk, then every line. */
export function unifiedRows(diff: FileDiff): Row[] {
  const rows: Row[] = [];
  for (const h of diff.hunks) {
    rows.push({ kind: 'head', text: h.header });
    for (const line of h.lines) rows.push({ kind: 'line', line });
  }
  return rows;
}

/**
 * Side by side: a context line fills both sides; a run of removed lines
 * followed by a run of added ones pairs them in order, the shorter side
 * left empty.
 */
export function splitRows(diff: FileDiff): Row[] {
  const rows: Row[] = [];
  for (const h of diff.hunks) {
    rows.push({ kind: 'head', text: h.header });
    const lines = h.lines;
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      if (line.kind === 'ctx') {
        rows.push({ kind: 'pair', left: line, right: line });
        i++;
        continue;
      }
      const dels: DiffLine[] = [];
      while (i < lines.length && lines[i].kind === 'del') dels.push(lines[i++]);
      const adds: DiffLine[] = [];
      while (i < lines.length && lines[i].kind === 'add') adds.push(lines[i++]);
      for (let k = 0; k < Math.max(dels.length, adds.length); k++)
        rows.push({ kind: 'pair', left: dels[k] ?? null, right: adds[k] ?? null });
    }
  }
  return rows;
}

/** The anchors a row shows: the one line, or each side's. */
export function rowAnchors(row: Row): Anchor[] {
  if (row.kind === 'line') return [lineAnchor(row.line)];
  if (row.kind !== 'pair') return [];
  const out: Anchor[] = [];
  if (row.left)
    out.push(row.left.kind === 'ctx' ? { side: 'new', line: row.left.new ?? 0 } : lineAnchor(row.left));
  if (row.right && row.right !== row.left) out.push(lineAnchor(row.right));
  return out;
}

export const anchorKey = (a: Anchor) => `${a.side}:${a.line}`;

export type Item<C> =
  | { kind: 'row'; row: Row; top: number; height: number }
  | { kind: 'note'; comment: C; top: number; height: number }
  | { kind: 'editor'; anchor: Anchor; top: number; height: number };

/**
 * Rows, notes and the editor with their running offsets. The notes of an
 * anchor (and the editor, when it is anchored there) follow the first row
 * that shows it; notes whose anchor no row shows are left out.
 */
export function placeItems<C extends { side: Side; line: number }>(
  rows: Row[],
  comments: C[],
  editor: Anchor | null,
): { items: Item<C>[]; height: number } {
  const notes = new Map<string, C[]>();
  for (const c of comments) {
    const key = anchorKey(c);
    notes.set(key, [...(notes.get(key) ?? []), c]);
  }
  const shown = new Set<string>();
  const items: Item<C>[] = [];
  let top = 0;
  const add = (item: Item<C>) => {
    items.push(item);
    top += item.height;
  };
  const editorKey = editor ? anchorKey(editor) : null;
  for (const row of rows) {
    add({ kind: 'row', row, top, height: ROW_PX });
    for (const a of rowAnchors(row)) {
      const key = anchorKey(a);
      if (shown.has(key)) continue;
      shown.add(key);
      for (const c of notes.get(key) ?? []) add({ kind: 'note', comment: c, top, height: NOTE_PX });
      if (editor && key === editorKey) add({ kind: 'editor', anchor: editor, top, height: EDITOR_PX });
    }
  }
  return { items, height: top };
}

/** The items within the overscan above and below the visible part; the first found by binary search. */
export function visibleItems<T extends { top: number; height: number }>(
  items: T[],
  scrollTop: number,
  viewHeight: number,
): T[] {
  const from = scrollTop - OVERSCAN_PX;
  const to = scrollTop + (viewHeight > 0 ? viewHeight : DEFAULT_VIEW_PX) + OVERSCAN_PX;
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].top + items[mid].height <= from) lo = mid + 1;
    else hi = mid;
  }
  const out: T[] = [];
  for (let i = lo; i < items.length && items[i].top < to; i++) out.push(items[i]);
  return out;
}

// Syntax colouring: a small scanner, good enough to tell strings, numbers,
// comments and keywords apart in a diff line.

export type LangClass = 'c' | 'py' | 'sh' | null;
export type Token = { text: string; kind?: 'str' | 'num' | 'kw' | 'com' };

const C_EXT =
  'ts tsx js jsx mjs cjs rs go java kt c h cc cpp hpp cs swift dart php scala css scss json'.split(' ');
const PY_EXT = 'py rb toml yaml yml r'.split(' ');
const SH_EXT = 'sh bash zsh ps1 fish'.split(' ');

const KEYWORDS: Record<'c' | 'py' | 'sh', Set<string>> = {
  c: new Set(
    'abstract as async await break case catch class const continue debugger default delete do else enum export extends false final finally fn for from func function go if impl implements import in instanceof interface let loop match mod mut new nil none null package private protected pub public return self static struct super switch this throw throws trait true try type typeof use var void where while yield'.split(
      ' ',
    ),
  ),
  py: new Set(
    'and as assert async await break class continue def del elif else except false finally for from global if import in is lambda none nonlocal not or pass raise return self true try while with yield'.split(
      ' ',
    ),
  ),
  sh: new Set(
    'case do done elif else esac exit export fi for function if in local return then until while'.split(' '),
  ),
};

export function langClassOf(path: string): LangClass {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (C_EXT.includes(ext)) return 'c';
  if (PY_EXT.includes(ext)) return 'py';
  if (SH_EXT.includes(ext)) return 'sh';
  return null;
}

const WORD_START = /[A-Za-z_]/;
const WORD = /[A-Za-z0-9_]/;
const NUM = /[0-9_.xXa-fA-F]/;

export function colourLine(text: string, cls: LangClass): Token[] {
  if (!cls || text.length > 400) return [{ text }];
  const out: Token[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push({ text: plain });
    plain = '';
  };
  const push = (t: string, kind: Token['kind']) => {
    flush();
    out.push({ text: t, kind });
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    const two = text.slice(i, i + 2);
    if (two === '//' || ch === '#' || two === '/*') {
      const isComment = ch === '#' ? cls !== 'c' : cls === 'c';
      if (!isComment) {
        plain += ch;
        i++;
        continue;
      }
      if (two === '/*') {
        const end = text.indexOf('*/', i + 2);
        const stop = end < 0 ? text.length : end + 2;
        push(text.slice(i, stop), 'com');
        // The rest of the line after a comment stays plain.
        plain += text.slice(stop);
      } else push(text.slice(i), 'com');
      break;
    }
    if (ch === '"' || ch === "'" || ch === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== ch) j += text[j] === '\\' ? 2 : 1;
      const stop = Math.min(j + 1, text.length);
      push(text.slice(i, stop), 'str');
      i = stop;
      continue;
    }
    const prevWord = i > 0 && WORD.test(text[i - 1]);
    if (/[0-9]/.test(ch) && !prevWord) {
      let j = i + 1;
      while (j < text.length && NUM.test(text[j])) j++;
      if (j >= text.length || !WORD.test(text[j])) {
        push(text.slice(i, j), 'num');
        i = j;
        continue;
      }
    }
    if (WORD_START.test(ch) && !prevWord) {
      let j = i + 1;
      while (j < text.length && WORD.test(text[j])) j++;
      const word = text.slice(i, j);
      const probe = cls === 'py' ? word.toLowerCase() : word;
      if (KEYWORDS[cls].has(probe)) push(word, 'kw');
      else plain += word;
      i = j;
      continue;
    }
    plain += ch;
    i++;
  }
  flush();
  return out;
}
