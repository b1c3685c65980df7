// What a terminal widget is apart from the lines its history holds beyond
// its screen: its screens and the lines it holds, which of them is active,
// the cursor and the one each screen saved, the scroll regions and tab
// stops, the modes (keys, keypad, paste, mouse, focus, wrapping, origin,
// insert, cursor shape and visibility), the character sets and the colours
// being written with. A widget written again from a tail of its output
// would lose whatever was set before the tail began; taken before and put
// back after, it stays as it was, and only the lines older than those it
// held come from the tail.
//
// xterm.js shows only its mode flags, so the rest is taken from its inner
// parts, as its own serializer takes the colours being written with.

import type { Terminal } from '@xterm/xterm';

interface Attr {
  clone(): Attr;
}

interface Line {
  clone(): Line;
}

interface Lines {
  readonly length: number;
  get(index: number): Line;
  set(index: number, value: unknown): void;
  splice(start: number, deleteCount: number, ...items: unknown[]): void;
  /** Rows let go of at its start, as the history is full or made shorter. */
  onTrim(listener: (count: number) => void): { dispose(): void };
}

interface InnerBuffer {
  lines: Lines;
  ybase: number;
  ydisp: number;
  x: number;
  y: number;
  scrollTop: number;
  scrollBottom: number;
  savedX: number;
  savedY: number;
  savedCurAttrData: Attr;
  savedCharset: unknown;
  tabs: Record<number, boolean | undefined>;
}

interface Inner {
  _bufferService: {
    buffers: {
      normal: InnerBuffer;
      alt: InnerBuffer;
      active: InnerBuffer;
      activateNormalBuffer(): void;
      activateAltBuffer(): void;
    };
  };
  coreService: { decPrivateModes: object; modes: object; isCursorHidden: boolean };
  coreMouseService: { activeProtocol: string; activeEncoding: string };
  _charsetService: { charset: unknown; glevel: number; _charsets: unknown[] };
  _inputHandler: { _curAttrData: Attr; _parser: { currentState: number } };
}

type BufferState = Omit<InnerBuffer, 'lines' | 'ydisp'> & { lines: Line[]; scrolledBack: number };

export interface WidgetState {
  cols: number;
  rows: number;
  normal: BufferState;
  /** The alternate screen, when it is the one shown. */
  alternate: BufferState | null;
  decPrivateModes: object;
  modes: object;
  cursorHidden: boolean;
  mouseProtocol: string;
  mouseEncoding: string;
  charset: unknown;
  glevel: number;
  charsets: unknown[];
  attr: Attr;
}

function inner(term: Terminal): Inner {
  return (term as unknown as { _core: Inner })._core;
}

function takeBuffer(b: InnerBuffer): BufferState {
  return {
    lines: Array.from({ length: b.lines.length }, (_, i) => b.lines.get(i).clone()),
    ybase: b.ybase,
    scrolledBack: b.ybase - b.ydisp,
    x: b.x,
    y: b.y,
    scrollTop: b.scrollTop,
    scrollBottom: b.scrollBottom,
    savedX: b.savedX,
    savedY: b.savedY,
    savedCurAttrData: b.savedCurAttrData.clone(),
    savedCharset: b.savedCharset,
    tabs: { ...b.tabs },
  };
}

/** The last lines of `b` become those of `s` (added above when it has fewer), and all else of `s` with them. */
function putBuffer(b: InnerBuffer, s: BufferState, rows: number): void {
  const have = b.lines.length;
  const want = s.lines.length;
  if (have < want) b.lines.splice(0, 0, ...s.lines.slice(0, want - have));
  const from = b.lines.length - want;
  for (let i = Math.max(0, -from); i < want; i++) b.lines.set(from + i, s.lines[i]);
  b.ybase = Math.max(0, b.lines.length - rows);
  b.ydisp = Math.max(0, b.ybase - s.scrolledBack);
  b.x = s.x;
  b.y = s.y;
  b.scrollTop = s.scrollTop;
  b.scrollBottom = s.scrollBottom;
  b.savedX = s.savedX;
  // Saved as a line of the whole buffer, which now has more lines above.
  b.savedY = Math.max(0, s.savedY - s.ybase + b.ybase);
  b.savedCurAttrData = s.savedCurAttrData.clone();
  b.savedCharset = s.savedCharset;
  b.tabs = { ...s.tabs };
}

