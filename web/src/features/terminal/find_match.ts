// The find bar's matching, run in a worker: a pattern the person types can
// take exponential time on a line (nested repeats), and a worker can be
// ended where a search on the page's thread would hold every pane.
// Self-contained: the worker runs it without imports.

export interface FindJob {
  lines: string[];
  term: string;
  regex: boolean;
  caseSensitive: boolean;
  limit: number;
}

/** Matches as [line, offset, length] triples, in order; `more` when the limit cut them. */
export type FindAnswer = { hits: number[]; more: boolean } | { error: string };

/**
 * What the page sends its worker: the buffer's lines a slice at a time (the
 * first slice of a reading with `reset`), which the worker holds, and then
 * the searches over what it holds. A buffer of 120,000 lines read and sent
 * whole at every key held the page for seconds.
 */
export type FindMessage = { lines: string[]; reset: boolean } | Omit<FindJob, 'lines'>;

/** The worker's side: holds the lines it is sent and answers a search over them. Self-contained, as findMatches. */
export function answerFind(
  held: { lines: string[] },
  message: FindMessage,
  match: typeof findMatches,
): FindAnswer | null {
  if ('lines' in message) {
    if (message.reset) held.lines = [];
    for (const line of message.lines) held.lines.push(line);
    return null;
  }
  return match({ ...message, lines: held.lines });
}

export function findMatches(job: FindJob): FindAnswer {
  let re: RegExp;
  try {
    const source = job.regex ? job.term : job.term.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    re = new RegExp(source, job.caseSensitive ? 'g' : 'gi');
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
  const hits: number[] = [];
  for (let line = 0; line < job.lines.length; line++) {
    const text = job.lines[line];
    re.lastIndex = 0;
    for (let m = re.exec(text); m; m = re.exec(text)) {
      // An empty match marks nothing; step past it.
      if (m[0].length === 0) {
        re.lastIndex = m.index + 1;
        continue;
      }
      if (hits.length / 3 >= job.limit) return { hits, more: true };
      hits.push(line, m.index, m[0].length);
    }
  }
  return { hits, more: false };
}
