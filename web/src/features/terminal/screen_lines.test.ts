// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { lastQuestionLine } from '../agents/question_line';
import { READ_ROWS } from './buffer_reader';
import { bufferLines, lastLines, logicalLines } from './screen_lines';

/**
 * A buffer as the terminal keeps one: each line cut into rows of `cols`
 * cells, a wide character that does not fit in a row's last cell moved to
 * the next row and that cell left never written.
 */
function wrappedBuffer(text: string, cols: number) {
  type Cell = { chars: string; width: number };
  const rows: { cells: Cell[]; isWrapped: boolean }[] = [];
  for (const line of text.split('\n')) {
    let row: Cell[] = [];
    let wrapped = false;
    const flush = () => {
      rows.push({ cells: row, isWrapped: wrapped });
      row = [];
      wrapped = true;
    };
    for (const ch of line) {
      const width = /[\u3000-\u9fff\uff00-\uff60]/.test(ch) ? 2 : 1;
      if (row.length + width > cols) {
        while (row.length < cols) row.push({ chars: '', width: 1 });
        flush();
      }
      row.push({ chars: ch, width });
      if (width === 2) row.push({ chars: '', width: 0 });
    }
    rows.push({ cells: row, isWrapped: wrapped });
  }
  return {
    length: rows.length,
    getLine: (y: number) => {
      const r = rows[y];
      if (!r) return undefined;
      const padded = [...r.cells];
      while (padded.length < cols) padded.push({ chars: '', width: 1 });
      return {
        isWrapped: r.isWrapped,
        length: cols,
        // As the widget trims: only the cells never written, not the
        // spaces written into them.
        translateToString: (trim: boolean) => {
          let used = padded.length;
          while (trim && used > 0 && padded[used - 1].chars === '') used--;
          return padded
            .slice(0, used)
            .map((c) => (c.width === 0 ? '' : c.chars || ' '))
            .join('');
        },
        getCell: (x: number) => {
          const c = padded[x];
          return c && { getChars: () => c.chars, getWidth: () => c.width };
        },
      };
    },
  };
}

describe('the screen as logical lines', () => {
  // Questions of several scripts, closed and marked up, wider than some panes.
  const QUESTIONS = [
    'Do you want to make this edit to src/features/index.tsx?',
    'Να τρέξω το `make deploy`;',
    'Διαγραφή <b>όλων</b>;',
    'Շարունակե\u055eլ։',
    'هل تريد المتابعة؟\u200f',
    '続行しますか？（y/n）',
    'Overwrite  the two   files? [y/N/a]',
    '**Delete all**?”',
  ];
  const SCREENS = QUESTIONS.flatMap((q) => [`output line\n${q}`, `Older?\n${q}\n❯ 1. Yes\n  2. No`]);

  test('a question reads the same at every pane width it wraps at', () => {
    const wrong: string[] = [];
    for (const screen of SCREENS) {
      const want = lastQuestionLine(screen);
      expect(want, screen).not.toBe('');
      const widest = Math.max(...screen.split('\n').map((l) => [...l].length * 2));
      for (let cols = 4; cols <= widest; cols++) {
        const buffer = wrappedBuffer(screen, cols);
        const lines = bufferLines(buffer, 0, buffer.length);
        if (lines.join('\n') !== screen) wrong.push(`${cols}: ${JSON.stringify(lines)}`);
        if (lastQuestionLine(lines.join('\n')) !== want) wrong.push(`${cols}: ${screen}`);
      }
    }
    expect(wrong.slice(0, 10)).toEqual([]);
  });

  test('a window that starts inside a wrapped line reads that line from its start', () => {
    const screen = 'Do you want to make this edit to src/features/index.tsx?';
    for (let cols = 4; cols < screen.length; cols++) {
      const buffer = wrappedBuffer(screen, cols);
      expect(bufferLines(buffer, buffer.length - 1, buffer.length)).toEqual([screen]);
    }
  });

  test('a rule of box characters is never joined to what wraps after it', () => {
    expect(
      logicalLines([
        { text: '─'.repeat(10), wrapped: false },
        { text: 'next', wrapped: true },
      ]),
    ).toEqual(['─'.repeat(10), 'next']);
  });
});

describe('the last lines of a screen taller than its text', () => {
  // A question, its menu and a wrapped line, then as many blank rows below
  // as a fresh, tall pane has: whatever is asked for ends at the menu.
  const TEXT = ['thinking about: this needs approval', 'Do you want to proceed?', '\u276f 1. Yes', '  2. No'];
  const CASES = [0, 1, 7, 23, 24, 25, 60, 119, 120, 200].flatMap((blank) =>
    [1, 4, 8, 24, 40].map((n) => [blank, n] as const),
  );
  test.each(CASES)('%i blank rows below, the last %i lines', (blank, n) => {
    const buffer = wrappedBuffer([...TEXT, ...new Array<string>(blank).fill('')].join('\n'), 20);
    expect(lastLines(buffer, n)).toEqual(TEXT.slice(-n));
  });

  test('a slice of blank rows or more below the text reads as a blank tail, not walked to its top', () => {
    let reads = 0;
    const buffer = wrappedBuffer([...TEXT, ...new Array<string>(READ_ROWS).fill('')].join('\n'), 20);
    const getLine = buffer.getLine.bind(buffer);
    const read = { ...buffer, getLine: (y: number) => (reads++, getLine(y)) };
    expect(lastLines(read, 4)).toEqual([]);
    expect(reads).toBeLessThanOrEqual(READ_ROWS);
  });
});
