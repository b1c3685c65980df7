// The assistant's answers as light markdown: React elements only, never
// HTML. Links, images, raw HTML and the like stay the text the agent wrote,
// so nothing in a chat can load a resource or run a script. Characters that
// are not drawn as themselves are shown by name, as on every card: an
// override in "\u202Eexe.txt" would read as "txt.exe".

import { memo, useEffect, useReducer, useRef, useState } from 'react';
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

/** One block's light markdown, drawn again only when its text changes. */
const LightMarkdown = memo(function LightMarkdown({ text }: { text: string }) {
  return (
    <Markdown
      remarkPlugins={[remarkLight, remarkBreaks]}
      allowedElements={ALLOWED_ELEMENTS}
      unwrapDisallowed
      skipHtml
    >
      {shownText(normaliseBullets(text))}
    </Markdown>
  );
});

export const MARKDOWN_LIMITS = {
  /** Text beyond it shows plain until the person asks for all of it formatted. */
  total: 256 * 1024,
  /** How much text one drawing formats that it had not formatted before. */
  perFrame: 32 * 1024,
  /** A block still growing is formatted on every piece only while it is this small. */
  growing: 16 * 1024,
};
/** Plain text is drawn in pieces about this long, so a piece that grows lays out alone. */
export const PLAIN_PIECE = 16 * 1024;

const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="as-plain">{shownText(text)}</div>;
});

function PlainText({ text }: { text: string }) {
  const pieces: string[] = [];
  // Each piece ends at a line end after its length, so a growing text keeps its earlier pieces.
  for (let at = 0; at < text.length;) {
    const nl = text.indexOf('\n', at + PLAIN_PIECE);
    const end = nl < 0 ? text.length : nl + 1;
    pieces.push(text.slice(at, end));
    at = end;
  }
  return (
    <>
      {pieces.map((piece, i) => (
        <PlainPiece key={i} text={piece} />
      ))}
    </>
  );
}

function ShowWhole({ onClick }: { onClick: () => void }) {
  const t = useTranslate();
  return (
    <button type="button" className="as-whole" onClick={onClick}>
      {t('assist.showWhole')}
    </button>
  );
}

/**
 * Light markdown of a message, drawn in bounded work per drawing: the text
 * is cut into blocks (md_blocks), each formatted once and kept; a long text
 * is formatted a budget at a time, frame after frame, with the part not
 * formatted yet shown plain meanwhile; while the message streams only its
 * last block changes.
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
  const cut = useRef<Blocks | undefined>(undefined);
  const formatted = useRef(0);
  const [whole, setWhole] = useState(false);
  const [, nextFrame] = useReducer((n: number) => n + 1, 0);

  const prev = cut.current;
  const blocks = cutBlocks(text, prev);
  cut.current = blocks;
  // A text that did not only grow is formatted afresh, a budget at a time again.
  if (!blocks.grown) formatted.current = 0;
  const count = blocks.starts.length;
  const limit = whole ? Infinity : limits.total;
  // Blocks that will not change again: all of them once the message is done.
  const final = streaming ? count - 1 : count;
  let allowed = 0;
  while (allowed < final && blocks.starts[allowed] < limit) allowed++;

  let spent = 0;
  while (formatted.current < allowed && (spent === 0 || spent < limits.perFrame)) {
    spent += blockText(blocks, formatted.current).length;
    formatted.current++;
  }
  const done = formatted.current;
  const growing = streaming && done === count - 1 && blocks.starts[done] < limit;
  const growingText = growing ? blockText(blocks, done) : '';
  const shown = growing && growingText.length <= limits.growing ? done + 1 : done;

  useEffect(() => {
    if (formatted.current >= allowed) return;
    const id = requestAnimationFrame(() => nextFrame());
    return () => cancelAnimationFrame(id);
  });

  const items = [];
  for (let i = 0; i < shown; i++) items.push(<LightMarkdown key={i} text={blockText(blocks, i)} />);
  const rest = shown < count ? text.slice(blocks.starts[shown]) : '';
  // Only text held back by the limit, not text waiting for its frame, asks for the button.
  const held = !whole && blocks.starts[count - 1] >= limits.total;
  return (
    <>
      {items}
      {rest && <PlainText text={rest} />}
      {held && <ShowWhole onClick={() => setWhole(true)} />}
      {/* Says that formatting goes on in the frames to come (the benchmark waits for its end). */}
      {done < allowed && <span hidden data-formatting="" />}
    </>
  );
}
