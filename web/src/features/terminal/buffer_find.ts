// The find bar's search over a pane's buffer. The page's thread only reads
// the buffer's text, a slice of rows a task, and draws the answer; the
// worker holds the text it was sent until the buffer changes, and the
// pattern runs there, ended when it takes longer than the budget, so a
// pattern that would run for minutes (nested repeats over a long line) says
// so and leaves every pane as it was. The worker counts every match and
// chooses the active one; the page hears the count, the active one's place
// and no more than FIND_LIMIT positions around it, so what a key costs the
// page does not grow with the matches or the lines.

import type { IDecoration, IDisposable, Terminal } from '@xterm/xterm';
import type { FindAnswer, FindMessage, FindMove } from './find_match';
import { READ_ROWS, readLines, type Snapshot } from './buffer_reader';

export type { FindMove };
export { READ_ROWS };

/** How long a search may take before the pattern counts as too slow. */
export const FIND_BUDGET_MS = 1000;
/** Matches highlighted, and answered by the worker, at most: a window of all those counted, around the active one. */
export const FIND_LIMIT = 1000;
/** New output is searched again this long after it stops arriving. */
export const RESEARCH_DELAY_MS = 200;

export interface FindOptions {
  caseSensitive: boolean;
  regex: boolean;
}

/** What the bar shows: the active match of all, that the pattern is too slow, or nothing. */
export type FindResult = { i: number; n: number } | 'slow' | null;

export interface WorkerLike {
  onmessage: ((e: { data: FindAnswer }) => void) | null;
  postMessage(message: FindMessage): void;
  terminate(): void;
}