/**
 * The widget as it is, apart from its older history. Its lines are copied:
 * a resize before the reset that follows would reflow them in place.
 */
export function takeWidgetState(term: Terminal): WidgetState {
  const core = inner(term);
  const set = core._bufferService.buffers;
  const cs = core.coreService;
  const charsets = core._charsetService;
  return {
    cols: term.cols,
    rows: term.rows,
    normal: takeBuffer(set.normal),
    alternate: set.active === set.alt ? takeBuffer(set.alt) : null,
    decPrivateModes: { ...cs.decPrivateModes },
    modes: { ...cs.modes },
    cursorHidden: cs.isCursorHidden,
    mouseProtocol: core.coreMouseService.activeProtocol,
    mouseEncoding: core.coreMouseService.activeEncoding,
    charset: charsets.charset,
    glevel: charsets.glevel,
    charsets: charsets._charsets.slice(),
    attr: core._inputHandler._curAttrData.clone(),
  };
}

/** The widget, of the size it was taken at, as it was taken, above the history it holds now. */
export function putWidgetState(term: Terminal, s: WidgetState): void {
  const core = inner(term);
  const set = core._bufferService.buffers;
  if (s.alternate) set.activateAltBuffer();
  else set.activateNormalBuffer();
  putBuffer(set.normal, s.normal, s.rows);
  if (s.alternate) putBuffer(set.alt, s.alternate, s.rows);
  const cs = core.coreService;
  cs.decPrivateModes = { ...s.decPrivateModes };
  cs.modes = { ...s.modes };
  cs.isCursorHidden = s.cursorHidden;
  core.coreMouseService.activeProtocol = s.mouseProtocol;
  core.coreMouseService.activeEncoding = s.mouseEncoding;
  const charsets = core._charsetService;
  charsets._charsets = s.charsets.slice();
  charsets.glevel = s.glevel;
  charsets.charset = s.charset;
  core._inputHandler._curAttrData = s.attr.clone();
  term.refresh(0, s.rows - 1);
}

/**
 * `change` made to the widget (its scrollback, which xterm.js applies as a
 * resize to the same size) without losing what a resize loses: the scroll
 * regions and a cursor past the last column, its own and the saved one.
 */
export function keepingPlaces(term: Terminal, change: () => void): void {
  const set = inner(term)._bufferService.buffers;
  const cols = term.cols;
  const rows = term.rows;
  const kept = [set.normal, set.alt].map((b) => ({
    b,
    scrollTop: b.scrollTop,
    scrollBottom: b.scrollBottom,
    x: b.x,
    savedX: b.savedX,
  }));
  change();
  if (term.cols !== cols || term.rows !== rows) return;
  for (const k of kept) {
    k.b.scrollTop = k.scrollTop;
    k.b.scrollBottom = k.scrollBottom;
    k.b.x = k.x;
    k.b.savedX = k.savedX;
  }
}

/** Rows let go of at the start of each list of lines since it was first asked about. */
const trimmed = new WeakMap<Lines, { rows: number }>();

/**
 * The rows the widget's normal screen has pushed into its history, counting
 * those it has let go of since: grows by one for each row that scrolls off
 * the top of the screen, whatever the scrollback. A reset starts it anew.
 */
export function historyRows(term: Terminal): number {
  const normal = inner(term)._bufferService.buffers.normal;
  let count = trimmed.get(normal.lines);
  if (!count) {
    const fresh = { rows: 0 };
    normal.lines.onTrim((n) => (fresh.rows += n));
    trimmed.set(normal.lines, fresh);
    count = fresh;
  }
  // A history made shorter lets go of rows at its start and lowers the base
  // by as many: that pushes nothing.
  return normal.ybase + count.rows;
}

/** The parser's state between sequences (its ground state). */
const PARSER_GROUND = 0;

/** Whether the widget's parser stands between sequences: the next byte starts a character or a sequence of its own. */
export function parserBetweenSequences(term: Terminal): boolean {
  return inner(term)._inputHandler._parser.currentState === PARSER_GROUND;
}
