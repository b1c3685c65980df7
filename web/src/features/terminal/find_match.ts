// The find bar's matching, run in a worker: a pattern the person types can
// take exponential time on a line (nested repeats), and a worker can be
// ended where a search on the page's thread would hold every pane.
// Self-contained: the worker runs it without imports.

export type FindMove = 'incremental' | 'next' | 'previous';

/** A search over the lines the worker holds, and the match it chooses. */
export interface FindQuery {
  term: string;
  regex: boolean;
  caseSensitive: boolean;
  /** Where the choice starts: a line, and an offset in it. */
  line: number;
  offset: number;
  /**
   * `previous`: the last match starting before the anchor; else the first
   * starting at or after it. Past either end the choice wraps.
   */
  move: FindMove;
  /** Positions answered at most. */
  limit: number;
}

/**
 * Every match counted (`total`), the chosen one's place among them, and the
 * positions of at most `limit` matches from the `first`-th on, a window
 * holding the chosen one, as [line, offset, length] triples in order: the
 * page draws no more than that, however many there are.
 */
export type FindAnswer =
  { total: number; chosen: number; first: number; hits: Int32Array } | { error: string };

/**
 * What the page sends its worker: the buffer's lines a slice at a time (the
 * first slice of a reading with `reset`), which the worker holds, and then
 * the searches over what it holds. A buffer of 120,000 lines read and sent
 * whole at every key held the page for seconds.
 */
export type FindMessage = { lines: string[]; reset: boolean } | FindQuery;

/** What the worker holds: the lines, and per line the matches before it of the search last counted. */
export interface FindHeld {
  lines: string[];
  counted: { key: string; before: Uint32Array } | null;
}

/**
 * The worker's side: holds the lines it is sent and answers a search over
 * them. The count of a search is kept until the lines or the search change,
 * so a key that only moves to the next match scans no more than the lines
 * its window of positions is on. Self-contained, as the worker runs it.
 */
export function answerFind(held: FindHeld, message: FindMessage): FindAnswer | null {
  if ('lines' in message) {
    if (message.reset) held.lines = [];
    for (const line of message.lines) held.lines.push(line);
    held.counted = null;
    return null;
  }
  let re: RegExp;
  try {
    const source = message.regex ? message.term : message.term.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    re = new RegExp(source, message.caseSensitive ? 'g' : 'gi');
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
  // Calls `each` with a line's matches in order, until it answers false.
  const scan = (text: string, each: (offset: number, length: number) => boolean | void) => {
    re.lastIndex = 0;
    for (let m = re.exec(text); m; m = re.exec(text)) {
      // An empty match marks nothing; step past it.
      if (m[0].length === 0) {
        re.lastIndex = m.index + 1;
        continue;
      }
      if (each(m.index, m[0].length) === false) return;
    }
  };
  const lines = held.lines;
  const key = JSON.stringify([message.term, message.regex, message.caseSensitive]);
  if (held.counted?.key !== key) {
    const before = new Uint32Array(lines.length + 1);
    let n = 0;
    for (let line = 0; line < lines.length; line++) {
      before[line] = n;
      scan(lines[line], () => {
        n++;
      });
    }
    before[lines.length] = n;
    held.counted = { key, before };
  }
  const before = held.counted.before;
  const total = before[lines.length];
  if (total === 0) return { total, chosen: -1, first: 0, hits: new Int32Array(0) };

  const anchor = Math.max(0, Math.min(message.line, lines.length));
  let ahead = before[anchor];
  if (anchor < lines.length)
    scan(lines[anchor], (offset) => {
      if (offset >= message.offset) return false;
      ahead++;
    });
  const chosen =
    message.move === 'previous' ? (ahead > 0 ? ahead - 1 : total - 1) : ahead < total ? ahead : 0;

  const limit = Math.max(1, message.limit);
  const first = Math.max(0, Math.min(chosen - Math.floor(limit / 2), total - limit));
  const count = Math.min(limit, total - first);
  const hits = new Int32Array(3 * count);
  // The line the window's first match is on: the last with fewer matches before it.
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (before[mid + 1] > first) hi = mid;
    else lo = mid + 1;
  }
  let k = 0;
  for (let line = lo; line < lines.length && k < count; line++) {
    if (before[line + 1] === before[line]) continue;
    let at = before[line];
    scan(lines[line], (offset, length) => {
      if (at++ < first) return true;
      hits[3 * k] = line;
      hits[3 * k + 1] = offset;
      hits[3 * k + 2] = length;
      k++;
      return k < count;
    });
  }
  return { total, chosen, first, hits };
}
