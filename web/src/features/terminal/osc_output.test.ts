import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, test } from 'vitest';
import { countRowsPerRun } from '../../testing/rows_per_run';
import { READ_ROWS } from './buffer_reader';
import { OscState, type OscContext } from './osc';

const terms: Terminal[] = [];
afterEach(() => {
  for (const term of terms.splice(0)) term.dispose();
});

const write = (term: Terminal, text: string) => new Promise<void>((done) => term.write(text, done));
// Every hook of the context does nothing: only the marks matter here.
const quiet = new Proxy({}, { get: () => () => undefined }) as OscContext;

describe("the last command's output", () => {
  test.each([0, 1, READ_ROWS - 1, READ_ROWS, 3 * READ_ROWS + 5])(
    '%i lines are copied whole, no run reading more than READ_ROWS rows',
    async (n) => {
      const term = new Terminal({ cols: 40, rows: 10, scrollback: 4 * READ_ROWS, allowProposedApi: true });
      terms.push(term);
      const osc = new OscState(term, quiet);
      osc.install();
      const lines = Array.from({ length: n }, (_, i) => `out ${i}   `);
      await write(term, `\x1b]133;A\x07$ make\r\n\x1b]133;C\x07${lines.map((l) => `${l}\r\n`).join('')}`);
      await write(term, '\x1b]133;D\x07\x1b]133;A\x07$ ');
      const runs = countRowsPerRun(term);
      // Spaces written at a line's end are dropped from the copy.
      expect(await osc.lastCommandOutput()).toBe(lines.map((l) => l.trimEnd()).join('\n'));
      expect(Math.max(0, ...runs)).toBeLessThanOrEqual(READ_ROWS);
      osc.dispose();
    },
    60_000,
  );
});
