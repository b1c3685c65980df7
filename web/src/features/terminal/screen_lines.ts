// The screen as its logical lines: a row the terminal wrapped onto the next
// one is read with it, so a question wider than the pane is one line (not
// only its last row) to every reader of the screen.

import { READ_ROWS } from './buffer_reader';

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

interface Line {
  readonly isWrapped: boolean;
  readonly length: number;
  translateToString(trimRight: boolean): string;
}
interface Buffer {
  readonly length: number;
  getLine(y: number): Line | undefined;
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
    // Trimming drops only the cells never written: the spaces a program
    // wrote at the end of a row that wraps on (the break fell after a word)
    // stay, so the words stay apart, and are not doubled.
    const text = line.translateToString(true);
    rows.push({ text, wrapped: line.isWrapped && y > start });
  }
  return logicalLines(rows);
}

/**
 * The last `n` lines of the buffer's text, ending at its last row with
 * anything written on it: a screen taller than what it shows has blank rows
 * below, however many, and a window of rows counted from the buffer's end
 * would hold only those, so a question at the top of a tall, fresh screen
 * would read as no text at all.
 */
export function lastLines(buffer: Buffer, n: number): string[] {
  let end = buffer.length;
  // Past a slice of blank rows the tail is blank: a scrollback of blank
  // lines is not walked to its top.
  const floor = Math.max(0, end - READ_ROWS);
  const blank = (y: number) => !buffer.getLine(y)?.translateToString(true).trim();
  while (end > floor && blank(end - 1)) end--;
  if (end === floor && floor > 0) return [];
  // A line may be cut into several rows: three rows a line is read, as before.
  const lines = bufferLines(buffer, end - 3 * n, end);
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  return lines.slice(-n).map((l) => l.replace(/\s+$/, ''));
}
