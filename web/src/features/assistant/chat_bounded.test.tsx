// The work the chat does for one block or one line is bounded by its
// limits, not by the block's size or how deep it nests: every parse reads
// at most a slice, no line nesting deeper than the fixed depth is parsed,
// and the elements drawn nest no deeper than a fixed bound, whatever the
// text; and all of the text is drawn in the end.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import {
  ChatMarkdown,
  MARKDOWN_LIMITS,
  PLAIN_PIECE,
  PlainText,
  RUN_BLOCKS,
  parseProbe,
} from './chat_markdown';
import { mentionQuery } from './chat_format';
import {
  BLOCK,
  BLOCK_SLICE,
  LINE_WORK,
  MAX_DEPTH,
  blockText,
  cutBlocks,
  lineDepth,
  workAt,
  type Blocks,
} from './md_blocks';
import '../../app/main_store';

const S = BLOCK_SLICE;
// Each of the larger tables may take minutes on a loaded machine.
const LONG = 10 * 60_000;

/** Large blocks of every kind, of about `bytes` bytes, none with a blank line. */
function shapes(bytes: number): [string, string][] {
  const lines = (line: (i: number) => string) => {
    const out: string[] = [];
    for (let i = 0, n = 0; n < bytes; i++) {
      const l = line(i);
      out.push(l);
      n += l.length + 1;
    }
    return out.join('\n') + '\n';
  };
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  return [
    ['short lines', lines((i) => `line ${i} with **bold**`)],
    ['an unclosed fence', '```ts\n' + lines((i) => `const v${i} = ${i}; // \u{1F600}`)],
    ['a closed fence, text after', '```\n' + lines((i) => `x${i}`) + '```\nafter **the** fence\n'],
    ['a list', lines((i) => `- item ${i} \`c\``)],
    ['a table', '| a | b |\n|---|---|\n' + lines((i) => `| ${i} | **${i}** |`)],
    ['one line of words', words(Math.ceil(bytes / 5)) + '\n'],
    ['one line without a space', 'y'.repeat(bytes) + '\n'],
    ['one line of pairs of surrogates', '\u{1F600}'.repeat(Math.ceil(bytes / 2)) + '\n'],
    ['a long line in a fence', '```\n' + 'z'.repeat(bytes) + '\n```\nafter\n'],
  ];
}

const SIZES = [S - 1, S + 1, 3 * S + 7, 40 * S];

/** The text cut as it grows `step` bytes at a time, `most` bytes of lines read a cut. */
function cutGrowing(text: string, step: number, most = Infinity): Blocks {
  let b: Blocks | undefined;
  for (let at = Math.min(step, text.length); ; at = Math.min(text.length, at + step)) {
    b = cutBlocks(text.slice(0, at), b, most);
    if (at === text.length) break;
  }
  while (!b.read) b = cutBlocks(text, b, most);
  return b;
}

