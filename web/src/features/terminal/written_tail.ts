// The last of what a pane's terminal was written, as it was written: enough
// lines to fill its scrollback and screen again. A pane that is not shown
// keeps a short scrollback in its widget (a widget line costs about 2 KB,
// the text that made it a few dozen bytes); once shown again its widget is
// rebuilt from this, so no line of its history is lost on the way.

/** A write, and (once parsed) the screen the widget was on after it. */
export type Entry = { data: string | Uint8Array; lines: number; after: 'unparsed' | 'normal' | 'alternate' };

const LF = 10;

function lineFeeds(data: string | Uint8Array): number {
  let n = 0;
  if (typeof data === 'string') {
    for (let at = data.indexOf('\n'); at >= 0; at = data.indexOf('\n', at + 1)) n++;
  } else {
    for (let at = data.indexOf(LF); at >= 0; at = data.indexOf(LF, at + 1)) n++;
  }
  return n;
}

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
  /**
   * Whether the tail starts on the widget's normal screen: the write before
   * its first one left the widget there. A tail that starts inside a
   * full-screen program's drawing would draw it over the history.
   */
  startsOnNormal = true;

  /**
   * `keepLines` line feeds are kept at least (what the widget's scrollback
   * and screen hold); `keepBytes` bounds the tail when its lines are long or
   * it has few line feeds at all (a program that redraws in place).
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

  /** The write, kept; its `after` is for the caller to set once it is parsed. */
  add(data: string | Uint8Array): Entry | null {
    if (data.length === 0) return null;
    const entry = { data: owned(data), lines: lineFeeds(data), after: 'unparsed' as Entry['after'] };
    this.entries.push(entry);
    this.lines += entry.lines;
    this.bytes += data.length;
    this.prune();
    return entry;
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
    this.startsOnNormal = true;
  }

  private prune(): void {
    while (this.entries.length - this.head > 1) {
      const first = this.entries[this.head];
      // Where the widget stood after it is known only once it is parsed,
      // and until then the widget holds it anyway.
      if (first.after === 'unparsed') break;
      const linesLeft = this.lines - first.lines;
      if (linesLeft < this.keepLines && this.bytes <= this.keepBytes) break;
      this.lines = linesLeft;
      this.bytes -= first.data.length;
      this.head++;
      this.startsOnNormal = first.after === 'normal';
    }
    // Let go of the dropped entries now and then, not at every one.
    if (this.head > 1024 && this.head * 2 > this.entries.length) {
      this.entries = this.entries.slice(this.head);
      this.head = 0;
    }
  }
}
