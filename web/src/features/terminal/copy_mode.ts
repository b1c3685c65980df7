// The keyboard-driven copy mode: a cursor over the buffer, an optional
// anchor, and the moves of its keys. Pure, over a small view of the buffer.
// It moves in cells, as the selection does: a wide character is one stop of
// two cells (the cursor stands on its first), combining marks share their
// base's cell. Counted in text positions, "$" fell short on a line of wide
// characters and "w" landed beside words.

import type { Terminal } from '@xterm/xterm';

export interface CopyCursor {
  row: number;
  col: number;
  anchor: { row: number; col: number } | null;
}

export interface BufferView {
  /** Lines in the buffer (scrollback and screen). */
  length: number;
  cols: number;
  screenRows: number;
  /**
   * The line's cells, `cols` of them: each cell's characters, " " for an
   * empty cell and "" for the second cell of a wide character.
   */
  cells(row: number): readonly string[];
}

export type CopyModeResult =
  { kind: 'move'; cursor: CopyCursor } | { kind: 'copy' } | { kind: 'exit' } | { kind: 'none' };

/** A terminal's active buffer as copy mode reads it. */
export function terminalView(term: Terminal): BufferView {
  const b = term.buffer.active;
  const cols = term.cols;
  return {
    length: b.length,
    cols,
    screenRows: term.rows,
    cells: (row) => {
      const line = b.getLine(row);
      const out: string[] = [];
      for (let x = 0; x < cols; x++) {
        const cell = line?.getCell(x);
        out.push(!cell ? ' ' : cell.getWidth() === 0 ? '' : cell.getChars() || ' ');
      }
      return out;
    },
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const blank = (cell: string | undefined) => cell === undefined || cell === ' ';

/** The cell a column stands in: the first cell of the wide character it may be the second of. */
function lead(cells: readonly string[], col: number): number {
  let c = col;
  while (c > 0 && cells[c] === '') c--;
  return c;
}

/** Cells the character at `col` takes (its first cell given). */
const span = (cells: readonly string[], col: number) => (cells[col + 1] === '' ? 2 : 1);

function lastNonBlank(cells: readonly string[]): number {
  for (let i = cells.length - 1; i >= 0; i--) if (!blank(cells[i])) return lead(cells, i);
  return 0;
}

function nextWordStart(cells: readonly string[], col: number): number {
  let i = col;
  while (i < cells.length && !blank(cells[i])) i++;
  while (i < cells.length && blank(cells[i])) i++;
  return i < cells.length ? i : lead(cells, cells.length - 1);
}

function prevWordStart(cells: readonly string[], col: number): number {
  let i = col - 1;
  while (i > 0 && blank(cells[i])) i--;
  while (i > 0 && !blank(cells[i - 1])) i--;
  return Math.max(0, i);
}

export function copyModeStart(view: BufferView): CopyCursor {
  return { row: Math.max(0, view.length - 1), col: 0, anchor: null };
}

/** What one key does in copy mode. */
export function copyModeKey(
  key: { key: string; ctrlKey: boolean },
  cur: CopyCursor,
  view: BufferView,
): CopyModeResult {
  const maxRow = Math.max(0, view.length - 1);
  const at = (row: number, col: number): CopyModeResult => {
    const r = clamp(row, 0, maxRow);
    return {
      kind: 'move',
      cursor: { ...cur, row: r, col: lead(view.cells(r), clamp(col, 0, view.cols - 1)) },
    };
  };
  const half = Math.max(1, Math.floor(view.screenRows / 2));
  if (key.ctrlKey) {
    if (key.key === 'u' || key.key === 'U') return at(cur.row - half, cur.col);
    if (key.key === 'd' || key.key === 'D') return at(cur.row + half, cur.col);
    return { kind: 'none' };
  }
  const cells = view.cells(cur.row);
  switch (key.key) {
    case 'Escape':
    case 'q':
      return { kind: 'exit' };
    case 'y':
    case 'Enter':
      return { kind: 'copy' };
    case 'v':
      return { kind: 'move', cursor: { ...cur, anchor: cur.anchor ? null : { row: cur.row, col: cur.col } } };
    case 'h':
    case 'ArrowLeft':
      return at(cur.row, cur.col - 1);
    case 'l':
    case 'ArrowRight': {
      const next = cur.col + span(cells, cur.col);
      return at(cur.row, next < view.cols ? next : cur.col);
    }
    case 'k':
    case 'ArrowUp':
      return at(cur.row - 1, cur.col);
    case 'j':
    case 'ArrowDown':
      return at(cur.row + 1, cur.col);
    case 'PageUp':
      return at(cur.row - view.screenRows, cur.col);
    case 'PageDown':
      return at(cur.row + view.screenRows, cur.col);
    case '0':
    case 'Home':
      return at(cur.row, 0);
    case '$':
    case 'End':
      return at(cur.row, lastNonBlank(cells));
    case 'g':
      return at(0, cur.col);
    case 'G':
      return at(maxRow, cur.col);
    case 'w':
      return at(cur.row, nextWordStart(cells, cur.col));
    case 'b':
      return at(cur.row, prevWordStart(cells, cur.col));
    default:
      return { kind: 'none' };
  }
}

/** The selected range, row-major and inclusive of the last character's cells: start and length in cells. */
export function copySelection(
  cur: CopyCursor,
  view: BufferView,
): { col: number; row: number; length: number } {
  const a = cur.anchor ?? { row: cur.row, col: cur.col };
  const [from, to] =
    a.row < cur.row || (a.row === cur.row && a.col <= cur.col)
      ? [a, { row: cur.row, col: cur.col }]
      : [{ row: cur.row, col: cur.col }, a];
  const last = to.col + span(view.cells(to.row), to.col) - 1;
  return { col: from.col, row: from.row, length: (to.row - from.row) * view.cols + (last - from.col) + 1 };
}
