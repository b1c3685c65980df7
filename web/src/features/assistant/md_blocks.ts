// A message's text cut into the blocks the light markdown reads on their
// own: a blank line outside a fence ends the paragraph and the list, so
// what comes after it renders the same whether it is parsed with the text
// before it or alone. A streaming answer only ever grows at its end, so
// every block but the last is final, and the cutter carries on from the
// last line it had not seen whole instead of reading the text again.

export interface Blocks {
  text: string;
  /** Whether this carried on from the text before. */
  grown: boolean;
  /** Start offsets of the blocks; the first is 0. */
  starts: number[];
  /** Where the first line not yet read whole begins, and the state before it. */
  resume: number;
  /** Whether every ended line is read: a cut that stopped at its budget carries on at the next. */
  read: boolean;
  fenced: boolean;
  blank: boolean;
}

const FENCE = /^\s*```/;

/**
 * Cuts `text` into blocks, carrying on from `prev` when `text` only grew
 * from it, and reading about `most` bytes of lines at most: the rest is in
 * the last block until a cut reads it.
 */
export function cutBlocks(text: string, prev?: Blocks, most = Infinity): Blocks {
  const grown = !!prev && text.length >= prev.text.length && text.startsWith(prev.text);
  const starts = grown ? prev.starts.slice() : [0];
  let pos = grown ? prev.resume : 0;
  let fenced = grown ? prev.fenced : false;
  let blank = grown ? prev.blank : false;
  const stop = pos + most;
  for (;;) {
    const end = text.indexOf('\n', pos);
    // The last line may still grow: it is read with the next piece.
    if (end < 0) break;
    if (pos >= stop) return { text, grown, starts, resume: pos, fenced, blank, read: false };
    const line = text.slice(pos, end);
    if (FENCE.test(line)) fenced = !fenced;
    const isBlank = !fenced && line.trim() === '';
    // The block after a run of blank lines starts at its first other line.
    if (blank && !isBlank && starts[starts.length - 1] !== pos) starts.push(pos);
    blank = isBlank;
    pos = end + 1;
  }
  // A line not ended yet that follows blank lines starts a block already:
  // what it has that is not blank stays.
  if (blank && starts[starts.length - 1] !== pos && text.slice(pos).trim() !== '') starts.push(pos);
  return { text, grown, starts, resume: pos, fenced, blank, read: true };
}

/** The text of block `i`. */
export function blockText(b: Blocks, i: number): string {
  return b.text.slice(b.starts[i], i + 1 < b.starts.length ? b.starts[i + 1] : b.text.length);
}
