// The terminal widget as a pane uses it: every write it is handed reaches
// its parser in pieces that each end on a character boundary, and no more
// of them wait in it unparsed than it keeps without throwing any away.
//
// xterm.js parses a write in pieces of at most 131072 units cut at fixed
// offsets, and its UTF-8 decoder carries a character cut there into the next
// piece badly: a held continuation byte whose payload bits are all zero
// (0x80, as in "—" E2 80 94 or "…" E2 80 A6) reads as no byte, so the
// character and the byte after it are lost. Pane output comes in chunks of
// up to 256 KiB cut wherever a read or an event batch stopped, so both the
// chunk ends and the widget's own offsets fell inside characters. Here the
// unfinished character at a chunk's end waits for the rest of it, and a
// write longer than the widget's piece is cut, before it gets there, at
// the last character boundary within each piece.

import { Terminal, type ITerminalAddon, type ITerminalOptions } from '@xterm/xterm';
import { applyCellWidths } from './unicode_widths';
import {
  historyRows,
  keepingPlaces,
  parserBetweenSequences,
  putWidgetState,
  takeWidgetState,
  type WidgetState,
} from './widget_state';
import { WrittenTail } from './written_tail';

/** The widget's parse piece: no write handed to it is longer. */
export const WRITE_PIECE_MAX = 131072;

const isContinuation = (b: number) => (b & 0xc0) === 0x80;

/** Bytes of the character a lead byte starts (1 for anything that is no lead). */
function sequenceLength(lead: number): number {
  if ((lead & 0xe0) === 0xc0) return 2;
  if ((lead & 0xf0) === 0xe0) return 3;
  if ((lead & 0xf8) === 0xf0) return 4;
  return 1;
}

/** Where the bytes' unfinished last character starts; their length when they end whole. */
export function incompleteTailStart(bytes: Uint8Array): number {
  const end = bytes.length;
  // A character is at most 4 bytes: its lead is among the last 3 if it is unfinished.
  for (let i = end - 1; i >= Math.max(0, end - 3); i--) {
    if (isContinuation(bytes[i])) continue;
    return end - i < sequenceLength(bytes[i]) ? i : end;
  }
  return end;
}

/** The last character boundary at or before `at` (`at` itself inside a run of stray continuation bytes). */
function boundaryBefore(bytes: Uint8Array, at: number): number {
  for (let i = at; i > at - 4 && i > 0; i--) if (!isContinuation(bytes[i])) return i;
  return at;
}

/** Cuts a stream of pane output into the pieces the widget is given. */
export class WholeCharPieces {
  private tail: Uint8Array | null = null;

  /**
   * The chunk, after what was held, as pieces of at most WRITE_PIECE_MAX
   * bytes that each end on a character boundary; an unfinished last
   * character is held for the next chunk.
   */
  take(chunk: Uint8Array): Uint8Array[] {
    const pieces: Uint8Array[] = [];
    let from = 0;
    if (this.tail) {
      const tail = this.tail;
      const lacking = sequenceLength(tail[0]) - tail.length;
      while (from < lacking && from < chunk.length && isContinuation(chunk[from])) from++;
      if (from < lacking && from === chunk.length) {
        this.tail = join(tail, chunk);
        return pieces;
      }
      this.tail = null;
      // Completed, or broken by a byte that continues nothing: handed on as it is either way.
      pieces.push(join(tail, chunk.subarray(0, from)));
    }
    const rest = chunk.subarray(from);
    const end = incompleteTailStart(rest);
    let at = 0;
    while (end - at > WRITE_PIECE_MAX) {
      const cut = boundaryBefore(rest, at + WRITE_PIECE_MAX);
      pieces.push(rest.subarray(at, cut));
      at = cut;
    }
    if (end > at) pieces.push(rest.subarray(at, end));
    if (end < rest.length) this.tail = rest.slice(end);
    return pieces;
  }

  /** What is held, given up: the stream ended with it, or text comes next. */
  flush(): Uint8Array | null {
    const tail = this.tail;
    this.tail = null;
    return tail;
  }
}

/** Text as pieces of at most WRITE_PIECE_MAX UTF-16 units, none ending inside a surrogate pair. */
export function textPieces(text: string): string[] {
  if (text.length <= WRITE_PIECE_MAX) return [text];
  const pieces: string[] = [];
  let at = 0;
  while (text.length - at > WRITE_PIECE_MAX) {
    let cut = at + WRITE_PIECE_MAX;
    const last = text.charCodeAt(cut - 1);
    if (last >= 0xd800 && last <= 0xdbff) cut--;
    pieces.push(text.slice(at, cut));
    at = cut;
  }
  pieces.push(text.slice(at));
  return pieces;
}

