// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  agentIdleVisible,
  agentInputVisible,
  approvalCueVisible,
  choiceMenuVisible,
  shellPromptVisible,
} from './screen_tests';

const rows = (text: string) => text.split('\n');

const claudeIdle = rows(
  '● Done.\n\n╭──────────╮\n│ >        │\n╰──────────╯\n  ? for shortcuts          \n\n',
);
const claudeBusy = rows(
  '✻ Working… (esc to interrupt)\n╭──────╮\n│ >    │\n╰──────╯\n  ⏵⏵ accept edits on\n',
);
const shell = rows('$ ls\nfile.txt\nuser@host:~/w$ \n\n');
const menu = rows(
  " Do you want to proceed?\n ❯ 1. Yes\n   2. Yes, and don't ask again\n   3. No, and tell Claude what to do differently\n",
);

describe('screen tests', () => {
  test.each([
    ['claude idle', claudeIdle, { input: true, idle: true, shell: false, menu: false }],
    ['claude busy', claudeBusy, { input: true, idle: false, shell: false, menu: false }],
    ['shell prompt', shell, { input: false, idle: false, shell: true, menu: false }],
    ['choice menu', menu, { input: false, idle: false, shell: false, menu: true }],
    ['empty screen', rows('\n\n'), { input: false, idle: false, shell: false, menu: false }],
  ])('%s', (_what, screen, want) => {
    expect({
      input: agentInputVisible(screen),
      idle: agentIdleVisible(screen),
      shell: shellPromptVisible(screen),
      menu: choiceMenuVisible(screen),
    }).toEqual(want);
  });

  test('a shell prompt below the agent chrome means the agent is gone', () => {
    expect(agentInputVisible([...claudeIdle, 'user@host:~$ '])).toBe(false);
  });

  test('chrome further up than four rows does not count', () => {
    expect(agentInputVisible(['? for shortcuts', 'a', 'b', 'c', 'd'])).toBe(false);
  });

  test.each([
    ['footer', ['Pick a model', '  opus', '  sonnet', 'Enter to select · ↑/↓ to navigate'], true],
    ['arrows only', ['a', '↑ / ↓ to navigate'], true],
    ['one pointed option alone', ['❯ 1. Continue', 'text'], false],
    ['options with the same number', ['❯ 1. Yes', '  1. Yes'], false],
    ['box bars before the pointer', ['│ ❯ 1) Allow │', '│   2) Deny  │'], true],
    ['chrome in the last rows', [...menu, '? for shortcuts'], false],
    ['a shell prompt last', [...menu, '$'], false],
  ])('choice menu: %s', (_what, screen, want) => expect(choiceMenuVisible(screen)).toBe(want));

  test('approval words count only in the last 14 rows', () => {
    const question = ['Do you want to make this edit?', ...Array(14).fill('text')];
    expect(approvalCueVisible(question)).toBe(false);
    expect(approvalCueVisible(question.slice(1).concat('Allow once'))).toBe(true);
    expect(approvalCueVisible(['❯ 10 files changed'])).toBe(false);
  });
});
