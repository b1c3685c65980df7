// The assistant's answers as light markdown: React elements only, never
// HTML. Links, images, raw HTML and the like stay the text the agent wrote,
// so nothing in a chat can load a resource or run a script. Characters that
// are not drawn as themselves are shown by name, as on every card: an
// override in "\u202Eexe.txt" would read as "txt.exe".

import { Fragment, memo, useEffect, useReducer, useRef, useState, type ReactElement } from 'react';
import { flushSync } from 'react-dom';
import Markdown from 'react-markdown';
import remarkBreaks from 'remark-breaks';
import type { Nodes, Parent, Root, Text } from 'mdast';
import type { Processor } from 'unified';
import { whenIdle } from '../../ui/idle';
import { showControls } from '../../ui/visible_controls';
import { useTranslate } from '../../ui/use_translate';
import { BLOCK, BLOCK_SLICE, MAX_DEPTH, blockText, cutBlocks, workAt, type Blocks } from './md_blocks';

export const ALLOWED_ELEMENTS = [
  'p',
  'br',
  'strong',
  'code',
  'pre',
  'h1',
  'h2',
  'h3',
  'h4',
  'ul',
  'ol',
  'li',
];

// Constructs the light markdown does not have: they read as plain text.
const OFF = [
  'codeIndented',
  'thematicBreak',
  'setextUnderline',
  'htmlFlow',
  'htmlText',
  'autolink',
  'blockQuote',
  'labelStartLink',
  'labelStartImage',
  'labelEnd',
  'definition',
];

const KEPT = new Set([
  'root',
  'paragraph',
  'text',
  'strong',
  'inlineCode',
  'code',
  'heading',
  'list',
  'listItem',
  'break',
]);