let spawn: () => WorkerLike = () =>
  new Worker(new URL('./find_worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

let budgetMs = FIND_BUDGET_MS;

/** Where find workers come from and how long they may take (tests start theirs where the page has none). */
export function setFindWorker(make: () => WorkerLike, budget = FIND_BUDGET_MS): void {
  spawn = make;
  budgetMs = budget;
}

export const DECORATIONS = {
  match: 'rgba(224,175,104,0.30)',
  active: 'rgba(224,175,104,0.75)',
  ruler: '#e0af68',
};

interface Hit {
  row: number;
  col: number;
  size: number;
}

function toHits(snap: Snapshot, raw: ArrayLike<number>, cols: number): Hit[] {
  const hits: Hit[] = [];
  for (let k = 0; k < raw.length; k += 3) {
    const [line, offset, length] = [raw[k], raw[k + 1], raw[k + 2]];
    const map = snap.cells[line];
    const from = map ? map[offset] : offset;
    const to = map ? map[Math.min(offset + length, map.length - 1)] : offset + length;
    hits.push({
      row: snap.rows[line] + Math.floor(from / cols),
      col: from % cols,
      size: Math.max(1, to - from),
    });
  }
  return hits;
}

// The line and offset of a buffer cell: a match starts at or after the cell
// (past it, when `past`) exactly when it starts at or after the offset, as
// offsets and their cells rise together. Searched, not walked, so that it
// costs the page's thread nothing like the buffer's length.
function toOffset(snap: Snapshot, cols: number, at: Pick<Hit, 'row' | 'col'>, past: boolean) {
  const rows = snap.rows;
  if (rows.length === 0) return { line: 0, offset: 0 };
  let line = 0;
  for (let hi = rows.length - 1; line < hi;) {
    const mid = (line + hi + 1) >> 1;
    if (rows[mid] <= at.row) line = mid;
    else hi = mid - 1;
  }
  const cell = (at.row - rows[line]) * cols + at.col + (past ? 1 : 0);
  const map = snap.cells[line];
  if (!map) return { line, offset: cell };
  let offset = 0;
  for (let hi = map.length; offset < hi;) {
    const mid = (offset + hi) >> 1;
    if (map[mid] >= cell) hi = mid;
    else offset = mid + 1;
  }
  return { line, offset };
}

const sameOptions = (a: FindOptions, b: FindOptions) =>
  a.caseSensitive === b.caseSensitive && a.regex === b.regex;

export class BufferFind {
  private worker: WorkerLike | null = null;
  private busy = false;
  private generation = 0;
  private hits: Hit[] = [];
  private active = -1;
  private decorations: IDisposable[] = [];
  private last: { term: string; options: FindOptions } | null = null;
  private slow = false;
  private researchTimer: ReturnType<typeof setTimeout> | undefined;
  /** The buffer's text as last read whole, and whether no output was parsed since its reading began. */
  private snap: Snapshot | null = null;
  private fresh = false;
  /** Whether the worker holds `snap`'s lines. */
  private held = false;
  private reading: ReturnType<typeof setTimeout> | undefined;
  private readonly subscriptions: IDisposable[];
  /** The search whose answer has not come yet, and the steps asked for meanwhile, each taken in turn from the match it answers. */
  private waiting = -1;
  private steps: FindMove[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly onResult: (r: FindResult) => void,
  ) {
    const again = () => {
      clearTimeout(this.researchTimer);
      this.fresh = false;
      if (!this.last || this.slow) return;
      this.researchTimer = setTimeout(() => {
        if (this.last) this.search(this.last.term, this.last.options, 'incremental', true);
      }, RESEARCH_DELAY_MS);
    };
    this.subscriptions = [term.onWriteParsed(again), term.onResize(again)];
  }

  /** Searches for `text` and selects a match: from the active one on (incremental), after it or before it. */
  search(text: string, options: FindOptions, move: FindMove, noScroll = false): void {
    // A step asked before the answer to the same search came goes from the
    // match that answer chooses, so each Enter moves one match however fast
    // they come.
    if (
      move !== 'incremental' &&
      this.waiting === this.generation &&
      this.last?.term === text &&
      sameOptions(this.last.options, options)
    ) {
      this.steps.push(move);
      return;
    }
    const generation = ++this.generation;
    this.steps = [];
    clearTimeout(this.researchTimer);
    if (!text) {
      this.clear();
      return;
    }
    const anchor = this.active >= 0 ? this.hits[this.active] : { row: 0, col: 0 };
    this.last = { term: text, options };
    // A search still running is of no use now: its worker goes with it.
    if (this.busy) this.endWorker();
    clearTimeout(this.reading);
    this.waiting = generation;
    this.ready(generation, (snap, worker) =>
      this.ask(generation, snap, worker, text, options, move, anchor, noScroll),
    );
  }

  // Has the worker hold the buffer's text, read and sent a slice of rows a
  // task (or only sent, when the buffer did not change since it was read),
  // or at once when the worker holds it already; then calls `go`.
  private ready(generation: number, go: (snap: Snapshot, worker: WorkerLike) => void): void {
    const worker = (this.worker ??= spawn());
    const known = this.fresh ? this.snap : null;
    if (known && this.held) return go(known, worker);
    const snap: Snapshot = known ?? { lines: [], rows: [], cells: [] };
    // Output parsed while the buffer is read makes the next search read it again.
    if (!known) {
      this.snap = null;
      this.fresh = true;
    }
    this.held = false;
    let y = 0;
    let sent = 0;
    const step = () => {
      if (generation !== this.generation || this.worker !== worker) return;
      if (!known) y = readLines(this.term, snap, y, READ_ROWS);
      // What one task sends is bounded as what it reads.
      const upTo = known ? Math.min(snap.lines.length, sent + READ_ROWS) : snap.lines.length;
      worker.postMessage({ lines: snap.lines.slice(sent, upTo), reset: sent === 0 });
      sent = upTo;
      if (known ? sent < snap.lines.length : y < this.term.buffer.active.length) {
        this.reading = setTimeout(step, 0);
        return;
      }
      this.snap = snap;
      this.held = true;
      go(snap, worker);
    };
    step();
  }

  private ask(
    generation: number,
    snap: Snapshot,
    worker: WorkerLike,
    text: string,
    options: FindOptions,
    move: FindMove,
    anchor: Pick<Hit, 'row' | 'col'>,
    noScroll: boolean,
  ): void {
    this.busy = true;
    const deadline = setTimeout(() => {
      if (generation !== this.generation) return;
      this.endWorker();
      this.waiting = -1;
      this.slow = true;
      this.show([], -1, noScroll);
      this.onResult('slow');
    }, budgetMs);
    worker.onmessage = (e) => {
      clearTimeout(deadline);
      this.busy = false;
      if (generation !== this.generation) return;
      this.waiting = -1;
      this.slow = false;
      const answer = e.data;
      // An unfinished regular expression finds nothing yet.
      if ('error' in answer || answer.total === 0) {
        this.steps = [];
        this.show([], -1, noScroll);
        this.onResult({ i: 0, n: 0 });
        return;
      }
      // The worker answers at most FIND_LIMIT positions, whatever it counted.
      this.show(toHits(snap, answer.hits, this.term.cols), answer.chosen - answer.first, noScroll);
      this.onResult({ i: answer.chosen + 1, n: answer.total });
      const step = this.steps.shift();
      if (step) {
        const rest = this.steps;
        this.search(text, options, step);
        this.steps = rest;
      }
    };
    const { line, offset } = toOffset(snap, this.term.cols, anchor, move === 'next');
    worker.postMessage({ term: text, ...options, line, offset, move, limit: FIND_LIMIT });
  }

  /** Clears the highlights and forgets the search. */
  clear(): void {
    this.generation++;
    clearTimeout(this.researchTimer);
    this.last = null;
    this.slow = false;
    this.show([], -1, true);
    this.onResult(null);
  }

  dispose(): void {
    this.generation++;
    clearTimeout(this.researchTimer);
    clearTimeout(this.reading);
    this.show([], -1, true);
    this.endWorker();
    for (const s of this.subscriptions) s.dispose();
  }

  private endWorker(): void {
    this.worker?.terminate();
    this.worker = null;
    this.busy = false;
    this.held = false;
  }

  private show(hits: Hit[], active: number, noScroll: boolean): void {
    for (const d of this.decorations) d.dispose();
    this.decorations = [];
    this.hits = hits;
    this.active = active;
    const buffer = this.term.buffer.active;
    hits.forEach((hit, k) => {
      let col = hit.col;
      let left = hit.size;
      for (let row = hit.row; left > 0; row++) {
        const width = Math.min(this.term.cols - col, left);
        const marker = this.term.registerMarker(row - buffer.baseY - buffer.cursorY);
        const decoration: IDecoration | undefined = this.term.registerDecoration({
          marker,
          x: col,
          width,
          backgroundColor: k === active ? DECORATIONS.active : DECORATIONS.match,
          overviewRulerOptions: { color: DECORATIONS.ruler, position: 'center' },
        });
        this.decorations.push(marker);
        if (decoration) this.decorations.push(decoration);
        left -= width;
        col = 0;
      }
    });
    if (active < 0) {
      if (hits.length === 0) this.term.clearSelection();
      return;
    }
    const hit = hits[active];
    this.term.select(hit.col, hit.row, hit.size);
    if (!noScroll && (hit.row >= buffer.viewportY + this.term.rows || hit.row < buffer.viewportY))
      this.term.scrollLines(hit.row - buffer.viewportY - Math.floor(this.term.rows / 2));
  }
}
