// Counts the buffer rows a terminal's readers take the text of, per
// synchronous run of the page's thread: a reader that yields between slices
// shows as many short runs, one that reads the buffer whole as one long run.
import type { Terminal } from '@xterm/xterm';

// The lists whose run is under way: terminals counted into one list count one run together.
const open = new WeakSet<number[]>();

/** Starts counting on `term`'s normal buffer; the returned list grows a number a run. */
export function countRowsPerRun(term: Terminal, runs: number[] = []): number[] {
  const buffer = term.buffer.normal;
  const getLine = buffer.getLine.bind(buffer);
  buffer.getLine = (y) => {
    const line = getLine(y);
    if (!line) return line;
    const translate = line.translateToString.bind(line);
    line.translateToString = (...args) => {
      if (!open.has(runs)) {
        open.add(runs);
        runs.push(0);
        // Runs once the synchronous run that read this row has ended.
        queueMicrotask(() => open.delete(runs));
      }
      runs[runs.length - 1]++;
      return translate(...args);
    };
    return line;
  };
  return runs;
}
