// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { screenAnswer } from './screen_answer';

const KEY = '#kxeab123';
const TYPED = `[Corvella 📨 errand ${KEY}] A task from the 'A' tab. When it is done, sum up.\n\nList the files`;

const claude = [
  'earlier output',
  `> [Corvella 📨 errand ${KEY}] A task from the 'A' tab. When it is done,`,
  '  sum up.',
  '',
  '  List the files',
  '',
  '● There are two files:',
  '    - a.txt',
  '    - b.txt',
  '',
  '✻ Thinking… (3s · esc to interrupt)',
  '╭──────────────────────────────╮',
  '│ >                            │',
  '╰──────────────────────────────╯',
  '  ? for shortcuts',
];

const codex = [
  `› [Corvella 📨 errand ${KEY}] A task from the 'A' tab. When it is done, sum up.`,
  '› List the files',
  '',
  '• Two files: a.txt and b.txt',
  '',
  '│ col │ val │',
  '',
  '› ',
  '  ⏎ send   ⌃J newline   ⌃T transcript   ⌃C quit',
];

describe('the answer on the screen', () => {
  test.each([
    [
      'claude: echo and input box left out, indentation shared',
      claude,
      '● There are two files:\n    - a.txt\n    - b.txt',
    ],
    ['codex: a boxed row is unboxed, the hint line goes', codex, '• Two files: a.txt and b.txt\n\ncol │ val'],
    ['no key on screen', ['> hello', 'world'], null],
    ['only the echo after the key', [`> ${KEY} x`, ...TYPED.split('\n').map((l) => `  ${l}`)], null],
  ])('%s', (_what, screen, want) => expect(screenAnswer(screen, KEY, TYPED)).toBe(want));

  test('the last key wins, and a prompt line in the answer without a box below it stays', () => {
    const screen = [`> ${KEY} old`, 'old answer', `> ${KEY} new`, 'shell said:', '> quoted text', 'done'];
    expect(screenAnswer(screen, KEY, `${KEY} new`)).toBe('shell said:\n> quoted text\ndone');
  });

  test('a rule line above the input prompt is cut with it; blank runs collapse', () => {
    const screen = [`> ${KEY}`, 'first', '', '', 'second', '────────', '❯ ', '  esc to interrupt'];
    expect(screenAnswer(screen, KEY, KEY)).toBe('first\n\nsecond');
  });

  test('a Markdown table row stays whole', () => {
    const screen = [`> ${KEY}`, '| a | b |', '|---|---|', '| 1 | 2 |'];
    expect(screenAnswer(screen, KEY, KEY)).toBe('| a | b |\n| 1 | 2 |');
  });
});
