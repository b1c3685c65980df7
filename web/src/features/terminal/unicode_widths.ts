// Cell widths for the pane's terminal: the C library's wcwidth of each code
// point (cell_widths_table.ts), which is what the programs in a pane count
// their lines with. Measured by grapheme cluster instead, a character that a
// variation selector makes an emoji (❤️, ✔️) took two cells where bash and
// vim count one, a skin tone or a Devanagari vowel sign joined its
// neighbour, and the cursor drifted from where the program holds it. A
// glyph drawn wider than its cells is fitted into them by the renderer
// (glyph_fit.ts, and the WebGL renderer's rescaling), never widened.

import type { IUnicodeVersionProvider, Terminal } from '@xterm/xterm';
import { WIDTH_RUNS } from './cell_widths_table';

export const CELL_WIDTHS_VERSION = 'libc';

const BMP = new Uint8Array(0x10000).fill(1);
/** The runs above the BMP, as [first, last, width] triples, ascending. */
const ASTRAL: number[] = [];
for (let i = 0; i < WIDTH_RUNS.length; i += 3) {
  const [first, last, width] = [WIDTH_RUNS[i], WIDTH_RUNS[i + 1], WIDTH_RUNS[i + 2]];
  if (first <= 0xffff) BMP.fill(width, first, Math.min(last, 0xffff) + 1);
  if (last > 0xffff) ASTRAL.push(Math.max(first, 0x10000), last, width);
}

/** Cells a code point takes: the C library's wcwidth, one for what it calls unprintable. */
export function cellWidth(codePoint: number): 0 | 1 | 2 {
  if (codePoint <= 0xffff) return BMP[codePoint] as 0 | 1 | 2;
  let lo = 0;
  let hi = ASTRAL.length / 3 - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (codePoint < ASTRAL[mid * 3]) hi = mid - 1;
    else if (codePoint > ASTRAL[mid * 3 + 1]) lo = mid + 1;
    else return ASTRAL[mid * 3 + 2] as 0 | 1 | 2;
  }
  return 1;
}

// The widget's packed character properties (its UnicodeService): a join
// flag in bit 0, the width in bits 1-2.
const widthOf = (props: number) => (props >> 1) & 3;
const props = (width: number, join: boolean) => ((width & 3) << 1) | (join ? 1 : 0);

const NARROW = props(1, false);

/** A code point's cells as the widget asks for them: a zero-width code point joins the cell before it. */
export function charProperties(codePoint: number, preceding: number): number {
  // The parse asks this of every code point a pane prints, and most are
  // printable ASCII: answered at once, a flood parses a sixth faster than
  // through the table and the join rule, which give the same answer.
  if (codePoint >= 0x20 && codePoint < 0x7f) return NARROW;
  let width: number = cellWidth(codePoint);
  let join = width === 0 && preceding !== 0;
  if (join) {
    const before = widthOf(preceding);
    if (before === 0) join = false;
    else if (before > width) width = before;
  }
  return props(width, join);
}

const provider: IUnicodeVersionProvider = {
  version: CELL_WIDTHS_VERSION,
  wcwidth: cellWidth,
  charProperties,
};

interface PrintingCore {
  _inputHandler?: {
    print(data: Uint32Array, start: number, end: number): void;
    _activeBuffer: { x: number };
  };
}

/**
 * A zero-width code point at column 0 has no cell before it to join, and
 * the widget would give it a cell of its own: the cursor would stand one
 * column past where the program counts it (wcwidth's sum, and tmux, give
 * it none). Such a code point is dropped where it meets column 0, however
 * the cursor came there (a carriage return, a cursor move, a fresh line).
 */
function dropZeroWidthAtLineStart(term: Terminal): void {
  const handler = (term as unknown as { _core?: PrintingCore })._core?._inputHandler;
  if (!handler) return;
  const print = handler.print.bind(handler);
  handler.print = (data, start, end) => {
    let from = start;
    while (from < end && handler._activeBuffer.x === 0 && cellWidth(data[from]) === 0) from++;
    if (from < end) print(data, from, end);
  };
}

export function applyCellWidths(term: Terminal): void {
  term.unicode.register(provider);
  term.unicode.activeVersion = CELL_WIDTHS_VERSION;
  dropZeroWidthAtLineStart(term);
}