function join(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

const NOTHING = new Uint8Array(0);

/**
 * Bytes the widget is handed at most before it has parsed them; what comes
 * beyond waits in the pane's terminal. xterm.js throws a write away (and
 * its callback with it) once 50 MB wait in it, and a callback that never
 * comes is an acknowledgement the pane's producer waits for in vain.
 */
export const WIDGET_UNPARSED_MAX = 8 * 1024 * 1024;

type Piece = { data: string | Uint8Array; callback?: () => void };

/** Scrollback lines the widget of a pane not shown keeps. */
export const HIDDEN_SCROLLBACK = 500;
/**
 * Bytes a row of history may take on average, escapes and all, before the
 * written tail lets go of rows: a safety net far above what output takes
 * (a cell coloured in 24 bits takes about 20), for output that draws next
 * to no rows in very many bytes.
 */
const TAIL_BYTES_PER_CELL = 64;
/** Full reset: the rebuild of a widget starts from nothing, in order with what it was written. */
const FULL_RESET = '\u001bc';

/** The widget being rebuilt from what it was written: `start` once it is reset, `end` once it is whole again. */
export interface Rebuild {
  start(): void;
  end(): void;
}

/**
 * A pane's terminal widget, the one road by which anything is written into
 * one: every write goes in whole characters and pieces it parses whole, and
 * the widget is never handed more than it keeps, so it never discards one.
 * Each write's callback comes once the widget has parsed it; what a pane
 * acknowledges to its producer follows those callbacks.
 */
export class PaneTerminal extends Terminal {
  private readonly pieces = new WholeCharPieces();
  /** Handed to the widget and not parsed yet. */
  private inWidget = 0;
  /** Waiting here for the widget to make room, in order. */
  private readonly waiting: Piece[] = [];
  private waitingBytes = 0;
  /** The scrollback the person set; the widget's own is shorter while the pane is not shown. */
  private scrollbackSet: number;
  private hidden = false;
  /** Whether the widget let go of lines its scrollback as set would hold. */
  private shortened = false;
  private readonly tail: WrittenTail;
  /** The rows the normal screen had pushed into its history at the last parsed write. */
  private historyAt = 0;

  constructor(options: ConstructorParameters<typeof Terminal>[0]) {
    super(options);
    this.scrollbackSet = this.options.scrollback ?? 1000;
    this.tail = new WrittenTail(0, 0);
    this.boundTail();
  }

  /** Bytes written and not parsed yet, in the widget or waiting for it. */
  get unparsed(): number {
    return this.inWidget + this.waitingBytes;
  }

  override write(data: string | Uint8Array, callback?: () => void): void {
    const entry = this.tail.add(data);
    if (!entry) {
      this.pass(data, callback);
      return;
    }
    this.pass(data, () => {
      this.tail.parsed(entry, this.buffer.active.type, this.rowsPushed(), parserBetweenSequences(this));
      callback?.();
    });
  }

  /** The options as the pane's settings have them; a pane not shown keeps its short scrollback. */
  setOptions(options: ITerminalOptions): void {
    if (options.scrollback !== undefined) this.scrollbackSet = options.scrollback;
    keepingPlaces(this, () => (this.options = { ...options, scrollback: this.widgetScrollback() }));
    this.boundTail();
  }

  override resize(columns: number, rows: number): void {
    super.resize(columns, rows);
    this.boundTail();
  }

  /**
   * The pane is shown or not. Not shown, its widget keeps a short
   * scrollback; shown again after it let go of lines, the widget is reset
   * and written again what it was written (in order with the writes around
   * it), with the scrollback as set.
   */
  setHidden(hidden: boolean, rebuild: Rebuild): void {
    if (hidden === this.hidden) return;
    this.hidden = hidden;
    if (hidden) {
      this.shortened ||= this.linesAtCap(HIDDEN_SCROLLBACK, true);
      this.takeScrollback();
      return;
    }
    this.shortened ||= this.linesAtCap(HIDDEN_SCROLLBACK, false);
    this.takeScrollback();
    // A tail that starts inside a full-screen program's drawing (one that
    // drew more than the tail keeps) cannot rebuild the history under it:
    // the widget keeps what it has, and is rebuilt at a later showing once
    // the tail starts on its normal screen again.
    if (!this.shortened || !this.tail.startsOnNormal) return;
    this.shortened = false;
    this.rebuild(rebuild);
  }

  /**
   * The widget written again from its tail, changed in nothing but how many
   * lines of history it holds: what it was (screens, cursor, modes, lines
   * it held) is taken as the parse reaches this point and put back once the
   * tail is parsed again, since the tail does not carry what was set
   * before it began. Each step runs as the parse reaches it, in order with
   * the writes around it.
   */
  private rebuild(rebuild: Rebuild): void {
    let state: WidgetState | null = null;
    // A character the output stopped in the middle of comes back with the
    // tail's last write; the reset follows the taking with nothing between.
    this.pieces.flush();
    this.hand({ data: NOTHING, callback: () => (state = takeWidgetState(this)) });
    this.hand({ data: FULL_RESET, callback: () => rebuild.start() });
    for (const part of this.tail.parts()) this.pass(part);
    this.hand({
      data: NOTHING,
      callback: () => {
        if (state) this.putState(state);
        this.historyAt = historyRows(this);
        rebuild.end();
      },
    });
  }

  /** Put back at the size it was taken at: a resize meanwhile reflows it as it would have the widget unrebuilt. */
  private putState(state: WidgetState): void {
    const cols = this.cols;
    const rows = this.rows;
    const resized = cols !== state.cols || rows !== state.rows;
    if (resized) super.resize(state.cols, state.rows);
    putWidgetState(this, state);
    if (resized) super.resize(cols, rows);
  }

  /**
   * The last `lines` lines of history and the screen as a widget never
   * hidden would hold them, for a save: when it has let go of any of them
   * while not shown, a widget of its own, off the page, is written its tail
   * (what a rebuild writes it) and handed to `read`; otherwise `read` reads
   * this one. The copy keeps no more history than `lines`: a save reads
   * only those, and one holding the whole scrollback as set cost each pane
   * not shown a full history of widget lines at every save. Null when the
   * tail starts inside a full-screen program's drawing, which a rebuild
   * would not draw either.
   */
  async whole<T>(read: (term: Terminal) => T, addons: () => ITerminalAddon[], lines: number): Promise<T | null> {
    const keep = Math.min(lines, this.scrollbackSet);
    if (!this.holdsFewerThan(keep)) return read(this);
    if (!this.tail.startsOnNormal) return null;
    const copy = new Terminal({
      cols: this.cols,
      rows: this.rows,
      scrollback: keep,
      allowProposedApi: true,
      convertEol: this.options.convertEol,
    });
    try {
      // Characters measured as in every pane's widget.
      applyCellWidths(copy);
      for (const addon of addons()) copy.loadAddon(addon);
      for (const part of this.tail.parts()) copy.write(part);
      await new Promise<void>((done) => copy.write('', done));
      return read(copy);
    } finally {
      copy.dispose();
    }
  }

  /** Whether the widget, not shown, has let go of lines among the last `lines` of its scrollback. */
  holdsFewerThan(lines: number): boolean {
    const cap = this.widgetScrollback();
    return this.hidden && cap < lines && (this.shortened || this.linesAtCap(cap, false));
  }

  override reset(): void {
    super.reset();
    this.tail.clear();
    this.shortened = false;
  }

  override clear(): void {
    super.clear();
    this.tail.clear();
    this.shortened = false;
  }

  /** Whether the normal screen's lines fill (or, when `past`, exceed) a scrollback of `cap`. */
  private linesAtCap(cap: number, past: boolean): boolean {
    if (cap >= this.scrollbackSet) return false;
    const length = this.buffer.normal.length;
    return past ? length > cap + this.rows : length >= cap + this.rows;
  }

  /** The scrollback the widget keeps now, and nothing else of it changed. */
  private takeScrollback(): void {
    keepingPlaces(this, () => (this.options.scrollback = this.widgetScrollback()));
  }

  private widgetScrollback(): number {
    return this.hidden ? Math.min(HIDDEN_SCROLLBACK, this.scrollbackSet) : this.scrollbackSet;
  }

  private boundTail(): void {
    // One row more than the widget holds: the tail's first row may be the
    // end of one cut at its start, and scrolls off once rebuilt.
    const lines = this.scrollbackSet + this.rows + 1;
    this.tail.bound(lines, lines * Math.max(this.cols, 80) * TAIL_BYTES_PER_CELL);
  }

  /** The rows the normal screen pushed into its history since the last parsed write. */
  private rowsPushed(): number {
    const now = historyRows(this);
    const pushed = Math.max(0, now - this.historyAt);
    this.historyAt = now;
    return pushed;
  }

  /** Into the widget, in whole characters and pieces it parses whole. */
  private pass(data: string | Uint8Array, callback?: () => void): void {
    let parts: Array<string | Uint8Array>;
    if (typeof data === 'string') {
      // A character the output stopped in the middle of is shown as the
      // widget shows any broken one, before the text that follows it.
      const tail = this.pieces.flush();
      parts = tail ? [tail, ...textPieces(data)] : textPieces(data);
    } else {
      parts = this.pieces.take(data);
    }
    // Nothing whole yet: the callback still comes in order with the writes around it.
    if (parts.length === 0) parts = [NOTHING];
    const last = parts.length - 1;
    parts.forEach((part, i) => this.hand({ data: part, callback: i === last ? callback : undefined }));
  }

  override writeln(data: string | Uint8Array, callback?: () => void): void {
    this.write(data);
    this.write('\r\n', callback);
  }

  private hand(piece: Piece): void {
    if (this.waiting.length || !this.hasRoom(piece)) {
      this.waiting.push(piece);
      this.waitingBytes += piece.data.length;
      return;
    }
    this.give(piece);
  }

  /** An empty widget takes any piece: none is longer than its parse piece. */
  private hasRoom(piece: Piece): boolean {
    return this.inWidget === 0 || this.inWidget + piece.data.length <= WIDGET_UNPARSED_MAX;
  }

  private give(piece: Piece): void {
    const n = piece.data.length;
    this.inWidget += n;
    super.write(piece.data, () => {
      this.inWidget -= n;
      piece.callback?.();
      this.giveWaiting();
    });
  }

  private giveWaiting(): void {
    while (this.waiting.length && this.hasRoom(this.waiting[0])) {
      const piece = this.waiting.shift() as Piece;
      this.waitingBytes -= piece.data.length;
      this.give(piece);
    }
  }
}
