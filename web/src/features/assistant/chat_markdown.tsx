// The assistant's answers as light markdown: React elements only, never
// HTML. Links, images, raw HTML and the like stay the text the agent wrote,
// so nothing in a chat can load a resource or run a script. Characters that
// are not drawn as themselves are shown by name, as on every card: an
// override in "\u202Eexe.txt" would read as "txt.exe".

import { Fragment, memo, useEffect, useReducer, useRef, useState, type ReactElement } from 'react';
import Markdown from 'react-markdown';
import remarkBreaks from 'remark-breaks';
import type { Nodes, Parent, Root, Text } from 'mdast';
import type { Processor } from 'unified';
import { showControls } from '../../ui/visible_controls';
import { useTranslate } from '../../ui/use_translate';
import { blockText, cutBlocks, type Blocks } from './md_blocks';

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

// A node outside the rules turns back into the text it came from; in a
// block place that text becomes a paragraph.
function restore(parent: Parent, src: string): void {
  parent.children = parent.children.map((child) => {
    const node = child as Nodes;
    if (kept(node)) {
      if ('children' in node) restore(node as Parent, src);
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

/** One block's light markdown, as elements (the parse happens here, not when React draws them). */
function formatBlock(text: string) {
  return Markdown({
    remarkPlugins: [remarkLight, remarkBreaks],
    allowedElements: ALLOWED_ELEMENTS,
    unwrapDisallowed: true,
    skipHtml: true,
    children: shownText(normaliseBullets(text)),
  });
}

export const MARKDOWN_LIMITS = {
  /** Text beyond it shows plain until the person asks for all of it formatted. */
  total: 256 * 1024,
  /** The most text one drawing, or one task between drawings, formats. */
  perFrame: 32 * 1024,
  /** How long one drawing or task goes on formatting, once it has formatted `sure` bytes. */
  frameMs: 12,
  /** What one drawing formats whatever the clock says (at least one block). */
  sure: 1024,
  /** How often the blocks formatted between drawings are drawn: each drawing lays the page out again. */
  drawMs: 250,
  /** A block still growing is formatted on every piece only while it is this small. */
  growing: 16 * 1024,
};
/** Plain text is drawn in pieces about this long, so a piece that grows lays out alone. */
export const PLAIN_PIECE = 16 * 1024;

// Where stretch k of PLAIN_PIECE ends its piece: past its first line end,
// or, in a line longer than the stretch, past its last space (at its end,
// when it has none); a stretch the text has not filled yet ends with the
// text. Each depends only on the text up to its own end, so a text that
// only grows keeps every piece but its last.
function stretchEnd(text: string, k: number): number {
  const from = k * PLAIN_PIECE;
  const to = from + PLAIN_PIECE;
  const nl = text.indexOf('\n', from);
  if (nl >= 0 && nl < to) return nl + 1;
  if (text.length <= to) return text.length;
  const space = text.lastIndexOf(' ', to - 1);
  const end = space >= from ? space + 1 : to;
  // A pair of surrogates stays in one piece.
  const c = text.charCodeAt(end - 1);
  return c >= 0xd800 && c < 0xdc00 ? end + 1 : end;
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

// The plain pieces of text[from..]: each is made once and kept while its
// bounds stay, so a growing text makes again only its last piece, and the
// first when formatting moved its start. Answers the pieces kept for next time.
function plainPieces(text: string, from: number, kept: PlainKept): [ReactElement[], PlainKept] {
  const out: ReactElement[] = [];
  const next: PlainKept = new Map();
  for (let at = from; at < text.length;) {
    const end = plainPieceEnd(text, at);
    let piece = kept.get(at);
    if (!piece || piece.end !== end) piece = { end, el: <PlainPiece key={at} text={text.slice(at, end)} /> };
    next.set(at, piece);
    out.push(piece.el);
    at = end;
  }
  return [out, next];
}

function ShowWhole({ onClick }: { onClick: () => void }) {
  const t = useTranslate();
  return (
    <button type="button" className="as-whole" onClick={onClick}>
      {t('assist.showWhole')}
    </button>
  );
}

/** Formatted blocks are kept in runs this long, each laid out only while in view. */
export const RUN_BLOCKS = 64;

const Run = memo(function Run({ items }: { items: ReactElement[] }) {
  return <div className="as-run">{items}</div>;
});

// The formatted blocks: each full run in one element, made once, the
// blocks after the last full run on their own.
function runsOf(made: ReactElement[], kept: ReactElement[]): ReactElement[] {
  const full = Math.floor(made.length / RUN_BLOCKS);
  for (let r = kept.length; r < full; r++)
    kept.push(<Run key={`r${r}`} items={made.slice(r * RUN_BLOCKS, (r + 1) * RUN_BLOCKS)} />);
  return [...kept, ...made.slice(full * RUN_BLOCKS)];
}

/** The blocks formatted so far, and what formats the next ones. */
interface Formatter {
  blocks: Blocks | undefined;
  /** The formatted blocks, first to last, each made once. */
  made: ReactElement[];
  runs: ReactElement[];
  /** How many blocks may be formatted now. */
  allowed: number;
  limits: typeof MARKDOWN_LIMITS;
  task: ReturnType<typeof setTimeout> | null;
  frame: number | null;
  drawnAt: number;
}

// Formats the blocks after the last one made, one at a time, until `spent`
// reaches the frame's share: always one block, then while under `sure`
// bytes or under `frameMs`, and never past `perFrame` bytes.
function formatSome(f: Formatter, sure: number): void {
  const t0 = performance.now();
  let spent = 0;
  while (
    f.blocks &&
    f.made.length < f.allowed &&
    (spent === 0 ||
      (spent < f.limits.perFrame && (spent < sure || performance.now() - t0 < f.limits.frameMs)))
  ) {
    const i = f.made.length;
    const block = blockText(f.blocks, i);
    spent += block.length;
    f.made.push(<Fragment key={i}>{formatBlock(block)}</Fragment>);
  }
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
    made: [],
    runs: [],
    allowed: 0,
    limits,
    task: null,
    frame: null,
    drawnAt: 0,
  });
  const plain = useRef<PlainKept>(new Map());
  const last = useRef<{ text: string; el: ReactElement } | null>(null);
  const [whole, setWhole] = useState(false);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const f = fmt.current;
  const blocks = cutBlocks(text, f.blocks);
  f.blocks = blocks;
  f.limits = limits;
  // A text that did not only grow is formatted afresh, a budget at a time again.
  if (!blocks.grown) {
    f.made = [];
    f.runs = [];
    plain.current.clear();
  }
  const count = blocks.starts.length;
  const limit = whole ? Infinity : limits.total;
  // Blocks that will not change again: all of them once the message is done.
  const final = streaming ? count - 1 : count;
  let allowed = 0;
  while (allowed < final && blocks.starts[allowed] < limit) allowed++;
  f.allowed = allowed;
  // A short text is drawn formatted at once; the tasks carry on with the rest.
  formatSome(f, limits.sure);

  const done = f.made.length;
  const growing = streaming && done === count - 1 && blocks.starts[done] < limit;
  const growingText = growing ? blockText(blocks, done) : '';
  const shown = growing && growingText.length <= limits.growing ? done + 1 : done;
  if (shown > done && last.current?.text !== growingText)
    last.current = { text: growingText, el: <Fragment key={done}>{formatBlock(growingText)}</Fragment> };

  useEffect(() => {
    if (f.made.length >= f.allowed || f.task) return;
    const step = () => {
      f.task = null;
      const before = f.made.length;
      formatSome(f, 0);
      const finished = f.made.length >= f.allowed;
      const due = finished || performance.now() - f.drawnAt >= f.limits.drawMs;
      if (f.made.length > before && due && f.frame === null)
        f.frame = requestAnimationFrame(() => {
          f.frame = null;
          redraw();
        });
      if (!finished) f.task = setTimeout(step, 0);
    };
    f.task = setTimeout(step, 0);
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
  const items = runsOf(f.made, f.runs);
  if (shown > done) items.push(last.current!.el);
  const rest = shown < count ? blocks.starts[shown] : text.length;
  const [plainItems, plainKept] = plainPieces(text, rest, plain.current);
  plain.current = plainKept;
  // Only text held back by the limit, not text waiting for its frame, asks for the button.
  const held = !whole && blocks.starts[count - 1] >= limits.total;
  return (
    <>
      {items}
      {plainItems}
      {held && <ShowWhole onClick={() => setWhole(true)} />}
      {/* Says that formatting goes on in the frames to come (the benchmark waits for its end). */}
      {done < allowed && <span hidden data-formatting="" />}
    </>
  );
}
