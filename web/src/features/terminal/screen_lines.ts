// The screen as its logical lines: a row the terminal wrapped onto the next
// one is read with it, so a question wider than the pane is one line (not
// only its last row) to every reader of the screen.

/** One row of the buffer: its text, and whether it continues the row above. */
export interface BufferRow {
  text: string;
  wrapped: boolean;
}

/** A rule of box-drawing characters is never joined: what follows it starts a new block. */
const RULE = /^[\u2500-\u257f]{8,}\s*$/;

/** The rows joined into logical lines, top to bottom. */
export function logicalLines(rows: Iterable<BufferRow>): string[] {
  const lines: string[] = [];
  for (const row of rows) {
    const prev = lines.length - 1;
    if (row.wrapped && prev >= 0 && !RULE.test(lines[prev])) lines[prev] += row.text;
    else lines.push(row.text);
  }
  return lines;
}

interface Cell {
  getChars(): string;
  getWidth(): number;
}
interface Line {
  readonly isWrapped: boolean;
  readonly length: number;
  translateToString(trimRight: boolean): string;
  getCell(x: number): Cell | undefined;
}
interface Buffer {
  readonly length: number;
  getLine(y: number): Line | undefined;
}

/**
 * The spaces the program wrote at the end of a row, after its last other
 * character: a cell never written (the gap a wide character that did not
 * fit leaves) is no space of the text.
 */
function writtenSpacesAtEnd(line: Line): string {
  let spaces = 0;
  for (let x = line.length - 1; x >= 0; x--) {
    const cell = line.getCell(x);
    const chars = cell?.getChars() ?? '';
    if (chars === '' && cell?.getWidth() !== 0) continue;
    if (chars !== ' ') break;
    spaces++;
  }
  return ' '.repeat(spaces);
}

/**
 * The buffer's rows from `from` to `to` (exclusive) as logical lines, the
 * first one read from where it starts, above `from` when it was wrapped.
 */
export function bufferLines(buffer: Buffer, from: number, to: number): string[] {
  let start = Math.max(0, from);
  while (start > 0 && buffer.getLine(start)?.isWrapped) start--;
  const rows: BufferRow[] = [];
  const end = Math.min(to, buffer.length);
  for (let y = start; y < end; y++) {
    const line = buffer.getLine(y);
    if (!line) continue;
    // A row that wraps on keeps the spaces written at its end (the break
    // fell after a word), so the words stay apart.
    const wrapsOn = y + 1 < end && !!buffer.getLine(y + 1)?.isWrapped;
    const text = line.translateToString(true) + (wrapsOn ? writtenSpacesAtEnd(line) : '');
    rows.push({ text, wrapped: line.isWrapped && y > start });
  }
  return logicalLines(rows);
}