describe('the cutter', () => {
  it(
    'cuts every block to a slice at most, the same whatever pieces the text came in',
    () => {
      for (const bytes of SIZES)
        for (const [name, text] of shapes(bytes)) {
          const whole = cutBlocks(text);
          for (const [step, most] of [
            [text.length, Infinity],
            [4096, Infinity],
            [1000, 3 * S],
            [S + 1, 64],
          ]) {
            const b = cutGrowing(text, step, most);
            expect(b.starts, `${name}, ${bytes} bytes, ${step} a piece`).toEqual(whole.starts);
            expect(b.marks, `${name}, ${bytes} bytes, ${step} a piece`).toEqual(whole.marks);
          }
          for (let i = 0; i < whole.starts.length; i++) {
            const what = `${name}, ${bytes} bytes, block ${i}`;
            // A pair of surrogates may take a block one past the slice, and a fence's closing line its own length.
            const block = blockText(whole, i);
            const closing = /\n```[^\n]*\n$/.exec(block)?.[0].length ?? 0;
            expect(block.length - closing, what).toBeLessThanOrEqual(S + 1);
            const c = text.charCodeAt(whole.starts[i] - 1);
            expect(c >= 0xd800 && c < 0xdc00, what).toBe(false);
            // A slice starts where the text says it goes on.
            if (whole.marks[i] & BLOCK.cont) expect(whole.marks[i - 1] & BLOCK.split, what).toBeTruthy();
          }
          expect(whole.starts.length, `${name}, ${bytes} bytes`).toBeGreaterThanOrEqual(
            Math.ceil(text.length / (S + 1)),
          );
        }
    },
    LONG,
  );

  it('draws the slices of a fence as code, of a too long line outside one flat, the rest parsed', () => {
    const bytes = 10 * S;
    for (const [name, text] of shapes(bytes)) {
      const b = cutBlocks(text);
      const kinds = b.marks.map((m) => (m & BLOCK.code ? 'code' : m & BLOCK.flat ? 'flat' : 'md'));
      const lastCode = kinds.lastIndexOf('code');
      if (name.includes('fence')) {
        expect(kinds[0], name).toBe('md');
        expect(
          kinds.slice(1, lastCode + 1).every((k) => k === 'code'),
          name,
        ).toBe(true);
        if (name.includes('after')) expect(blockText(b, lastCode + 1).startsWith('after'), name).toBe(true);
      } else if (name.startsWith('one line'))
        expect(
          kinds.every((k) => k === 'flat'),
          name,
        ).toBe(true);
      else
        expect(
          kinds.every((k) => k === 'md'),
          name,
        ).toBe(true);
    }
  });
});

// Nestings of every kind the light markdown reads, `d` deep.
const NESTINGS: [string, (d: number) => string][] = [
  ['list marks on a line', (d) => '- '.repeat(d) + 'deep'],
  ['numbered marks on a line', (d) => '1. '.repeat(d) + 'deep'],
  // (A list of 10,000 levels by indentation would be 100 MB.)
  [
    'indented lists',
    (d) =>
      Array.from({ length: Math.min(d, 300) }, (_, i) => `${'  '.repeat(i)}- level${i}`).join('\n') +
      '\ndeep',
  ],
  ['a run of stars', (d) => '*'.repeat(d) + 'x' + '*'.repeat(d)],
  ['a run of underscores', (d) => '_'.repeat(d) + 'x' + '_'.repeat(d)],
  ['emphases in emphases', (d) => '**a '.repeat(d) + 'x' + ' a**'.repeat(d)],
  ['code in strong in lists', (d) => '- **`a`** '.repeat(d) + 'deep'],
];
const DEPTHS = [1, MAX_DEPTH - 1, MAX_DEPTH, MAX_DEPTH + 1, 2 * MAX_DEPTH, 100, 1000, 10_000];

function deepest(el: Element): number {
  let most = 0;
  for (const c of el.children) most = Math.max(most, deepest(c));
  return most + 1;
}

// What a text shows, bar marks and fence lines.
const letters = (s: string) => s.replace(/^```.*$/gm, '').replace(/[\s*_`#\-0-9.|]/g, '');

async function drawnWhole(text: string, streaming = false) {
  const r = render(<ChatMarkdown text={text} streaming={streaming} />);
  if (streaming) r.rerender(<ChatMarkdown text={text} />);
  await waitFor(() => expect(r.container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
  return r;
}

describe('the drawing of large and deep blocks', () => {
  const parsed: string[] = [];
  parseProbe.seen = (text) => parsed.push(text);
  afterEach(() => {
    parsed.length = 0;
  });
  const parseBound = Math.max(MARKDOWN_LIMITS.group, MARKDOWN_LIMITS.slice, MARKDOWN_LIMITS.growing) + 1;

  it(
    'parses at most a slice at a time and draws every byte of a large block',
    async () => {
      for (const bytes of [3 * S + 7, 12 * S])
        for (const [name, text] of shapes(bytes)) {
          const what = `${name}, ${bytes} bytes`;
          for (const streaming of [false, true]) {
            parsed.length = 0;
            const { container, unmount } = await drawnWhole(text, streaming);
            expect(Math.max(0, ...parsed.map((p) => p.length)), what).toBeLessThanOrEqual(parseBound);
            expect(letters(container.textContent ?? ''), what).toBe(letters(text));
            if (name.includes('fence')) {
              const code = [...container.querySelectorAll('pre code')].map((e) => e.textContent).join('');
              expect(code.split('\n').filter(Boolean), what).toEqual(
                text.split('```')[1].split('\n').slice(1).filter(Boolean),
              );
              expect(container.querySelector('strong')?.textContent ?? null, what).toBe(
                name.includes('after') ? 'the' : null,
              );
            }
            unmount();
          }
        }
    },
    LONG,
  );

  it(
    'makes a bounded number of elements in any one task, whatever the size of the block',
    async () => {
      const nodes = (n: Node): number => [...n.childNodes].reduce((c, k) => c + nodes(k), 1);
      // A task draws at most a run of blocks again and a drawing's worth
      // more, each line outside a fence weighing LINE_WORK, and a line makes
      // a handful of elements (its text, its break, its marks, a row's cells).
      const { slice, perDraw, growing } = MARKDOWN_LIMITS;
      const bound = (4 * (RUN_BLOCKS * slice + perDraw + growing)) / LINE_WORK;
      // (Below the formatted total, so that all of it is formatted.)
      for (const bytes of [12 * S, 40 * S])
        for (const [name, text] of shapes(bytes)) {
          const host = document.body.appendChild(document.createElement('div'));
          let most = 0;
          // The records of one task come to the observer together, once the task is done.
          const seen = new MutationObserver((records) => {
            let made = 0;
            for (const r of records) for (const n of r.addedNodes) made += nodes(n);
            most = Math.max(most, made);
          });
          seen.observe(host, { childList: true, subtree: true });
          const { unmount } = render(<ChatMarkdown text={text} />, { container: host });
          await waitFor(() => expect(host.querySelector('[data-formatting]')).toBeNull(), {
            timeout: 60_000,
          });
          await new Promise((r) => setTimeout(r, 0));
          seen.disconnect();
          expect(letters(host.textContent ?? ''), `${name}, ${bytes} bytes`).toBe(letters(text));
          expect(most, `${name}, ${bytes} bytes: the most elements one task made`).toBeLessThanOrEqual(bound);
          unmount();
          host.remove();
        }
    },
    LONG,
  );

  it(
    'fills each drawing of formatted blocks with a drawing of work, leaving none over for a drawing of its own',
    async () => {
      // Each drawing costs the page a frame, layout and paint whatever it
      // shows: blocks formatted past what the next drawing shows took a
      // drawing each again. Drawings come by size only here, not by the clock.
      const limits = { ...MARKDOWN_LIMITS, drawMs: Infinity };
      const { perDraw, group, slice } = limits;
      const FORMATTED = 'p, h1, h2, h3, h4, ul, ol, li, pre, code, strong, br';
      const part = (i: number) =>
        `## Part ${i}\n\nSome **bold** text with \`code\` and a line\nthat goes on, number ${i}.\n\n` +
        `1. first\n2. second\n- a bullet\n  continued\n\n` +
        '```ts\n' +
        `const n${i} = ${i};\n\nfunction f${i}() {\n  return n${i};\n}\n` +
        '```\n\n';
      for (const parts of [60, 400]) {
        const text = Array.from({ length: parts }, (_, i) => part(i)).join('');
        const blocks = cutBlocks(text, undefined, Infinity, slice, true);
        const work = workAt(blocks, blocks.starts.length);
        const host = document.body.appendChild(document.createElement('div'));
        let shown = 0;
        let drawings = 0;
        // The records of one task come to the observer together, once the task is done.
        const seen = new MutationObserver(() => {
          const now = host.querySelectorAll(FORMATTED).length;
          if (now > shown) drawings++;
          shown = now;
        });
        seen.observe(host, { childList: true, subtree: true });
        const { unmount } = render(<ChatMarkdown text={text} limits={limits} />, { container: host });
        await waitFor(() => expect(host.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
        await new Promise((r) => setTimeout(r, 0));
        seen.disconnect();
        const what = `${parts} parts, ${work} of work`;
        expect(letters(host.textContent ?? ''), what).toBe(letters(text));
        // A drawing is due once less than a parse's work is left of its budget;
        // the first is drawn with the text's own.
        expect(drawings, what).toBeLessThanOrEqual(1 + Math.ceil(work / (perDraw - group)));
        unmount();
        host.remove();
      }
    },
    LONG,
  );

  it(
    'lays out in one go at most a run of text, whatever the size of the block, and no slice of a long fence or line',
    async () => {
      // The boxes the stylesheet lays out only while in view.
      const css = readFileSync(join(__dirname, 'assistant.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
      const inView = [...css.matchAll(/([^{}]+)\{([^}]*)\}/g)]
        .filter(([, , body]) => /content-visibility:\s*auto/.test(body))
        .map(([, sel]) => sel.trim())
        .join(', ');
      expect(inView).not.toBe('');
      // Text outside those boxes is made and laid out the moment it is drawn.
      const SLICED = ['.as-split', '.as-cont'].flatMap((w) => [`${w} > pre`, `${w} > .as-flat`]).join(', ');
      const outside = (el: Element) => {
        let sliced = 0;
        let all = 0;
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (n.parentElement?.closest(inView)) continue;
          all += n.textContent?.length ?? 0;
          if (n.parentElement?.closest(SLICED)) sliced += n.textContent?.length ?? 0;
        }
        return { sliced, all };
      };
      const { slice, growing } = MARKDOWN_LIMITS;
      for (const bytes of [3 * S + 7, 12 * S, 40 * S])
        for (const [name, text] of shapes(bytes)) {
          const what = `${name}, ${bytes} bytes`;
          const host = document.body.appendChild(document.createElement('div'));
          host.className = 'as-msg as-assistant as-md';
          // Drawn anew, as when its chat is reopened.
          const { unmount } = render(<ChatMarkdown text={text} />, { container: host });
          await waitFor(() => expect(host.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
          const o = outside(host);
          expect(o.all, `${what}: text laid out outside the boxes laid out in view`).toBeLessThanOrEqual(
            RUN_BLOCKS * slice + growing,
          );
          expect(o.sliced, `${what}: a slice of a long fence or line`).toBe(0);
          unmount();
          host.remove();
        }
    },
    LONG,
  );

  it(
    'draws a line that nests too deep flat, parsing none of it, and never nests its elements past a bound',
    async () => {
      for (const [name, nest] of NESTINGS)
        for (const d of DEPTHS) {
          const what = `${name}, ${d} deep`;
          const text = nest(d);
          parsed.length = 0;
          const { container, unmount } = await drawnWhole(text);
          expect(letters(container.textContent ?? ''), what).toBe(letters(text));
          // A few wrappers (shelves, runs, slices) around elements nested at most 4 × MAX_DEPTH.
          expect(deepest(container), what).toBeLessThanOrEqual(4 * MAX_DEPTH + 8);
          for (const p of parsed) {
            expect(p.length, what).toBeLessThanOrEqual(parseBound);
            for (const line of p.split('\n')) expect(lineDepth(line), what).toBeLessThanOrEqual(MAX_DEPTH);
          }
          if (d <= MAX_DEPTH / 2 && !name.includes('emphases') && !name.includes('indented'))
            expect(parsed.length, `${what} is parsed`).toBeGreaterThan(0);
          unmount();
        }
    },
    LONG,
  );
});

describe("the person's own message", () => {
  it('draws a long text a budget of pieces at a time, all of it in the end', async () => {
    const limits = { ...MARKDOWN_LIMITS, plainPerDraw: 4 * PLAIN_PIECE };
    for (const text of ['short', 'a line\n'.repeat(40_000), 'q'.repeat(300_000)]) {
      const { container, unmount } = render(<PlainText text={text} limits={limits} />);
      const shown = () => [...container.querySelectorAll('.as-plain')].map((e) => e.textContent).join('');
      expect(shown().length).toBeLessThanOrEqual(limits.plainPerDraw + PLAIN_PIECE);
      expect(text.startsWith(shown())).toBe(true);
      await waitFor(() => expect(shown()).toBe(text), { timeout: 60_000 });
      expect(container.querySelector('[data-formatting]')).toBeNull();
      unmount();
    }
  });

  it('finds the mention being typed at the end of any text, as a search of the whole would', () => {
    const whole = (before: string) => /(?:^|\s)@([^\s@]{0,40})$/.exec(before)?.[1] ?? null;
    const parts = ['a', ' ', '@', 'bc', 'x'.repeat(39), 'x'.repeat(41), '\n'];
    for (const lead of [0, 1, 21, 23, 40, 63, 64, 65, 100])
      for (const a of parts)
        for (const b of parts) {
          const before = 'k'.repeat(lead) + a + b + '@' + 'z'.repeat(lead % 42);
          expect(mentionQuery(before), JSON.stringify(before)).toBe(whole(before));
          expect(mentionQuery(a + b), JSON.stringify(a + b)).toBe(whole(a + b));
        }
  });
});

describe('the one road to drawing chat text', () => {
  // Every source file of the page, but tests.
  const sources = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const path = join(dir, e.name);
      if (e.isDirectory()) return e.name === 'generated' ? [] : sources(path);
      return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
    });
  const src = join(__dirname, '..', '..');

  it('parses markdown only in the chat markdown, and there only through the slice drawer', () => {
    const parsers =
      /from ['"](?:react-markdown|remark[^'"]*|micromark[^'"]*|mdast-util-from-markdown|unified)['"]/;
    const users = sources(src).filter((f) => parsers.test(readFileSync(f, 'utf8')));
    expect(users.map((f) => f.slice(src.length + 1))).toEqual(['features/assistant/chat_markdown.tsx']);
    const own = readFileSync(join(__dirname, 'chat_markdown.tsx'), 'utf8');
    // formatBlock's own line, the warm-up's sample and the slice drawer's parse.
    expect(own.match(/formatBlock\(/g)?.length).toBe(3);
    expect(own).toMatch(/else el = formatBlock\(text\);/);
    expect(own).toMatch(/formatBlock\(WARM_SAMPLE\)/);
  });

  it("draws no message's text as one element", () => {
    // A message's text as a child of an element ({m.text}) is drawn, laid out
    // and measured whole; the chat draws it through PlainText or ChatMarkdown.
    for (const f of sources(__dirname).filter((p) => p.endsWith('.tsx'))) {
      const raw = readFileSync(f, 'utf8').match(/>\s*\{\s*\w+\.text\s*\}/g) ?? [];
      expect(raw, f).toEqual([]);
    }
  });
});
