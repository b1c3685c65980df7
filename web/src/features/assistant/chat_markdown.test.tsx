import { fireEvent, render, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { showControls } from '../../ui/visible_controls';
import { describe, expect, it } from 'vitest';
import {
  ALLOWED_ELEMENTS,
  ChatMarkdown,
  MARKDOWN_LIMITS,
  PLAIN_PIECE,
  RUN_BLOCKS,
  SHELF,
  normaliseBullets,
  plainPieceEnd,
  plainPieces,
} from './chat_markdown';
import { blockText, cutBlocks, type Blocks } from './md_blocks';
import '../../app/main_store';

function html(text: string): string {
  const { container } = render(<ChatMarkdown text={text} />);
  return container.innerHTML;
}

function tags(text: string): string[] {
  const { container } = render(<ChatMarkdown text={text} />);
  return [...container.querySelectorAll('*')].map((e) => e.tagName.toLowerCase());
}

describe('light markdown', () => {
  it.each([
    ['**bold** and `code`', '<p><strong>bold</strong> and <code>code</code></p>'],
    ['a lone ** pair', '<p>a lone ** pair</p>'],
    ['# Head\nbody', '<h1>Head</h1><p>body</p>'],
    ['#### four', '<h4>four</h4>'],
    ['##### five', '<p>##### five</p>'],
    ['one\ntwo', '<p>one<br>\ntwo</p>'],
    ['*soft*', '<p>*soft*</p>'],
    ['---', '<p>---</p>'],
    ['Title\n===', '<p>Title<br>\n===</p>'],
    ['> quoted', '<p>&gt; quoted</p>'],
    ['    indented', '<p>indented</p>'],
  ])('%j', (text, out) => {
    expect(html(text)).toBe(out);
  });

  it('runs an unclosed fence to the end of the text', () => {
    const { container } = render(<ChatMarkdown text={'```sh\nls\n**x**'} />);
    expect(container.querySelector('pre code')?.textContent).toBe('ls\n**x**\n');
    expect(container.querySelector('strong')).toBeNull();
  });

  it('makes two lists of a numbered item followed by a bullet item', () => {
    expect(tags('1. one\n- two')).toEqual(['ol', 'li', 'ul', 'li']);
  });

  it('reads "•" bullets as list items, but not inside a fence', () => {
    expect(normaliseBullets('• a\n  • b\n```\n• c\n```\n• d')).toBe('- a\n  - b\n```\n• c\n```\n- d');
    expect(tags('• a\n• b')).toEqual(['ul', 'li', 'li']);
  });
});

describe('chat text that tries to reach further', () => {
  it.each([
    ['<img src=x onerror="alert(1)">'],
    ['<script>alert(1)</script>'],
    ['[click](javascript:alert(1))'],
    ['![pic](https://example.com/a.png)'],
    ['<https://example.com/a.png>'],
    ['https://example.com/a.png'],
    ['[ref]: https://example.com/a.png\n![x][ref]'],
    ['<a href="javascript:alert(1)">x</a>'],
    ['<iframe src="https://example.com"></iframe>'],
    ['**<img src=x onerror=alert(1)>**'],
    ['# <svg onload=alert(1)>'],
    ['- <style>*{}</style>'],
  ])('%j stays text', (text) => {
    const { container } = render(<ChatMarkdown text={text} />);
    const elements = [...container.querySelectorAll('*')];
    expect(elements.map((e) => e.tagName.toLowerCase()).every((t) => ALLOWED_ELEMENTS.includes(t))).toBe(
      true,
    );
    expect(elements.flatMap((e) => e.getAttributeNames())).toEqual([]);
    // Nothing of what was written is lost.
    expect(container.textContent?.replace(/\s+/g, '')).toBe(
      text.replace(/^[-#]\s|\*\*/g, '').replace(/\s+/g, ''),
    );
  });
});

// Every construct the light markdown has, with blank lines inside and
// outside fences, line ends of both kinds and a fence left open at the end.
const ANSWER = [
  '# Plan',
  '',
  'First **bold** and `code`, then a line',
  'joined to it.',
  '',
  '',
  '1. one',
  '2. two',
  '- bullet after numbers',
  '  continued',
  '',
  '```ts',
  'const a = 1;',
  '',
  '• not a bullet in here',
  '```',
  '\r',
  '• a real bullet\r',
  '#### four',
  '',
  '```',
  'left open',
  '',
  '**not bold**',
].join('\n');

describe('a streaming answer', () => {
  it('is cut into the same blocks whatever pieces it came in', () => {
    const whole = cutBlocks(ANSWER).starts;
    for (let i = 0; i <= ANSWER.length; i++) {
      expect(cutBlocks(ANSWER, cutBlocks(ANSWER.slice(0, i))).starts).toEqual(whole);
      // A drawing of the text it cut already carries on from it, as from any text it grew from.
      const c = cutBlocks(ANSWER.slice(0, i));
      expect(cutBlocks(c.text, c)).toMatchObject({ grown: true, starts: c.starts, read: true });
    }
    let b: Blocks | undefined;
    for (let i = 0; i <= ANSWER.length; i++) b = cutBlocks(ANSWER.slice(0, i), b);
    expect(b!.starts).toEqual(whole);
    // Or however much a cut reads, with the text growing meanwhile or not:
    // every block found is a block of the whole, and the cut goes on until
    // it has read every line.
    for (let most = 1; most <= ANSWER.length; most++)
      for (const step of [0, 1, 7]) {
        let c: Blocks | undefined;
        let at = step ? 0 : ANSWER.length;
        for (let n = 0; !(c?.read && at === ANSWER.length); n++) {
          at = Math.min(ANSWER.length, at + step);
          c = cutBlocks(ANSWER.slice(0, at), c, most);
          expect(
            c.starts.every((x) => whole.includes(x) || x === at),
            `${most} ${step}`,
          ).toBe(true);
          expect(n).toBeLessThan(2 * ANSWER.length);
        }
        expect(c!.starts, `${most} ${step}`).toEqual(whole);
      }
    // The fence's blank line is no cut; the blank lines outside are.
    expect(whole.map((_, i) => blockText(cutBlocks(ANSWER), i).split('\n')[0])).toEqual([
      '# Plan',
      'First **bold** and `code`, then a line',
      '1. one',
      '```ts',
      '• a real bullet\r',
      '```',
    ]);
  });

  it('ends as the whole text drawn at once, from every cut position', () => {
    const fresh = render(<ChatMarkdown text={ANSWER} />).container.innerHTML;
    for (let i = 0; i <= ANSWER.length; i++) {
      const { container, rerender, unmount } = render(<ChatMarkdown text={ANSWER.slice(0, i)} streaming />);
      rerender(<ChatMarkdown text={ANSWER} streaming />);
      rerender(<ChatMarkdown text={ANSWER} />);
      expect(container.innerHTML).toBe(fresh);
      unmount();
    }
  });

  it('formats a long text frame by frame up to the limit, the rest plain until asked for', async () => {
    const limits = { ...MARKDOWN_LIMITS, total: 8192, perFrame: 1024, growing: 512 };
    const part = '#### four\n\n- item **b**\n\n```\ncode\n\n```\n\n';
    const n = Math.ceil((limits.total * 3) / part.length);
    const long = part.repeat(n);
    const { container } = render(<ChatMarkdown text={long} limits={limits} />);
    const plainText = () => [...container.querySelectorAll('.as-plain')].map((e) => e.textContent).join('');
    // What is not formatted yet shows as written: nothing is missing at any time.
    const formattedHeads = () => container.querySelectorAll('h4').length;
    expect(long.endsWith(plainText())).toBe(true);
    expect(formattedHeads() * part.length).toBeLessThanOrEqual(limits.perFrame + part.length);
    await waitFor(() => expect(container.querySelector('button.as-whole')).not.toBeNull(), {
      timeout: 60_000,
    });
    // Drawn as far as it formats: a drawing may come between two blocks of a part.
    await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    expect(formattedHeads() * part.length).toBeGreaterThanOrEqual(limits.total);
    expect(formattedHeads() * part.length).toBeLessThan(limits.total + part.length);
    expect(long.endsWith(plainText())).toBe(true);
    expect(plainText().length).toBe(long.length - formattedHeads() * part.length);
    fireEvent.click(container.querySelector('button.as-whole')!);
    await waitFor(() => expect(container.querySelector('.as-plain')).toBeNull(), { timeout: 60_000 });
    expect(container.querySelector('button.as-whole')).toBeNull();
    expect(formattedHeads()).toBe(n);
    const fresh = render(<ChatMarkdown text={long} />).container;
    await waitFor(() => expect(fresh.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    expect(container.innerHTML).toBe(fresh.innerHTML);
  });

  it('formats no further once a drawing has run out of time, and ends as the whole text drawn at once', async () => {
    // No time at all, and one block a parse: each drawing formats its one block.
    const limits = { ...MARKDOWN_LIMITS, frameMs: 0, sure: 0, group: 0 };
    const { container } = render(<ChatMarkdown text={ANSWER} limits={limits} />);
    expect(container.querySelectorAll('h1').length).toBe(1);
    expect(container.querySelector('strong')).toBeNull();
    expect(container.textContent).toContain('First **bold**');
    await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    expect(container.innerHTML).toBe(render(<ChatMarkdown text={ANSWER} />).container.innerHTML);
  });

  it('draws blocks parsed together as the same elements as blocks parsed one by one', async () => {
    // Every sequence of two and three blocks of these kinds, lists and what
    // might carry a list on among them.
    const kinds = [
      'para **b**',
      '- item',
      '1. first',
      '2) two',
      '  indented',
      '• dot',
      '# head',
      '```\ncode\n\n```',
      'text\n- item',
    ];
    const drawn = async (text: string, group: number) => {
      const { container, unmount } = render(
        <ChatMarkdown text={text} limits={{ ...MARKDOWN_LIMITS, group }} />,
      );
      await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), {
        timeout: 60_000,
      });
      const out = container.innerHTML;
      unmount();
      return out;
    };
    for (const a of kinds)
      for (const b of kinds)
        for (const c of ['', ...kinds]) {
          const text = [a, b, c].filter(Boolean).join('\n\n');
          expect(await drawn(text, MARKDOWN_LIMITS.group), text).toBe(await drawn(text, 0));
        }
  });

  it('keeps a growing block plain while it is too large to format on every piece', () => {
    const limits = { ...MARKDOWN_LIMITS, total: 8192, perFrame: 8192, growing: 16 };
    const { container, rerender } = render(
      <ChatMarkdown text={'done\n\n**short**'} limits={limits} streaming />,
    );
    expect(container.querySelector('strong')?.textContent).toBe('short');
    rerender(<ChatMarkdown text={'done\n\n**short** and longer now'} limits={limits} streaming />);
    expect(container.querySelector('strong')).toBeNull();
    expect(container.querySelector('.as-plain')?.textContent).toBe('**short** and longer now');
    rerender(<ChatMarkdown text={'done\n\n**short** and longer now'} limits={limits} />);
    expect(container.querySelector('strong')?.textContent).toBe('short');
  });
});

describe('plain text in pieces', () => {
  const P = PLAIN_PIECE;
  // Runs without a space of characters drawn of several code points, shifted
  // so that a piece's edge falls at every place inside one of them: no piece
  // begins or ends inside a drawn character, and none reads a joiner or a
  // selector of it as hidden.
  const DRAWN = ['👩\u200D💻', '👨🏽\u200D💻', '🏳\uFE0F\u200D🌈', '🇯🇵', '#\uFE0F\u20E3', 'e\u0301\u0323'];
  const cases = DRAWN.flatMap((d) => Array.from({ length: d.length + 1 }, (_, shift) => [d, shift] as const));
  it.each(cases)('a run of %j shifted by %i is cut between drawn characters', (drawn, shift) => {
    const text = 'x'.repeat(P - shift) + drawn.repeat(Math.ceil((2 * P) / drawn.length)) + '\nend';
    const edges = new Set(
      [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((g) => g.index),
    );
    const b = [0];
    while (b.at(-1)! < text.length) b.push(plainPieceEnd(text, b.at(-1)!));
    for (let i = 1; i < b.length; i++) {
      expect(edges.has(b[i]) || b[i] === text.length).toBe(true);
      expect(showControls(text.slice(b[i - 1], b[i]), true)).not.toContain('⟨U+');
    }
  });

  // Short lines; a line of words longer than two pieces; a run with no space
  // at all, with a surrogate pair across a piece's edge; a line end on an edge.
  const lines = 'a line of text\n'.repeat(Math.ceil((1.5 * P) / 15));
  const words = 'word '.repeat(Math.ceil((2.5 * P) / 5));
  const head = lines + words + '\n';
  const edge = (Math.ceil(head.length / P) + 1) * P;
  const run = 'x'.repeat(edge - 1 - head.length) + '😀' + 'y'.repeat(P + 7);
  const tail =
    'z'.repeat(Math.ceil((head.length + run.length) / P) * P + P - 1 - head.length - run.length) + '\nend';
  const TEXT = head + run + tail;

  const bounds = (text: string, from: number) => {
    const out = [from];
    while (out.at(-1)! < text.length) out.push(plainPieceEnd(text, out.at(-1)!));
    return out;
  };
  const whole = bounds(TEXT, 0);
  // Every cut position within reach of each piece's edge, and of the end.
  const around = [...new Set([...whole, ...whole.map((_, k) => k * P)])].flatMap((b) =>
    Array.from({ length: 81 }, (_, d) => b - 40 + d).filter((i) => i >= 0 && i <= TEXT.length),
  );

  it('keeps every piece but the last of a growing text, cut where the whole text is', () => {
    for (const n of around) {
      const b = bounds(TEXT.slice(0, n), 0);
      expect(b.at(-1)).toBe(n);
      expect(b.slice(0, -1).every((x) => whole.includes(x))).toBe(true);
    }
  });

  it('starts anywhere and then cuts where the whole text is, never inside a pair or past two pieces', () => {
    for (const from of around) {
      const b = bounds(TEXT, from);
      expect(b.slice(1).every((x) => whole.includes(x))).toBe(true);
      for (let i = 1; i < b.length; i++) {
        expect(b[i] - b[i - 1]).toBeLessThanOrEqual(2 * P);
        const c = TEXT.charCodeAt(b[i] - 1);
        expect(c >= 0xd800 && c < 0xdc00).toBe(false);
      }
    }
    // The line of words is cut after a space, the run without one at the stretch.
    const inWords = whole.filter((x) => x > lines.length && x < head.length);
    expect(inWords.length).toBeGreaterThan(0);
    expect(inWords.every((x) => TEXT[x - 1] === ' ')).toBe(true);
    expect(whole).toContain(edge + 1);
  });

  it('draws a growing text in order, each piece made once, no drawing making more than its budget', () => {
    // Every arrival size around a piece's length and its double, one
    // arrival or two a drawing, under budgets below, at and over a piece,
    // with the drawn text's start moving on (as formatting takes it) or not.
    const pieceText = (el: ReactElement) => (el.props as { text: string }).text;
    for (const size of [1000, P - 1, P, P + 1, 2 * P - 1, 2 * P + 1, TEXT.length])
      for (const perDrawing of [1, 2])
        for (const budget of [1, P, 2 * P + 1, 3 * P])
          for (const moves of [false, true]) {
            const what = `${size} bytes an arrival, ${perDrawing} a drawing, budget ${budget}, start moves ${moves}`;
            let kept: Parameters<typeof plainPieces>[2] = new Map();
            let before = new Map<string, ReactElement>();
            let at = 0;
            let from = 0;
            for (let drawing = 0; ; drawing++) {
              at = Math.min(TEXT.length, at + perDrawing * size);
              const text = TEXT.slice(0, at);
              if (moves) from = Math.min(text.length, from + 3 * P + 5);
              const d = plainPieces(text, from, kept, budget);
              kept = d.kept;
              const texts = d.items.map(pieceText);
              const drawn = texts.join('');
              expect(text.slice(from).startsWith(drawn), what).toBe(true);
              expect(d.short, what).toBe(drawn.length < text.length - from);
              const now = new Map(d.items.map((el) => [`${el.key}:${pieceText(el).length}`, el]));
              expect(now.size, what).toBe(d.items.length);
              // A piece drawn before with the same bounds is the same element, not made again.
              const made = d.items.filter((el) => before.get(`${el.key}:${pieceText(el).length}`) !== el);
              for (const el of made)
                expect(before.has(`${el.key}:${pieceText(el).length}`), what).toBe(false);
              const madeBytes = made.reduce((n, el) => n + pieceText(el).length, 0);
              expect(made.length <= 1 || madeBytes <= budget, what).toBe(true);
              before = now;
              if (at === TEXT.length && !d.short) break;
              expect(drawing, what).toBeLessThan(TEXT.length);
            }
          }
  });

  it('ends formatted as the whole text cut at once when each drawing cuts a little of it', async () => {
    const text = ANSWER.repeat(20);
    const { container } = render(
      <ChatMarkdown text={text} limits={{ ...MARKDOWN_LIMITS, cutPerDraw: 64 }} />,
    );
    expect(container.querySelector('[data-formatting]')).not.toBeNull();
    await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    const fresh = render(<ChatMarkdown text={text} />).container;
    await waitFor(() => expect(fresh.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    expect(container.innerHTML).toBe(fresh.innerHTML);
  });

  it("draws plain text past a drawing's budget at the frames after, all of it in the end", async () => {
    const text = '```\n' + TEXT;
    const { container } = render(
      <ChatMarkdown text={text} limits={{ ...MARKDOWN_LIMITS, total: 0, plainPerDraw: P }} />,
    );
    const shown = () => [...container.querySelectorAll('.as-plain')].map((e) => e.textContent).join('');
    expect(shown().length).toBeLessThan(text.length);
    expect(text.startsWith(shown())).toBe(true);
    expect(container.querySelector('[data-formatting]')).not.toBeNull();
    await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    expect(shown()).toBe(text);
  });

  it('keeps each piece in its shelf, and its element, while the text grows', () => {
    const long = 'a line of text\n'.repeat(Math.ceil((2.5 * SHELF * P) / 15));
    const limits = { ...MARKDOWN_LIMITS, total: 0, plainPerDraw: Infinity, cutPerDraw: Infinity };
    // Growing by less than a piece, by a shelf and a byte, and by neither.
    for (const step of [P - 1, SHELF * P + 1, 100_003]) {
      const { container, rerender, unmount } = render(<ChatMarkdown text="" streaming limits={limits} />);
      let before = new Map<string, Element>();
      for (let at = step; ; at = Math.min(long.length, at + step)) {
        rerender(<ChatMarkdown text={long.slice(0, at)} streaming limits={limits} />);
        const pieces = [...container.querySelectorAll('.as-plain')];
        expect(pieces.map((e) => e.textContent).join('')).toBe(long.slice(0, at));
        // A shelf holds the pieces that start in its SHELF stretches of the
        // text: one a stretch, and the text's first piece or a piece after
        // one that ran to its stretch's end besides.
        for (const shelf of container.querySelectorAll('.as-shelf'))
          expect(shelf.children.length).toBeLessThanOrEqual(SHELF + 2);
        let from = 0;
        const now = new Map<string, Element>();
        for (const e of pieces) {
          expect(e.parentElement!.classList.contains('as-shelf')).toBe(true);
          now.set(`${from}:${e.textContent!.length}`, e);
          from += e.textContent!.length;
        }
        // Every piece but the last keeps its bounds, and with them its element.
        const kept = [...before].filter(([k, e]) => now.get(k) === e).length;
        expect(kept, `${step} bytes a step, at ${at}`).toBeGreaterThanOrEqual(before.size - 1);
        before = now;
        if (at === long.length) break;
      }
      expect(container.querySelectorAll('.as-shelf').length).toBe(3);
      unmount();
    }
  });

  it('draws more runs than a shelf holds in shelves, in order, as the whole text drawn at once', async () => {
    const text = Array.from({ length: (SHELF + 2) * RUN_BLOCKS }, (_, i) => `p${i}`).join('\n\n');
    const { container } = render(<ChatMarkdown text={text} />);
    await waitFor(() => expect(container.querySelector('[data-formatting]')).toBeNull(), { timeout: 60_000 });
    const runs = [...container.querySelectorAll('.as-run')];
    expect(runs.length).toBe(SHELF + 2);
    expect(runs.every((r) => r.parentElement!.classList.contains('as-shelf'))).toBe(true);
    expect(container.querySelectorAll('.as-shelf').length).toBe(2);
    expect([...container.querySelectorAll('p')].map((e) => e.textContent).join('\n\n')).toBe(text);
  });

  it('shows the text a piece at a time, all of it', () => {
    const { container } = render(
      <ChatMarkdown text={'```\n' + TEXT} limits={{ ...MARKDOWN_LIMITS, total: 0 }} />,
    );
    const pieces = [...container.querySelectorAll('.as-plain')].map((e) => e.textContent);
    expect(pieces.join('')).toBe('```\n' + TEXT);
    expect(pieces.length).toBeGreaterThan(4);
  });
});
