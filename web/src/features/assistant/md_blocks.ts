// A message's text cut into the blocks the light markdown reads on their
// own: a blank line outside a fence ends the paragraph and the list, so
// what comes after it renders the same whether it is parsed with the text
// before it or alone. A streaming answer only ever grows at its end, so
// every block but the last is final, and the cutter carries on from the
// last line it had not seen whole instead of reading the text again.
//
// No block is longer than the cutter's slice (bar the line not ended yet):
// a block that would grow past it carries on in the next one, cut at a line
// end, or inside a line longer than the slice. A parse, its elements and
// their layout cost the page about 10 µs a byte, so a block of a megabyte
// (a long fence, 50,000 lines without a blank one) formatted at once held
// the page for seconds. The marks say how each slice is drawn.
//
// A slice is measured in work, not bytes: a line outside a fence is drawn
// as elements of its own (its break, its text, its marks), which cost the
// page far more than its bytes, so each such line weighs LINE_WORK more.
// Every budget of the drawing (what one parse reads, what one task formats,
// what one drawing shows) counts this work, so a drawing of short lines
// makes as few elements as a drawing of long ones.

export interface Blocks {
  text: string;
  /** Whether this carried on from the text before. */
  grown: boolean;
  /** Start offsets of the blocks; the first is 0. */
  starts: number[];
  /** The work of the text before each block (see workAt). */
  works: number[];
  /** The work of the text before `resume`. */
  work: number;
  /** The marks of each block (BLOCK flags). */
  marks: number[];
  /** Where the first line not yet read whole begins, and the state before it. */
  resume: number;
  /** Whether every ended line is read: a cut that stopped at its budget carries on at the next. */
  read: boolean;
  fenced: boolean;
  blank: boolean;
  /** The marks of a block that starts at the next line whatever it holds, or -1. */
  next: number;
  /** How far the line not ended yet is known to have no line end: a line of megabytes is not searched again. */
  scanned: number;
  /** Whether the text's end ended its last line: the text was whole. */
  ended: boolean;
}

export const BLOCK = {
  /** The block carries on the one before it: it was cut for its length, not at a blank line. */
  cont: 1,
  /** The block starts inside a fence: it is code to its end, or to the fence's closing line. */
  code: 2,
  /** The block is drawn as the text it is: its nesting is too deep, or it is a piece of a too long line. */
  flat: 4,
  /** The next block carries this one on. */
  split: 8,
};

/**
 * How deep the light markdown nests (list in list, emphasis in emphasis)
 * before a line is drawn flat: a parse of nested containers costs far more
 * than their bytes (two hundred nested list marks took a tenth of a
 * second), and thousands of nested elements take the drawing down.
 */
export const MAX_DEPTH = 8;

/** The longest block, in work (bytes and lines), but for a line not ended yet. */
export const BLOCK_SLICE = 2 * 1024;

/**
 * What a line outside a fence weighs beyond its bytes: 2 KB of lines of a
 * few bytes drawn at once made some 600 elements, and a drawing of 8 KB of
 * them held the page for a tenth of a second.
 */
export const LINE_WORK = 32;

