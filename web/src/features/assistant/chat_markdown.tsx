// The assistant's answers as light markdown: React elements only, never
// HTML. Links, images, raw HTML and the like stay the text the agent wrote,
// so nothing in a chat can load a resource or run a script. Characters that
// are not drawn as themselves are shown by name, as on every card: an
// override in "\u202Eexe.txt" would read as "txt.exe".

import Markdown from 'react-markdown';
import remarkBreaks from 'remark-breaks';
import type { Nodes, Parent, Root, Text } from 'mdast';
import type { Processor } from 'unified';
import { showControls } from '../../ui/visible_controls';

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

export function ChatMarkdown({ text }: { text: string }) {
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
}
