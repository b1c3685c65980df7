// Whether a line of a pane's screen asks something, by the table the prompt
// op reads a screen by too (generated for both sides from one file): the
// line ends, after what may close it (closing marks, tags, direction marks,
// an answer hint), in a question mark of any script; a Greek line also by
// ";", an Armenian one by "՞" in its last word. The question line a
// notification shows and whether a screen asks are both read by it.

import { QUESTION_HINT, QUESTION_MARKS, QUESTION_TAIL } from '../../generated/questionShapes';

const QUESTION_MAX = 140;
const MARKS = new Set([...QUESTION_MARKS].map((c) => c.codePointAt(0) as number));
const TAIL = new RegExp(`${QUESTION_TAIL}+$`, 'i');
const HINT_AT_END = new RegExp(`\\s*(?:${QUESTION_HINT})${QUESTION_TAIL}*$`, 'i');
const ARMENIAN_MARK = 0x55e;
const ASCII_SPACE = new Set([0x9, 0xa, 0xb, 0xc, 0xd, 0x20]);

const isGreek = (cp: number) => (cp >= 0x370 && cp <= 0x3ff) || (cp >= 0x1f00 && cp <= 0x1fff);

/**
 * A letter or digit, as both sides read it without Unicode tables: ASCII
 * ones, and any character from U+00C0 on but the punctuation, symbol and
 * box blocks and the question marks themselves.
 */
function isLetter(cp: number): boolean {
  if ((cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a)) return true;
  if (cp < 0xc0 || cp === 0xd7 || cp === 0xf7 || MARKS.has(cp)) return false;
  return !(
    (cp >= 0x2000 && cp <= 0x2bff) ||
    (cp >= 0x3000 && cp <= 0x303f) ||
    (cp >= 0xfe10 && cp <= 0xfe6f) ||
    (cp >= 0xff00 && cp <= 0xff0f) ||
    (cp >= 0xff1a && cp <= 0xff20)
  );
}

/** Whether `line` (one logical line of the screen) asks. */
export function lineAsks(line: string): boolean {
  const tail = TAIL.exec(line);
  const body = [...(tail ? line.slice(0, tail.index) : line)].map((c) => c.codePointAt(0) as number);
  if (!body.length || !body.some(isLetter)) return false;
  const last = body[body.length - 1];
  if (MARKS.has(last)) return true;
  if (last === 0x3b && body.some(isGreek)) return true;
  let word = body.length;
  while (word > 0 && !ASCII_SPACE.has(body[word - 1])) word--;
  return body.slice(word).includes(ARMENIAN_MARK);
}

/** Whether the screen's last line asks: the program waits on its answer. */
export function lastLineAsks(screen: string): boolean {
  const lines = screen.split('\n');
  let i = lines.length - 1;
  while (i > 0 && /^[\t\n\v\f\r ]*$/.test(lines[i])) i--;
  return lineAsks(lines[i] ?? '');
}

const BOX_AND_POINTERS = /[\u2500-\u259f│┃❯•⎿⏵]/g;
/** A ">" that starts a line is the agent's selection pointer; anywhere else it is the question's own text. */
const LEADING_POINTER = /^\s*>(?=\s|$)/;
/** A row of the agent's numbered menu ("1. Yes", "› 2. No"), and its number. */
const MENU_ROW = /^(?:[›»>*-]\s*)?(\d{1,2})[.)]\s+\S/;
/** A border or rule line that opens a block ("╭───╮", "┌──", "────"), as the terminal drew it. */
const OPENS_BLOCK = /^\s*(?:[╭┌┏╔][─━═┄┈\s]*[╮┐┓╗]?|[─━═]{3,})\s*$/;

/** Where the lowest numbered menu on the screen starts (its first row), or -1 without one. */
function menuStart(lines: string[]): number {
  let lowest = -1;
  for (let i = lines.length - 1; i >= 0 && lowest < 0; i--) if (MENU_ROW.test(lines[i])) lowest = i;
  if (lowest < 0) return -1;
  let top = lowest;
  for (let i = lowest; i >= 0; i--) {
    const row = MENU_ROW.exec(lines[i]);
    if (!row) continue;
    top = i;
    if (row[1] === '1') break;
  }
  return top;
}

/**
 * The agent's question on a screen (its logical lines, wrapped rows
 * joined): the lowest line above its menu that asks, within the block the
 * menu sits in; never a line of an older block or of a menu. Without a menu,
 * the lowest such line on the screen. The closers of the question stay
 * ("…(prod)?", "“Continue?”"); an answer hint goes. "" when no line asks.
 */
export function lastQuestionLine(screen: string): string {
  const raw = screen.split('\n');
  const lines = raw.map((l) =>
    l.replace(BOX_AND_POINTERS, ' ').replace(LEADING_POINTER, ' ').replace(/\s+/g, ' ').trim(),
  );
  const menu = menuStart(lines);
  for (let i = (menu < 0 ? lines.length : menu) - 1; i >= 0; i--) {
    if (menu >= 0 && (OPENS_BLOCK.test(raw[i]) || MENU_ROW.test(lines[i]))) break;
    if (lineAsks(lines[i])) return lines[i].replace(HINT_AT_END, '').slice(0, QUESTION_MAX);
  }
  return '';
}