const FENCE = /^\s*```/;
const LEAD_MARKS = /^[ \t]*(?:(?:[-+*\u2022]|\d{1,9}[.)])(?:[ \t]+|$))+/;
const MARK = /(?:[-+*\u2022]|\d{1,9}[.)])(?=[ \t]|$)/g;
// A run of emphasis marks this long opens or closes more than MAX_DEPTH emphases.
const DEEP_RUN = new RegExp(`[*_]{${2 * MAX_DEPTH + 1},}`);

/** How deep a line outside a fence nests: its indentation's levels and list marks, or its emphasis runs. */
export function lineDepth(line: string): number {
  let cols = 0;
  for (let i = 0; i < line.length && (line[i] === ' ' || line[i] === '\t'); i++)
    cols += line[i] === '\t' ? 4 : 1;
  const lead = LEAD_MARKS.exec(line);
  const marks = lead ? (lead[0].match(MARK)?.length ?? 0) : 0;
  const depth = Math.floor(cols / 2) + marks;
  return DEEP_RUN.test(line) ? Math.max(depth, MAX_DEPTH + 1) : depth;
}

// Where a piece of a long line that starts at `from` ends: past its last
// space within the slice, else at the slice's end, never between the two
// halves of a pair of surrogates.
function pieceEnd(text: string, from: number, slice: number): number {
  const to = from + slice;
  // Searched in the slice only: the text before it may hold no space for megabytes.
  const space = text.slice(from, to).lastIndexOf(' ');
  let end = space >= 0 ? from + space + 1 : Math.max(to, from + 1);
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c < 0xdc00) end++;
  return end;
}

/**
 * Cuts `text` into blocks, carrying on from `prev` when `text` only grew
 * from it, reading about `most` bytes of lines at most (the rest is in the
 * last block until a cut reads it), and no block longer than `slice`.
 * A `whole` text will not grow: its end ends its last line.
 */
export function cutBlocks(
  text: string,
  prev?: Blocks,
  most = Infinity,
  slice = BLOCK_SLICE,
  whole = false,
): Blocks {
  // A text whose last line was taken as ended does not carry on from that line.
  const same = !!prev && (prev.ended === whole || prev.text.endsWith('\n'));
  // A drawing of a text cut whole already reads nothing: comparing 3 MB with itself took a drawing 5 ms.
  if (prev && same && prev.read && text === prev.text) return prev.grown ? prev : { ...prev, grown: true };
  // A cut that took the end of the text as its last line's end cannot carry on with that line.
  const tookLast = !!prev && prev.ended && prev.resume >= prev.text.length && !prev.text.endsWith('\n');
  const grown =
    !!prev &&
    !(tookLast && text.length > prev.text.length) &&
    text.length >= prev.text.length &&
    text.startsWith(prev.text);
  const starts = grown ? prev.starts.slice() : [0];
  const works = grown ? prev.works.slice() : [0];
  const marks = grown ? prev.marks.slice() : [0];
  let work = grown ? prev.work : 0;
  let pos = grown ? prev.resume : 0;
  let fenced = grown ? prev.fenced : false;
  let blank = grown ? prev.blank : false;
  let next = grown ? prev.next : -1;
  let scanned = grown ? prev.scanned : 0;
  const push = (at: number, mark: number, w: number) => {
    if (mark & BLOCK.cont) marks[marks.length - 1] |= BLOCK.split;
    starts.push(at);
    works.push(w);
    marks.push(mark);
  };
  const stop = pos + most;
  // What the cut knows when it stops, at its budget or with every ended line read.
  const result = (read: boolean): Blocks => ({
    text,
    grown,
    starts,
    works,
    work,
    marks,
    resume: pos,
    fenced,
    blank,
    next,
    scanned,
    ended: whole,
    read,
  });
  for (;;) {
    let end = text.indexOf('\n', Math.max(pos, scanned));
    // The last line may still grow: it is read with the next piece, unless the text is whole.
    if (end < 0) {
      scanned = text.length;
      if (!whole || pos >= text.length) break;
      end = text.length;
    }
    if (pos >= stop) return result(false);
    const line = text.slice(pos, end);
    const inFence = fenced;
    // A fence line longer than a slice is read as a too long line.
    const fence = end - pos <= slice && FENCE.test(line);
    if (fence) fenced = !fenced;
    const isBlank = !fenced && line.trim() === '';
    const cur = starts.length - 1;
    const own = starts[cur] !== pos;
    // A line of code is part of one text; any other line is elements of its own.
    const extra = inFence || fence ? 0 : LINE_WORK;
    const lineWork = end + 1 - pos + extra;
    // The block after a run of blank lines starts at its first other line.
    if (blank && !isBlank && own) push(pos, 0, work);
    else if (next >= 0 && own) push(pos, next, work);
    else if (own && work - works[cur] + lineWork > slice && !(inFence && fence))
      push(pos, BLOCK.cont | (inFence ? BLOCK.code : 0), work);
    next = -1;
    const at = starts.length - 1;
    let long = false;
    if (end + 1 - pos > slice && !fence) {
      // A line longer than the slice goes in pieces of its own, drawn as they are.
      long = true;
      const kind = inFence ? BLOCK.code : BLOCK.flat;
      marks[at] |= kind;
      for (let from = pos; end + 1 - from > slice;) {
        from = pieceEnd(text, from, slice);
        if (from <= end && from < text.length) push(from, BLOCK.cont | kind, work + from - pos);
      }
      next = BLOCK.cont | (fenced ? BLOCK.code : 0);
    } else if (!inFence && !fence && lineDepth(line) > MAX_DEPTH) {
      marks[at] |= BLOCK.flat;
    } else if (inFence && fence && marks[at] & BLOCK.code) {
      // A fence drawn in slices ends with its closing line: what follows is a block of its own.
      next = 0;
    }
    blank = isBlank;
    // The pieces of a too long line are drawn as text: their bytes are their work.
    work += Math.min(end + 1, text.length) - pos + (long ? 0 : extra);
    pos = Math.min(end + 1, text.length);
    if (end === text.length) break;
  }
  // A line not ended yet that follows blank lines starts a block already:
  // what it has that is not blank stays.
  if (blank && starts[starts.length - 1] !== pos && hasText(text, pos)) push(pos, 0, work);
  return result(true);
}

// Whether text[from..] holds anything but white space, read only as far as its first other character.
const NOT_BLANK = /\S/g;
function hasText(text: string, from: number): boolean {
  NOT_BLANK.lastIndex = from;
  return NOT_BLANK.test(text);
}

/**
 * The work of the text before block `i` (of all of it for the block count):
 * the budgets of the drawing count it. Text not read yet weighs its bytes.
 */
export function workAt(b: Blocks, i: number): number {
  return i < b.starts.length ? b.works[i] : b.work + b.text.length - b.resume;
}

/** The text of block `i`. */
export function blockText(b: Blocks, i: number): string {
  return b.text.slice(b.starts[i], i + 1 < b.starts.length ? b.starts[i + 1] : b.text.length);
}
