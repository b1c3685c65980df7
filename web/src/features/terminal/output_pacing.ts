// A pane's output on its way through the terminal: how much of it is
// written and not yet parsed (a flood while that stays large), and the
// agent detection's reading of it. Agent detection runs a few dozen
// patterns over what it reads; over every byte of a flood that cost as much
// as the parse itself, so during a flood it reads only the latest output's
// end, a few times a second. An agent's state shows in what it drew last
// (its spinner, its status line, its question), and its windows keep only
// the last 2000 characters anyway.

/** Unparsed output above which the pane counts as flooded. */
export const FLOOD_BACKLOG_BYTES = 262144;
/** During a flood, agent detection reads the output this often... */
export const FLOOD_SCAN_MS = 100;
/** ...and only this many of its last bytes. */
export const FLOOD_SCAN_TAIL = 4096;

/** Bytes handed to the terminal and not yet parsed. */
export class OutputBacklog {
  private bytes = 0;

  written(n: number): void {
    this.bytes += n;
  }

  /** Answers whether these parsed bytes ended a flood. */
  parsed(n: number): boolean {
    const was = this.flooding;
    this.bytes = Math.max(0, this.bytes - n);
    return was && !this.flooding;
  }

  get flooding(): boolean {
    return this.bytes >= FLOOD_BACKLOG_BYTES;
  }
}

export interface ScanHost {
  /** Reads output for agent evidence. */
  scan(bytes: Uint8Array): void;
  /** Output arrived that is not read (yet): cached screen text is stale. */
  unread(): void;
  later(fn: () => void, ms: number): () => void;
}

/** Hands output to agent detection: all of it outside a flood, its latest end during one. */
export class SampledScan {
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  private cancelTimer: (() => void) | null = null;

  constructor(private readonly host: ScanHost) {}

  feed(chunk: Uint8Array, flooding: boolean): void {
    if (!flooding) {
      this.flush();
      this.host.scan(chunk);
      return;
    }
    this.held.push(chunk);
    this.heldBytes += chunk.length;
    while (this.held.length > 1 && this.heldBytes - this.held[0].length >= FLOOD_SCAN_TAIL)
      this.heldBytes -= (this.held.shift() as Uint8Array).length;
    this.host.unread();
    this.cancelTimer ??= this.host.later(() => {
      this.cancelTimer = null;
      this.flush();
    }, FLOOD_SCAN_MS);
  }

  /** Reads what is held now. */
  flush(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
    if (!this.held.length) return;
    const tail = lastBytes(this.held, FLOOD_SCAN_TAIL);
    this.held = [];
    this.heldBytes = 0;
    this.host.scan(tail);
  }

  dispose(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.held = [];
    this.heldBytes = 0;
  }
}

/** The last `max` bytes of the chunks, in order, as one buffer. */
export function lastBytes(chunks: readonly Uint8Array[], max: number): Uint8Array {
  const total = chunks.reduce((sum, c) => sum + c.length, 0);
  let skip = Math.max(0, total - max);
  const out = new Uint8Array(total - skip);
  let at = 0;
  for (const chunk of chunks) {
    const from = Math.min(skip, chunk.length);
    skip -= from;
    out.set(chunk.subarray(from), at);
    at += chunk.length - from;
  }
  return out;
}
