import { describe, expect, test } from 'vitest';
import { linesSource } from '../terminal/buffer_reader';
import {
  classifyChunk,
  debugLogText,
  invalidateText,
  isSpinnerChunk,
  lastQuestionLine,
  paneDebugState,
  paneText,
  registerStateGetter,
  registerTextSource,
  rollWindows,
  squeeze,
  stripAnsi,
} from './transcript';

/** Classifies `chunk` as the view does: stripped into fresh (or given) windows first. */
function classify(chunk: string, history = '') {
  let [raw, squeezed] = rollWindows('', '', stripAnsi(history));
  [raw, squeezed] = rollWindows(raw, squeezed, stripAnsi(chunk));
  return classifyChunk(chunk, raw, squeezed);
}

describe('stripAnsi', () => {
  test.each([
    ['\x1b[1;32mgreen\x1b[0m', 'green'],
    ['\x1b[?25lhidden cursor\x1b[?25h', 'hidden cursor'],
    ['\x1b]0;title\x07text', 'text'],
    ['\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\', 'link'],
    ['a\x1bMb\x1b\\c', 'abc'],
    ['\x1b[2 qshape', 'shape'],
  ])('%j', (input, output) => expect(stripAnsi(input)).toBe(output));
});

describe('rollWindows', () => {
  test('keeps the last 2000 characters and the squeezed form of exactly those', () => {
    const words = 'ab cd\tef\ngh  ij '.repeat(200);
    let raw = '';
    let squeezed = '';
    for (const piece of [words.slice(0, 700), words.slice(700, 1500), words.slice(1500, 2500)]) {
      [raw, squeezed] = rollWindows(raw, squeezed, piece);
      expect(squeezed).toBe(squeeze(raw));
    }
    expect(raw).toBe(words.slice(500, 2500));
    [raw, squeezed] = rollWindows(raw, squeezed, 'x y '.repeat(600));
    expect(raw).toHaveLength(2000);
    expect(squeezed).toBe(squeeze(raw));
  });
});

describe('isSpinnerChunk', () => {
  test.each([
    ['✻ Thinking', true],
    ['⠋ loading', true],
    ['⠋⠙⠹⠸', true],
    ['⠋⠙⠹⠸⠼', false],
    ['plain text', false],
    ['⠋ loading\ufffd', false],
    ['\x00⠋', false],
  ])('%j', (chunk, spinner) => expect(isSpinnerChunk(chunk)).toBe(spinner));

  // The frames agents draw: each glyph, and one to four braille cells, amid
  // colours, cursor moves, the cursor hidden, and the text beside them.
  const glyphs = [...'✢✳✴✶✷✸✻✽✾⠁⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⣿'];
  const frames = glyphs.flatMap((g) => [
    g,
    `\x1b[?25l\x1b[2G\x1b[38;5;174m${g}\x1b[39m`,
    `\r\x1b[2K${g} Working… (3s)\x1b[?25h`,
    `\x1b]0;${g} task\x07\x1b[1A\t${g}\b`,
  ]);
  test.each(frames)('the frame %j is a spinner, in and after text', (frame) => {
    expect(isSpinnerChunk(frame)).toBe(true);
    expect(isSpinnerChunk(frame, stripAnsi(`╭─ the agent's screen ─╮\r\n${frame}`))).toBe(true);
  });
});

/** A fixed stream of pseudo-random bytes (xorshift32) for a seed. */
function randomBytes(seed: number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

/** Feeds bytes cut into chunks of `size` as a pane's view reads them; answers every verdict that found something. */
function verdictsOf(bytes: Uint8Array, size: number) {
  const decoder = new TextDecoder();
  let raw = '';
  let squeezed = '';
  const found = [];
  for (let at = 0; at < bytes.length; at += size) {
    const text = decoder.decode(bytes.subarray(at, at + size), { stream: true });
    [raw, squeezed] = rollWindows(raw, squeezed, stripAnsi(text));
    const v = classifyChunk(text, raw, squeezed);
    if (v.working || v.waiting || v.strong || v.live || v.spinner) found.push({ at, ...v });
  }
  return found;
}

describe('random bytes are no agent', () => {
  // Every seed and chunk size: from one byte at a time to the transport's largest chunk.
  const sizes = [1, 2, 3, 5, 16, 100, 1024, 4096, 65536, 262144];
  test.each(sizes.flatMap((size) => [1, 2, 3].map((seed) => [size, seed])))(
    'chunks of %i bytes, seed %i',
    (size, seed) => {
      expect(
        verdictsOf(
          randomBytes(seed * 7919 + size, Math.min(Math.max(size * 16, 1 << 20), size * 4096)),
          size,
        ),
      ).toEqual([]);
    },
  );

  test('a spinner still counts once the agent has drawn a screen of text after a flood', () => {
    const screenOfText = new TextEncoder().encode(`${'│ some output of the agent │\r\n'.repeat(80)}\x1b[2G✶`);
    const flood = randomBytes(99, 1 << 16);
    const both = new Uint8Array(flood.length + screenOfText.length);
    both.set(flood);
    both.set(screenOfText, flood.length);
    const found = verdictsOf(both, 4096);
    expect(found.at(-1)).toMatchObject({ spinner: true, working: true });
  });
});

describe('classifyChunk', () => {
  test('an interrupt hint is a strong working cue', () => {
    expect(classify('\x1b[2m(esc to interrupt)\x1b[0m')).toMatchObject({
      working: true,
      strong: true,
      live: true,
      reason: 'agent-cue',
    });
  });

  test('a spinner glyph alone is working without being strong', () => {
    expect(classify('✶')).toMatchObject({ working: true, strong: false, spinner: true, reason: 'spinner' });
  });

  test.each([
    ['↑ 1.2k tokens', true],
    ['↑1.2ktokens', true],
    ['12 tokens · 3s', true],
    ['Compacting conversation', true],
    ['Thinking…', true],
    ['(esc to cancel, 3s)', true],
    ['tokens are great', false],
  ])('working cue %j', (chunk, working) => expect(classify(chunk).working).toBe(working));

  test('a question after the status bar waits; one scrolled above it does not', () => {
    const question = 'Do you want to proceed?\n❯ 1. Yes\n  2. No\n';
    const statusBar = '> \n? for shortcuts\n';
    expect(classify(question)).toMatchObject({ waiting: true, reason: 'prompt' });
    expect(classify(statusBar, question).waiting).toBe(false);
    expect(classify(question, statusBar).waiting).toBe(true);
  });

  test('a question drawn with cursor moves instead of spaces is found in the squeezed window', () => {
    expect(classify('Do\x1b[1Cyou\x1b[1Cwant\x1b[1Cto\x1b[1Cproceed?').waiting).toBe(true);
    expect(classify('Do  you  want  to\tproceed').waiting).toBe(true);
    expect(classify('Allow\u00a0this\u00a0command').waiting).toBe(true);
  });

  test.each([
    ['Welcome to Claude Code!', true],
    ['Claude Code v2.1.0', true],
    ['>_ OpenAI Codex (v0.40)', true],
    ['Gemini CLI v0.9.1', true],
    ['• OpenCode 0.15.3', true],
    ['Claude Code', false],
  ])('banner %j marks the agent live', (chunk, live) => expect(classify(chunk).live).toBe(live));

  test('working output never counts as waiting', () => {
    expect(classify('✻ Do you want to proceed?').waiting).toBe(false);
  });
});

describe('lastQuestionLine', () => {
  // Each script's question, ended by each question mark the rule knows.
  const STEMS = [
    'Delete all',
    '続行しますか',
    '是否继续',
    'هل تريد المتابعة',
    'Θέλετε να συνεχίσετε',
    '계속할까요',
    'Run 3',
  ];
  // What may close a question after its mark, and markup around it.
  const CLOSERS = [
    '',
    '”',
    '"',
    "'",
    '`',
    ')',
    '」',
    '』',
    '»',
    '**',
    '</b>',
    '…',
    '...',
    ' (y/n)',
    '” [y/n]',
  ];
  const MARKUPS: Array<[string, string]> = [
    ['', ''],
    ['<b>', '</b>'],
    ['**', '**'],
    ['`', '`'],
    ['“', ''],
  ];
  // Where the question stands: bare, in a box with its menu, above a menu
  // after an older block with a question of its own, with a hint below.
  const LAYOUTS: Array<[string, (q: string) => string]> = [
    ['alone', (q) => `some output\n${q}\n`],
    [
      'above its menu',
      (q) => `Older question?\n────────\nBash command\n  rm -rf ./dist/*\n${q}\n❯ 1. Yes\n  2. No\n`,
    ],
    [
      'in a box, menu inside',
      (q) =>
        `Stale one？\n╭──────╮\n│ Edit file │\n│ ${q} │\n│ ❯ 1. Yes │\n│   2. No, ask? │\n╰──────╯\n? for shortcuts\n`,
    ],
    ['boxed, menu below', (q) => `╭────╮\n│ ${q} │\n╰────╯\n› 1. Yes, go?\n  2. No\n`],
    ['below an older menu', (q) => `Old?\n1. Yes\n2. No\n${q}\n\n  1) Yes\n  2) No\n`],
  ];

  // Unicode's final question marks by name (every "… QUESTION MARK" of
  // category Po but the inverted and initial ones) and the question ornaments.
  const MARKS = [
    0x3f, 0x37e, 0x55e, 0x61f, 0x1367, 0x1945, 0x2047, 0x2048, 0x2049, 0x2753, 0x2754, 0x2cfa, 0x2cfb, 0x2e2e,
    0x2e54, 0xa60f, 0xa6f7, 0xfe16, 0xfe56, 0xff1f, 0x11143,
  ].map((c) => String.fromCodePoint(c));
  const cases = MARKS.flatMap((mark) =>
    STEMS.flatMap((stem) =>
      CLOSERS.flatMap((closer) =>
        MARKUPS.map(([open, close]) => {
          const line = `${open}${stem}${close}${mark}${closer}`;
          const shown = line.replace(/\s*(?:\(y\/n\)|\[y\/n\])$/, '');
          return { line, shown };
        }),
      ),
    ),
  );

  test.each(LAYOUTS)(
    'every mark of every script, closed and marked up, is the question %s',
    (_where, layout) => {
      const wrong = cases.filter(({ line, shown }) => lastQuestionLine(layout(line)) !== shown);
      expect(wrong.map(({ line }) => line)).toEqual([]);
    },
  );

  test('the Greek ";" asks after a Greek word only', () => {
    expect(lastQuestionLine('Θέλετε να συνεχίσετε;\n1. Ναι\n')).toBe('Θέλετε να συνεχίσετε;');
    expect(lastQuestionLine('rm -rf build;\n1. Yes\n')).toBe('');
  });

  // Lines that end in other marks ask nothing: no line, not the menu, not an older block.
  const ENDINGS = ['.', '!', '。', '¿', '\u{1e95f}', ':', ';', '؛', '', '?)x', '? later'];
  test.each(LAYOUTS)('a line ending in anything else gives no line %s', (_where, layout) => {
    const asked = ENDINGS.filter((end) => {
      const screen = layout(`Delete all${end}`)
        .replace('Older question?', 'Older note.')
        .replace('Old?', 'Old.')
        .replace('some output', 'output');
      return lastQuestionLine(screen) !== '';
    });
    expect(asked).toEqual([]);
  });

  test.each([
    ['a lone mark asks nothing', 'output\n? for shortcuts\n', ''],
    ['the box and pointer marks go', '│ > Allow this command? │\n', 'Allow this command?'],
    [
      'a ">" inside the question stays',
      'Deploy <b>make</b> if a > b, ok?\n> 1. Yes',
      'Deploy <b>make</b> if a > b, ok?',
    ],
    ['the lowest question wins', 'is this ok?\n続行しますか？\n', '続行しますか？'],
  ])('%s', (_what, screen, line) => expect(lastQuestionLine(screen)).toBe(line));

  test('is at most 140 characters', () => {
    expect(lastQuestionLine(`${'x'.repeat(300)}?`)).toHaveLength(140);
  });
});

describe('registries', () => {
  test("output makes the pane's source stale, and a failing source gives nothing", async () => {
    let stale = 0;
    const undo = registerTextSource('p1', { open: () => linesSource(['one', 'two']), stale: () => stale++ });
    expect(await paneText('p1')).toBe('one\ntwo');
    invalidateText('p1');
    expect(stale).toBe(1);
    undo();
    expect(await paneText('p1')).toBeUndefined();
    registerTextSource('p2', {
      open: () => {
        throw new Error('gone');
      },
      stale: () => {},
    });
    expect(await paneText('p2')).toBeUndefined();
    registerTextSource('p4', {
      open: () => ({
        next: () => {
          throw new Error('gone mid-read');
        },
      }),
      stale: () => {},
    });
    expect(await paneText('p4')).toBeUndefined();
  });

  test('a later registration replaces the earlier, whose undo then leaves it alone', () => {
    const first = registerStateGetter('p3', () => ({ buf: 'a', state: 'idle', reason: '' }));
    registerStateGetter('p3', () => ({ buf: 'b', state: 'working', reason: 'spinner' }));
    first();
    expect(debugLogText(paneDebugState('p3')!)).toBe('state=working reason=spinner --- b');
  });
});
