// The one way a pane buffer's text is read past its screen: whole logical
// lines (a line and the rows wrapped onto it), a slice of rows a task. The
// scrollback may hold hundreds of thousands of lines; read in one task it
// held every pane and the page for seconds. A reader yields between slices
// and stops when its signal aborts, so a newer search ends an older one.

import type { IDisposable, Terminal } from '@xterm/xterm';

/**
 * Buffer rows read in one task at most: 120,000 lines of scrollback read at
 * once held the page for seconds at every key.
 */
export const READ_ROWS = 1000;

export interface Snapshot {
  lines: string[];
  /** The buffer row each line starts on. */
  rows: number[];
  /** Per line, the cell of each offset (and of its end), or null where offsets are cells; empty when not asked for. */
  cells: Array<Int32Array | null>;
}

const PLAIN = /^[\x20-\x7e]*$/;

// A row's text with the cell each offset starts in; wide characters take two
// cells and one offset, a character outside the BMP two offsets and one cell.
function rowCells(term: Terminal, y: number, base: number): { text: string; cells: number[] } {
  const line = term.buffer.active.getLine(y)!;
  let text = '';
  const cells: number[] = [];
  for (let x = 0; x < term.cols; x++) {
    const cell = line.getCell(x);
    if (!cell || cell.getWidth() === 0) continue;
    const chars = cell.getChars() || ' ';
    for (let k = 0; k < chars.length; k++) cells.push(base + x);
    text += chars;
  }
  return { text, cells };
}

/**
 * Reads the buffer's lines from row `y` on, whole logical lines, until
 * `most` rows are read (a line wrapped past them is read to its end);
 * answers the row it stopped at. Without `withCells` only the text is kept.
 */
export function readLines(term: Terminal, out: Snapshot, y: number, most: number, withCells = true): number {
  const buffer = term.buffer.active;
  const stop = y + most;
  while (y < buffer.length && y < stop) {
    const start = y;
    let text = '';
    let cells: number[] | null = null;
    do {
      const base = (y - start) * term.cols;
      const row = buffer.getLine(y)!.translateToString(false);
      if (!withCells || (cells === null && row.length === term.cols && PLAIN.test(row))) text += row;
      else {
        if (cells === null) cells = Array.from({ length: text.length }, (_, k) => k);
        const r = rowCells(term, y, base);
        text += r.text;
        cells.push(...r.cells);
      }
      y++;
    } while (y < buffer.length && buffer.getLine(y)!.isWrapped);
    const trimmed = text.replace(/\s+$/, '');
    out.lines.push(trimmed);
    out.rows.push(start);
    if (!withCells) continue;
    if (cells === null) out.cells.push(null);
    else {
      const end = trimmed.length < cells.length ? cells[trimmed.length] : (y - start) * term.cols;
      out.cells.push(Int32Array.from([...cells.slice(0, trimmed.length), end]));
    }
  }
  return y;
}

/** A buffer's lines handed out a slice at a time: `next` reads at most READ_ROWS rows, null once all were handed out. */
export interface LineSource {
  next(): readonly string[] | null;
}

/** Lines already read, handed out READ_ROWS at a time. */
export function linesSource(lines: readonly string[]): LineSource {
  let at = 0;
  return {
    next: () => {
      if (at >= lines.length) return null;
      const from = at;
      at = Math.min(lines.length, at + READ_ROWS);
      return lines.slice(from, at);
    },
  };
}

/**
 * A terminal's text for readers of all of it (the palette's pane search, a
 * saved transcript): read a slice a call, and kept, once read to the end,
 * until output, a resize or a switch of screens changes it (or `stale`).
 */
export class BufferLines {
  private known: string[] | null = null;
  private version = 0;
  private readonly subscriptions: IDisposable[];

  constructor(private readonly term: Terminal) {
    const stale = () => this.stale();
    this.subscriptions = [term.onWriteParsed(stale), term.onResize(stale), term.buffer.onBufferChange(stale)];
  }

  stale(): void {
    this.known = null;
    this.version++;
  }

  open(): LineSource {
    if (this.known) return linesSource(this.known);
    const version = this.version;
    const snap: Snapshot = { lines: [], rows: [], cells: [] };
    let y = 0;
    let done = false;
    return {
      next: () => {
        if (done) return null;
        if (y >= this.term.buffer.active.length) {
          done = true;
          // Output parsed while it was read makes the next reader read it again.
          if (version === this.version) this.known = snap.lines;
          return null;
        }
        const from = snap.lines.length;
        y = readLines(this.term, snap, y, READ_ROWS, false);
        return snap.lines.slice(from);
      },
    };
  }

  dispose(): void {
    for (const s of this.subscriptions) s.dispose();
    this.known = null;
  }
}

/**
 * Runs `step` once a task, yielding between, until it answers false (true
 * is answered) or `signal` aborts (false is answered, and `step` is not run again).
 */
export function eachTask(step: () => boolean, signal?: AbortSignal): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const run = () => {
      if (signal?.aborted) return resolve(false);
      let more: boolean;
      try {
        more = step();
      } catch (err) {
        return reject(err);
      }
      if (more) setTimeout(run, 0);
      else resolve(true);
    };
    run();
  });
}

/**
 * The buffer's rows from `from` to `to` (exclusive), each without the cells
 * never written, read a slice a task: a command's output may be most of the
 * scrollback.
 */
export async function readRows(term: Terminal, from: number, to: number): Promise<string[]> {
  const rows: string[] = [];
  let y = Math.max(0, from);
  await eachTask(() => {
    const buffer = term.buffer.active;
    const end = Math.min(to, buffer.length);
    const stop = Math.min(end, y + READ_ROWS);
    for (; y < stop; y++) rows.push(buffer.getLine(y)?.translateToString(true) ?? '');
    return y < end;
  });
  return rows;
}

/** Every line of `source`, read a slice a task. */
export async function readAll(source: LineSource): Promise<string[]> {
  const lines: string[] = [];
  await eachTask(() => {
    const slice = source.next();
    if (slice === null) return false;
    for (const line of slice) lines.push(line);
    return true;
  });
  return lines;
}