/** Lines opening with "•" read as "-" list items, except inside fenced code. */
export function normaliseBullets(text: string): string {
  let fenced = false;
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => {
      if (/^\s*```/.test(line)) fenced = !fenced;
      return fenced ? line : line.replace(/^(\s*)•(\s)/, '$1-$2');
    })
    .join('\n');
}

function sourceOf(node: Nodes, src: string): string {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  return start === undefined || end === undefined ? '' : src.slice(start, end);
}

function kept(node: Nodes): boolean {
  return KEPT.has(node.type) && !(node.type === 'heading' && node.depth > 4);
}

// Elements nested deeper than this are drawn as the text they came from.
// The cutter draws lines that nest deeper than MAX_DEPTH flat before they
// are parsed; this holds for whatever nesting it does not see.
const TREE_DEPTH = 4 * MAX_DEPTH;

// A node outside the rules, or nested too deep, turns back into the text it
// came from; in a block place that text becomes a paragraph.
function restore(parent: Parent, src: string, depth = 0): void {
  parent.children = parent.children.map((child) => {
    const node = child as Nodes;
    if (kept(node) && !(depth >= TREE_DEPTH && 'children' in node)) {
      if ('children' in node) restore(node as Parent, src, depth + 1);
      return child;
    }
    const text: Text = { type: 'text', value: sourceOf(node, src) };
    const block = parent.type === 'root' || parent.type === 'listItem';
    return (block ? { type: 'paragraph', children: [text] } : text) as typeof child;
  });
}

function remarkLight(this: Processor) {
  const data = this.data() as { micromarkExtensions?: unknown[] };
  (data.micromarkExtensions ??= []).push({ disable: { null: OFF } });
  return (tree: Root, file: { value: unknown }) => restore(tree, String(file.value));
}

// Shown before the markdown is read, which would turn a NUL into U+FFFD:
// line breaks and the tabs that indent code stay what they are, and no
// name ("⟨U+202E⟩") holds a character markdown reads.
const shownText = (text: string) =>
  text
    .split('\t')
    .map((part) => showControls(part, true))
    .join('\t');

// Between its top-level elements a parse puts a line break as text. It is
// dropped, so that blocks parsed together draw as the same elements as the
// blocks parsed one by one.
function rehypeTight() {
  return (tree: { children: { type: string; value?: string }[] }) => {
    tree.children = tree.children.filter((c) => !(c.type === 'text' && (c.value ?? '').trim() === ''));
  };
}

/** Watches every parse (tests bound the text each one reads). */
export const parseProbe: { seen: ((text: string) => void) | null } = { seen: null };

/** Light markdown of blocks, as elements (the parse happens here, not when React draws them). */
function formatBlock(text: string) {
  parseProbe.seen?.(text);
  return Markdown({
    remarkPlugins: [remarkLight, remarkBreaks],
    rehypePlugins: [rehypeTight],
    allowedElements: ALLOWED_ELEMENTS,
    unwrapDisallowed: true,
    skipHtml: true,
    children: shownText(normaliseBullets(text)),
  });
}

// A block that opens with indentation or a list mark would carry on a list
// of the block before it when parsed together (the list would turn loose,
// or take the block in as an item's part): such a block starts a parse of
// its own after a block with a list.
const LIST_LINE = /^[ \t]*(?:[-+*\u2022]|\d{1,9}[.)])(?:[ \t]|$)/m;
const CARRIES_ON = /^(?:[ \t]|(?:[-+*\u2022]|\d{1,9}[.)])(?:[ \t]|$))/;

/** Whether block `i` may be parsed together with the block before it: a slice of a longer block is drawn alone. */
function joins(b: Blocks, i: number): boolean {
  if (b.marks[i] || b.marks[i - 1] & (BLOCK.code | BLOCK.flat)) return false;
  return !CARRIES_ON.test(blockText(b, i)) || !LIST_LINE.test(blockText(b, i - 1));
}

const CLOSING_FENCE = /\n[ \t]*```[^\n]*\n?$|^[ \t]*```[^\n]*\n?$/;

/**
 * Block `i` as elements: the slices of a fence as its code, those drawn
 * flat as their text, the rest parsed. A slice of a longer block is wrapped
 * so that it draws flush with the slices around it.
 */
function drawBlock(b: Blocks, i: number, text: string): ReactElement {
  const mark = b.marks[i] ?? 0;
  let el: ReactElement;
  if (mark & BLOCK.code)
    el = (
      <pre>
        <code>{shownText(text.replace(CLOSING_FENCE, (m) => (m.startsWith('\n') ? '\n' : '')))}</code>
      </pre>
    );
  else if (mark & BLOCK.flat) el = <div className="as-flat">{shownText(text)}</div>;
  else el = formatBlock(text);
  const cls = [mark & BLOCK.cont && 'as-cont', mark & BLOCK.split && 'as-split'].filter(Boolean).join(' ');
  return cls ? <div className={cls}>{el}</div> : el;
}

// Every construct the light markdown draws, non-ASCII text and names
// shown for hidden characters among them: about one parse's worth.
const WARM_SAMPLE = [
  '## A heading\n\nSome **bold** text with `code`, a line\nthat goes on, é ü 文字 “quoted” \u200B.\n\n',
  '1. first\n2. second\n- a bullet\n  continued\n\n',
  '```ts\nconst n = 1;\n\nfunction f() {\n  return n;\n}\n```\n\n',
  '# a\n\n**b** `c`\n\n#### d\n\n',
]
  .join('')
  .repeat(8);
const WARM_RUNS = 6;
let warming = false;

/**
 * Formats a sample a few times, each in a moment the page is idle, once a
 * page: the first answer otherwise pays for the parser's first runs (its
 * code compiled as it grows hot, its tables built). One run was not
 * enough: the answer's first parse still took a tenth of a second on a
 * busy machine, and after six runs a fifth of that.
 */
export function warmMarkdown(): void {
  if (warming) return;
  warming = true;
  let runs = 0;
  const run = () => {
    formatBlock(WARM_SAMPLE);
    if (++runs < WARM_RUNS) whenIdle(run);
  };
  run();
}

// The budgets of formatting and drawing (perFrame, sure, group, perDraw)
// count the cutter's work (md_blocks workAt): bytes, and as much again for
// each line outside a fence as its elements cost.
export const MARKDOWN_LIMITS = {
  /**
   * Text beyond it shows plain until the person asks for all of it
   * formatted. Formatting, its elements and their layout cost about 10 µs a
   * byte in the page: 128 KB is formatted within a few seconds on a busy
   * machine.
   */
  total: 128 * 1024,
  /** The most work one drawing, or one task between drawings, formats. */
  perFrame: 32 * 1024,
  /** How long one drawing or task goes on formatting, once it has formatted `sure` bytes. */
  frameMs: 12,
  /** What one drawing formats whatever the clock says (at least one block). */
  sure: 1024,
  /** How often the blocks formatted between drawings are drawn: each drawing lays the page out again. */
  drawMs: 250,
  /** A block still growing is formatted on every piece only while it is this small. */
  growing: 2 * 1024,
  /**
   * How much work one parse takes at most (or one block, if longer): a
   * parse costs more per call than per byte.
   */
  group: 2 * 1024,
  /** The longest block, bar a line not ended yet: a longer one is cut into slices drawn one by one. */
  slice: BLOCK_SLICE,
  /**
   * How much newly formatted work one drawing shows at most: the page makes
   * and lays out its elements in the drawing, and more is drawn at the next
   * frame. 16 KB of bytes of 2 KB slices of short lines (some 100 KB of
   * work) took 90 ms to make and 150 ms to lay out on a busy machine. Each
   * drawing also costs the page a frame, layout and paint of about 15 ms
   * whatever it shows: at 8 KB of work, a third of that in bytes of an
   * answer of short lines, the drawings of a 3 MB answer's formatted part
   * took two seconds of their own.
   */
  perDraw: 32 * 1024,
  /**
   * How much text one drawing cuts into blocks at most: 3 MB at once took a
   * tenth of a second, and 256 KB of short lines 50 ms on a busy machine.
   */
  cutPerDraw: 128 * 1024,
  /**
   * How much plain text one drawing adds to the page at most (at least one
   * piece): the page makes the elements of the text in the drawing, in view
   * or not (64 KB out of view took 20 ms), and 256 KB at once held it for a
   * tenth of a second beside the pieces arriving.
   */
  plainPerDraw: 128 * 1024,
};
/**
 * Plain text is drawn in pieces about this long, so a piece that grows lays
 * out alone, and a piece that comes into view is laid out in a few ms (16 KB
 * pieces coming into view held a drawing for a tenth of a second).
 */
export const PLAIN_PIECE = 4 * 1024;

// Where stretch k of PLAIN_PIECE ends its piece: past its first line end,
// or, in a line longer than the stretch, past its last space (at its end,
// when it has none); a stretch the text has not filled yet ends with the
// text. Each depends only on the text up to its own end, so a text that
// only grows keeps every piece but its last.
function stretchEnd(text: string, k: number): number {
  const from = k * PLAIN_PIECE;
  const to = from + PLAIN_PIECE;
  // Searched within the stretch only: a line of megabytes has no line end,
  // nor maybe a space, for as long, and every drawing finds every piece's end.
  const stretch = text.slice(from, to);
  const nl = stretch.indexOf('\n');
  if (nl >= 0) return from + nl + 1;
  if (text.length <= to) return text.length;
  const space = stretch.lastIndexOf(' ');
  // A character drawn of several (an emoji joined by U+200D, a flag, a
  // letter and its marks, a pair of surrogates) stays in one piece: each
  // piece is read on its own, and a joiner at a piece's head reads as a
  // hidden character.
  return clusterEnd(text, space >= 0 ? from + space + 1 : to);
}

const GRAPHEMES = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
/** How far around a cut the character it falls in may reach: longer than any drawn one. */
const CLUSTER_REACH = 256;

/** Whether the code point at `i` of `text` is a letter of a flag's pair. */
const isRegional = (text: string, i: number) => {
  const cp = text.codePointAt(i) ?? 0;
  return cp >= 0x1f1e6 && cp <= 0x1f1ff;
};

/**
 * The first edge between drawn characters (grapheme clusters) of `text` at
 * or after `at`, read from a little before it: from the start of a run of
 * flag letters, which pair off from their first.
 */
function clusterEnd(text: string, at: number): number {
  if (at <= 0 || at >= text.length) return at;
  // Between two characters below the combining marks (but CR LF) lies an edge.
  const before = text.charCodeAt(at - 1);
  const after = text.charCodeAt(at);
  if (before < 0x300 && after < 0x300 && !(before === 0x0d && after === 0x0a)) return at;
  let start = Math.max(0, at - CLUSTER_REACH);
  const low = text.charCodeAt(start);
  if (start > 0 && low >= 0xdc00 && low < 0xe000) start--;
  while (start >= 2 && isRegional(text, start - 2) && at - start < 4 * PLAIN_PIECE) start -= 2;
  const end = Math.min(text.length, at + CLUSTER_REACH);
  for (const { index } of GRAPHEMES.segment(text.slice(start, end)))
    if (start + index >= at) return start + index;
  return end;
}

/** Where the plain piece that starts at `at` ends. */
export function plainPieceEnd(text: string, at: number): number {
  const k = Math.floor(at / PLAIN_PIECE);
  const end = stretchEnd(text, k);
  return end > at ? end : stretchEnd(text, k + 1);
}

const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="as-plain">{shownText(text)}</div>;
});

type PlainKept = Map<number, { end: number; el: ReactElement }>;

/** The plain pieces one drawing shows, where each starts, and whether text after them waits for the next drawing. */
export interface PlainDrawing {
  items: ReactElement[];
  starts: number[];
  kept: PlainKept;
  short: boolean;
}

// The plain pieces of text[from..]: each is made once and kept while its
// bounds stay, so a growing text makes again only its last piece, and the
// first when formatting moved its start. A drawing makes at most `budget`
// bytes of pieces anew (one piece at least): the page makes, styles and
// lays out the elements of the new text in the drawing, and 3 MB arriving
// at once held it for a quarter second. The pieces after the first one
// over the budget wait for the next drawing, so the text drawn is always
// the text's start, in order.
export function plainPieces(text: string, from: number, kept: PlainKept, budget: number): PlainDrawing {
  const items: ReactElement[] = [];
  const starts: number[] = [];
  const next: PlainKept = new Map();
  let made = 0;
  for (let at = from; at < text.length;) {
    const end = plainPieceEnd(text, at);
    let piece = kept.get(at);
    if (!piece || piece.end !== end) {
      if (made > 0 && made + end - at > budget) return { items, starts, kept: next, short: true };
      made += end - at;
      piece = { end, el: <PlainPiece key={at} text={text.slice(at, end)} /> };
    }
    next.set(at, piece);
    items.push(piece.el);
    starts.push(at);
    at = end;
  }
  return { items, starts, kept: next, short: false };
}

/**
 * Boxes laid out only in view (plain pieces, runs) go in shelves, this many
 * to a shelf. A drawing that changes such a box costs the page work for
 * every box beside it, in view or not: with 3 MB in 4 KB pieces, 800 side
 * by side, a piece remade at their head took a seventh of a second to lay
 * out and paint, and a drawing's layout took 20 ms where in shelves it
 * takes 8.
 */
export const SHELF = 64;

const Shelf = memo(function Shelf({ items }: { items: ReactElement[] }) {
  return <div className="as-shelf">{items}</div>;
});

// Box i, numbered numbers[i] (ascending), goes in shelf numbers[i] / SHELF,
// so a box keeps its shelf, and its element in the page, while boxes before
// it come and go.
function shelved(boxes: ReactElement[], numbers: number[], kind: string): ReactElement[] {
  const out: ReactElement[] = [];
  for (let i = 0; i < boxes.length;) {
    const shelf = Math.floor(numbers[i] / SHELF);
    let j = i + 1;
    while (j < boxes.length && Math.floor(numbers[j] / SHELF) === shelf) j++;
    out.push(<Shelf key={`${kind}${shelf}`} items={boxes.slice(i, j)} />);
    i = j;
  }
  return out;
}

/**
 * A text drawn as it is (the person's own message, a notice), in plain
 * pieces, at most `plainPerDraw` bytes of them made anew a drawing and the
 * rest at the frames after: a message of a megabyte drawn in one element
 * held the page for seconds, where it was sent and again when its chat was
 * opened. A long one's pieces are laid out only in view.
 */
export function PlainText({
  text,
  limits = MARKDOWN_LIMITS,
}: {
  text: string;
  limits?: typeof MARKDOWN_LIMITS;
}) {
  const kept = useRef<PlainKept>(new Map());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const d = plainPieces(text, 0, kept.current, limits.plainPerDraw);
  kept.current = d.kept;
  useEffect(() => {
    if (!d.short) return;
    const frame = requestAnimationFrame(redraw);
    return () => cancelAnimationFrame(frame);
  });
  const pieces = shelved(
    d.items,
    d.starts.map((at) => Math.floor(at / PLAIN_PIECE)),
    'p',
  );
  return (
    <div className={text.length > LONG_PLAIN ? 'as-long' : undefined}>
      {pieces}
      {d.short && <span hidden data-formatting="" />}
    </div>
  );
}
/** A plain text longer than this lays out only the pieces in view; a short one is sized as it is. */
const LONG_PLAIN = 4 * PLAIN_PIECE;

function ShowWhole({ onClick }: { onClick: () => void }) {
  const t = useTranslate();
  return (
    <button type="button" className="as-whole" onClick={onClick}>
      {t('assist.showWhole')}
    </button>
  );
}

/**
 * Formatted blocks are kept in runs this long, each laid out only while in
 * view. The run being filled is laid out again at each drawing, and blocks
 * may be slices of 2 KB: 64 of them, 128 KB of 50,000 short lines, held
 * each drawing for most of a second.
 */
export const RUN_BLOCKS = 16;

const Run = memo(function Run({ items }: { items: ReactElement[] }) {
  return <div className="as-run">{items}</div>;
});

// The formatted blocks: each full run in one element, made once, and the
// parses after the last full run in the element of the run they begin, which
// keeps its parses as it fills: new blocks drawn above the view are not laid
// out either (a drawing's 16 KB of them laid out took a tenth of a second).
// A text shorter than a run has its parses on their own.
// A parse never reaches past the end of its run, so a run holds the same
// blocks however they were parsed.
function runsOf(f: Formatter): ReactElement[] {
  const full = Math.floor(drawnBlocks(f) / RUN_BLOCKS);
  let g = f.inRuns;
  for (let r = f.runs.length; r < full; r++) {
    const from = g;
    while (g < f.made.length && f.firsts[g] < (r + 1) * RUN_BLOCKS) g++;
    f.runs.push(<Run key={`r${r}`} items={f.made.slice(from, g)} />);
  }
  f.inRuns = g;
  const loose = f.made.slice(g, f.drawn);
  if (full === 0) return loose;
  const runs = loose.length ? [...f.runs, <Run key={`r${full}`} items={loose} />] : f.runs;
  return shelved(
    runs,
    runs.map((_, r) => r),
    'r',
  );
}

/** The blocks formatted so far, and what formats the next ones. */
interface Formatter {
  blocks: Blocks | undefined;
  /** How many blocks are formatted. */
  done: number;
  /** The formatted parses, first to last, each made once, and the first block of each. */
  made: ReactElement[];
  firsts: number[];
  runs: ReactElement[];
  /** How many parses the runs hold, and how many parses are drawn. */
  inRuns: number;
  drawn: number;
  /** How many blocks may be formatted now. */
  allowed: number;
  limits: typeof MARKDOWN_LIMITS;
  task: ReturnType<typeof setTimeout> | null;
  frame: number | null;
  drawnAt: number;
  /** Whether the last drawing left plain text for the next one. */
  plainShort: boolean;
}

// Formats the blocks after the last one made, a parse of a few at a time,
// until `spent` reaches the frame's share: always one parse, then while
// under `sure` or under `frameMs`, never past `perFrame`, nor past what the
// next drawing shows (all in the cutter's work, which weighs lines as well
// as bytes): a parse left over for a drawing of its own cost the page that
// drawing's frame, layout and paint again.
function formatSome(f: Formatter, sure: number): void {
  const t0 = performance.now();
  const { starts, text } = f.blocks ?? { starts: [], text: '' };
  const at = (i: number) => (i < starts.length ? starts[i] : text.length);
  const work = (i: number) => workAt(f.blocks!, i);
  const room = Math.min(f.limits.perFrame, f.limits.perDraw - undrawn(f));
  let spent = 0;
  while (
    f.done < f.allowed &&
    (spent === 0 ||
      (work(f.done + 1) - work(f.done) <= room - spent &&
        (spent < sure || performance.now() - t0 < f.limits.frameMs)))
  ) {
    const first = f.done;
    const runEnd = (Math.floor(first / RUN_BLOCKS) + 1) * RUN_BLOCKS;
    const most = Math.min(f.limits.group, room - spent);
    let end = first + 1;
    while (end < f.allowed && end < runEnd && work(end + 1) - work(first) <= most && joins(f.blocks!, end))
      end++;
    const part = text.slice(at(first), at(end));
    spent += work(end) - work(first);
    f.made.push(<Fragment key={first}>{drawBlock(f.blocks!, first, part)}</Fragment>);
    f.firsts.push(first);
    f.done = end;
  }
}

/** How many blocks the drawn parses hold. */
function drawnBlocks(f: Formatter): number {
  return f.drawn < f.made.length ? f.firsts[f.drawn] : f.done;
}

/** Whether text cut or made for the page waits for a drawing: plain text, text not cut yet, parses. */
function waiting(f: Formatter): boolean {
  return f.plainShort || !f.blocks?.read || f.drawn < f.made.length;
}

/** How much formatted work is waiting for its drawing. */
function undrawn(f: Formatter): number {
  return f.blocks ? workAt(f.blocks, f.done) - workAt(f.blocks, drawnBlocks(f)) : 0;
}

// Draws the next parses, up to `perDraw` of work (one parse at least).
function drawSome(f: Formatter): void {
  const from = workAt(f.blocks!, drawnBlocks(f));
  do f.drawn++;
  while (
    f.drawn < f.made.length &&
    workAt(f.blocks!, f.firsts[f.drawn + 1] ?? f.done) - from <= f.limits.perDraw
  );
}

/**
 * Light markdown of a message, drawn in bounded work per drawing: the text
 * is cut into blocks (md_blocks), each formatted once and kept; a long text
 * is formatted in short tasks between the page's other work, a budget of
 * time each, and what they formatted is drawn every `drawMs`, with the part
 * not formatted yet shown plain meanwhile; while the message streams only
 * its last block changes.
 */
export function ChatMarkdown({
  text,
  streaming = false,
  limits = MARKDOWN_LIMITS,
}: {
  text: string;
  streaming?: boolean;
  limits?: typeof MARKDOWN_LIMITS;
}) {
  const fmt = useRef<Formatter>({
    blocks: undefined,
    done: 0,
    made: [],
    firsts: [],
    runs: [],
    inRuns: 0,
    drawn: 0,
    allowed: 0,
    limits,
    task: null,
    frame: null,
    drawnAt: 0,
    plainShort: false,
  });
  const plain = useRef<PlainKept>(new Map());
  const last = useRef<{ text: string; mark: number; el: ReactElement } | null>(null);
  const [whole, setWhole] = useState(false);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const f = fmt.current;
  const blocks = cutBlocks(text, f.blocks, limits.cutPerDraw, limits.slice, !streaming);
  f.blocks = blocks;
  f.limits = limits;
  // A text that did not only grow is formatted afresh, a budget at a time again.
  if (!blocks.grown) {
    f.done = 0;
    f.made = [];
    f.firsts = [];
    f.runs = [];
    f.inRuns = 0;
    f.drawn = 0;
    plain.current.clear();
  }
  const count = blocks.starts.length;
  const limit = whole ? Infinity : limits.total;
  // Blocks that will not change again: all of them once the message is
  // done and read. Text past a cut's budget is in the last block until read.
  const open = streaming || !blocks.read;
  const final = open ? count - 1 : count;
  let allowed = 0;
  while (allowed < final && blocks.starts[allowed] < limit) allowed++;
  f.allowed = allowed;
  // A short text is drawn formatted at once; the tasks carry on with the
  // rest, and while they do a drawing only draws what they formatted (a
  // parse of its own in each drawing made the drawing hold the page longer).
  if (!f.task && f.frame === null) formatSome(f, limits.sure);

  if (f.drawn < f.made.length) drawSome(f);
  const done = drawnBlocks(f);
  const growing = open && done === count - 1 && blocks.starts[done] < limit;
  const growingText = growing ? blockText(blocks, done) : '';
  const shown = growing && growingText.length <= limits.growing ? done + 1 : done;
  const growingMark = blocks.marks[done];
  if (shown > done && (last.current?.text !== growingText || last.current.mark !== growingMark))
    last.current = {
      text: growingText,
      mark: growingMark,
      el: <Fragment key={done}>{drawBlock(blocks, done, growingText)}</Fragment>,
    };

  useEffect(() => {
    // A drawing is a frame of its own, and no formatting task runs while
    // one waits for its frame: the frame's callback draws at once and then
    // starts the next task, which runs once the drawing is laid out and
    // painted. A task just before a drawing's layout held the page for both.
    const step = () => {
      f.task = null;
      if (f.frame !== null || f.done >= f.allowed) return;
      const due =
        f.plainShort ||
        !f.blocks?.read ||
        undrawn(f) > f.limits.perDraw - f.limits.group ||
        (undrawn(f) > 0 && performance.now() - f.drawnAt >= f.limits.drawMs);
      if (!due) formatSome(f, 0);
      if (due || f.done >= f.allowed) draw();
      else f.task = setTimeout(step, 0);
    };
    const draw = () => {
      if (f.frame !== null) return;
      f.frame = requestAnimationFrame(() => {
        // While its frame is pending the drawing formats nothing and its
        // effect asks for nothing: what comes next is asked for here.
        flushSync(redraw);
        f.frame = null;
        if (waiting(f)) draw();
        else if (f.done < f.allowed && !f.task) f.task = setTimeout(step, 0);
      });
    };
    if (f.frame !== null) return;
    // What waits for a drawing gets the next frame, unless a task is on its way to ask for it.
    if (waiting(f) && !f.task) draw();
    else if (f.done < f.allowed && !f.task) f.task = setTimeout(step, 0);
  });
  useEffect(
    () => () => {
      if (f.task) clearTimeout(f.task);
      if (f.frame !== null) cancelAnimationFrame(f.frame);
      f.task = null;
      f.frame = null;
    },
    [f],
  );

  f.drawnAt = performance.now();
  const items = runsOf(f);
  if (shown > done) items.push(last.current!.el);
  const rest = shown < count ? blocks.starts[shown] : text.length;
  const plainDrawn = plainPieces(text, rest, plain.current, limits.plainPerDraw);
  plain.current = plainDrawn.kept;
  f.plainShort = plainDrawn.short;
  // Only text held back by the limit, not text waiting for its frame, asks for the button.
  const held = !whole && blocks.starts[count - 1] >= limits.total;
  return (
    <>
      {items}
      {shelved(
        plainDrawn.items,
        plainDrawn.starts.map((at) => Math.floor(at / PLAIN_PIECE)),
        'p',
      )}
      {held && <ShowWhole onClick={() => setWhole(true)} />}
      {/* Says that formatting goes on in the frames to come (the benchmark waits for its end). */}
      {(done < allowed || plainDrawn.short || !blocks.read) && <span hidden data-formatting="" />}
    </>
  );
}
