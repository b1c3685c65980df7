// The keyboard-driven copy mode: a cursor over the buffer, an optional
// anchor, and the moves of its keys. Pure, over a small view of the buffer.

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
  /** The line's text as displayed (one character per cell). */
  line(row: number): string;
}

export type CopyModeResult =
  { kind: 'move'; cursor: CopyCursor } | { kind: 'copy' } | { kind: 'exit' } | { kind: 'none' };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function lastNonBlank(text: string): number {
  for (let i = text.length - 1; i >= 0; i--) if (text[i] !== ' ') return i;
  return 0;
}

function nextWordStart(text: string, col: number, cols: number): number {
  let i = col;
  while (i < text.length && text[i] !== ' ') i++;
  while (i < text.length && text[i] === ' ') i++;
  return i < text.length ? i : cols - 1;
}

function prevWordStart(text: string, col: number): number {
  let i = col - 1;
  while (i > 0 && (text[i] ?? ' ') === ' ') i--;
  while (i > 0 && text[i - 1] !== ' ') i--;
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
  const at = (row: number, col: number): CopyModeResult => ({
    kind: 'move',
    cursor: { ...cur, row: clamp(row, 0, maxRow), col: clamp(col, 0, view.cols - 1) },
  });
  const half = Math.max(1, Math.floor(view.screenRows / 2));
  if (key.ctrlKey) {
    if (key.key === 'u' || key.key === 'U') return at(cur.row - half, cur.col);
    if (key.key === 'd' || key.key === 'D') return at(cur.row + half, cur.col);
    return { kind: 'none' };
  }
  const text = view.line(cur.row);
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
    case 'ArrowRight':
      return at(cur.row, cur.col + 1);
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
      return at(cur.row, lastNonBlank(text));
    case 'g':
      return at(0, cur.col);
    case 'G':
      return at(maxRow, cur.col);
    case 'w':
      return at(cur.row, nextWordStart(text, cur.col, view.cols));
    case 'b':
      return at(cur.row, prevWordStart(text, cur.col));
    default:
      return { kind: 'none' };
  }
}

/** The selected range, row-major and inclusive: start and length in cells. */
export function copySelection(cur: CopyCursor, cols: number): { col: number; row: number; length: number } {
  const a = cur.anchor ?? { row: cur.row, col: cur.col };
  const [from, to] =
    a.row < cur.row || (a.row === cur.row && a.col <= cur.col)
      ? [a, { row: cur.row, col: cur.col }]
      : [{ row: cur.row, col: cur.col }, a];
  return { col: from.col, row: from.row, length: (to.row - from.row) * cols + (to.col - from.col) + 1 };
}
