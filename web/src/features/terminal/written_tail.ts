// The last of what a pane's terminal was written, as it was written: enough
// lines to fill its scrollback and screen again. A pane that is not shown
// keeps a short scrollback in its widget (a widget line costs about 2 KB,
// the text that made it a few dozen bytes); once shown again its widget is
// rebuilt from this, so no line of its history is lost on the way.
//
// Lines are counted as the widget counts them: the rows each write pushed
// into the widget's history, not its line feeds (a status redrawn in place
// moves down and up again and pushes none; a long line pushes several with
// one). Bytes bound the tail only as a safety net far above what the lines
// take.

/**
 * A write, and once parsed: the screen the widget was on after it, the rows
 * it pushed into the widget's history, and whether the widget's parser
 * stood between sequences after it (where the tail may start).
 */
export type Entry = {
  data: string | Uint8Array;
  lines: number;
  after: 'unparsed' | 'normal' | 'alternate';
  between: boolean;
  /** The tail's clearing it was written after. */
  epoch: number;
};

/** A view into a larger buffer would keep all of it alive. */
function owned(data: string | Uint8Array): string | Uint8Array {
  if (typeof data === 'string' || data.byteLength === data.buffer.byteLength) return data;
  return data.slice();
}

export class WrittenTail {
  private entries: Entry[] = [];
  private head = 0;
  private lines = 0;
  private bytes = 0;
  private epoch = 0;
  /**
   * Whether the tail starts on the widget's normal screen: the write before
   * its first one left the widget there. A tail that starts inside a
   * full-screen program's drawing would draw it over the history.
   */
  startsOnNormal = true;

  /**
   * `keepLines` rows of the widget's history are kept at least (what its
   * scrollback and screen hold); `keepBytes` is the safety net for output
   * that draws next to no rows in very many bytes.
   */
  constructor(
    private keepLines: number,
    private keepBytes: number,
  ) {}

  bound(keepLines: number, keepBytes: number): void {
    this.keepLines = keepLines;
    this.keepBytes = keepBytes;
    this.prune();
  }

  /** The write, kept; the caller tells `parsed` what the widget made of it. */
  add(data: string | Uint8Array): Entry | null {
    if (data.length === 0) return null;
    const entry: Entry = { data: owned(data), lines: 0, after: 'unparsed', between: false, epoch: this.epoch };
    this.entries.push(entry);
    this.bytes += data.length;
    this.prune();
    return entry;
  }

  /** The widget has parsed `entry`: where it stood after it, and the rows it pushed into its history. */
  parsed(entry: Entry, after: 'normal' | 'alternate', rows: number, between: boolean): void {
    entry.after = after;
    entry.between = between;
    entry.lines = rows;
    // One written before a clearing counts no more.
    if (entry.epoch === this.epoch) this.lines += rows;
    this.prune();
  }

  /** Everything kept, oldest first. */
  parts(): Array<string | Uint8Array> {
    return this.entries.slice(this.head).map((e) => e.data);
  }

  /** The reset of the widget: what was written before it is no longer its history. */
  clear(): void {
    this.entries = [];
    this.head = 0;
    this.lines = 0;
    this.bytes = 0;
    this.epoch++;
    this.startsOnNormal = true;
  }

  private prune(): void {
    // The tail starts only after a write the widget's parser ended between
    // sequences: one cut inside an escape would be drawn as text. Past twice
    // the byte bound, output that never stands between sequences is cut
    // anyway.
    let lines = this.lines;
    let bytes = this.bytes;
    let cut = -1;
    for (let i = this.head; i < this.entries.length - 1; i++) {
      const first = this.entries[i];
      // What the widget made of it is known only once it is parsed, and
      // until then the widget holds it anyway.
      if (first.after === 'unparsed') break;
      const linesLeft = lines - first.lines;
      if (linesLeft < this.keepLines && bytes <= this.keepBytes) break;
      lines = linesLeft;
      bytes -= first.data.length;
      if (first.between || bytes > 2 * this.keepBytes) cut = i;
    }
    for (; this.head <= cut; this.head++) {
      const first = this.entries[this.head];
      this.lines -= first.lines;
      this.bytes -= first.data.length;
      this.startsOnNormal = first.after === 'normal';
    }
    // Let go of the dropped entries now and then, not at every one.
    if (this.head > 1024 && this.head * 2 > this.entries.length) {
      this.entries = this.entries.slice(this.head);
      this.head = 0;
    }
  }
}
