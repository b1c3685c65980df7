import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { stubTerminalDom } from '../../testing/terminal_dom';
import { copyModeKey, copySelection, terminalView, type CopyCursor } from './copy_mode';
import { applyCellWidths } from './unicode_widths';

// Copy mode over a real terminal's buffer, with the pane's cell widths.

beforeAll(() => stubTerminalDom());

const terms: Terminal[] = [];
afterEach(() => {
  for (const term of terms.splice(0)) term.dispose();
});

const LINES = [
  'L1: 漢字漢字 abc',
  'e\u0301te\u0301 cafe\u0301  naïve',
  '한글 단어 ｗｉｄｅ end',
  'a❤️b ✔️c 👍🏽 कि x',
  '  lead 漢 字 ',
  '',
];

async function terminalWith(lines: readonly string[]): Promise<Terminal> {
  const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
  terms.push(term);
  term.open(document.createElement('div'));
  applyCellWidths(term);
  await new Promise<void>((done) => term.write(lines.join('\r\n'), done));
  return term;
}

function press(term: Terminal, cur: CopyCursor, keys: string): CopyCursor {
  let c = cur;
  for (const key of keys) {
    const r = copyModeKey({ key, ctrlKey: false }, c, terminalView(term));
    if (r.kind === 'move') c = r.cursor;
  }
  return c;
}

/** What "y" copies: the widget's selection of the range copy mode shows. */
function copied(term: Terminal, cur: CopyCursor): string {
  const range = copySelection(cur, terminalView(term));
  term.select(range.col, range.row, range.length);
  return term.getSelection();
}

/** The cells where a character starts, and those where a word (a run of non-blank cells) starts, read from the widget. */
function starts(term: Terminal, row: number) {
  const line = term.buffer.active.getLine(row)!;
  const chars: number[] = [];
  const words: number[] = [];
  let prevBlank = true;
  for (let x = 0; x < term.cols; x++) {
    const cell = line.getCell(x)!;
    if (cell.getWidth() === 0) continue;
    chars.push(x);
    const isBlank = !cell.getChars() || cell.getChars() === ' ';
    if (!isBlank && prevBlank) words.push(x);
    prevBlank = isBlank;
  }
  return { chars, words };
}

describe('copy mode moves and copies by cells', () => {
  test.each(LINES.map((l, row) => [row, l] as const))(
    'line %i %j: 0 v $ y copies the whole line',
    async (row) => {
      const term = await terminalWith(LINES);
      const cur = press(term, { row, col: 5, anchor: null }, '0v$');
      expect(copied(term, cur)).toBe(LINES[row].trimEnd());
    },
  );

  test.each(LINES.map((l, row) => [row, l] as const))(
    'line %i %j: l and h stop at every character once; w and b at every word start',
    async (row) => {
      const term = await terminalWith(LINES);
      const { chars, words } = starts(term, row);
      const visited: number[] = [];
      let cur: CopyCursor = { row, col: 0, anchor: null };
      for (let i = 0; i < term.cols; i++) {
        visited.push(cur.col);
        cur = press(term, cur, 'l');
      }
      expect([...new Set(visited)]).toEqual(chars);
      const back: number[] = [];
      for (let i = 0; i < term.cols; i++) {
        back.push(cur.col);
        cur = press(term, cur, 'h');
      }
      expect([...new Set(back)]).toEqual([...chars].reverse());
      const lastCol = chars[chars.length - 1];
      for (const col of chars) {
        const w = press(term, { row, col, anchor: null }, 'w').col;
        expect(w, `w from ${col}`).toBe(words.find((s) => s > col) ?? lastCol);
        const b = press(term, { row, col, anchor: null }, 'b').col;
        expect(b, `b from ${col}`).toBe([...words].reverse().find((s) => s < col) ?? 0);
      }
    },
  );

  test('a move down onto the second cell of a wide character stands on its first', async () => {
    const term = await terminalWith(['abcdef', '漢字漢字']);
    for (const col of [0, 1, 2, 3, 4, 5])
      expect(press(term, { row: 0, col, anchor: null }, 'j').col).toBe(col & ~1);
    expect(copied(term, press(term, { row: 0, col: 3, anchor: null }, 'j'))).toBe('字');
  });
});
