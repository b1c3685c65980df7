import { describe, expect, test } from 'vitest';
import {
  bindingLabel,
  chordLabel,
  chordOf,
  resolveKey,
  resolveTerminalKey,
  tabNumberOf,
  type KeyLike,
} from './chords';

const key = (k: string, mods: Partial<KeyLike> = {}, code?: string): KeyLike => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = { ctrlKey: true };

describe('chords', () => {
  test.each<[KeyLike, string | null]>([
    [key('Control', ctrl), null],
    [key('b', ctrl, 'KeyB'), 'ctrl+b'],
    [key('ㅠ', ctrl, 'KeyB'), 'ctrl+b'],
    [key('¡', { altKey: true }, 'Digit1'), 'alt+1'],
    [key('|', { ctrlKey: true, shiftKey: true }, 'Backslash'), 'ctrl+shift+\\'],
    [key(' ', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+space'],
    [key('Tab', { metaKey: true, shiftKey: true }), 'ctrl+shift+tab'],
    [key('D', { ctrlKey: true, shiftKey: true }, 'KeyD'), 'ctrl+shift+d'],
  ])('%j is %j', (e, chord) => {
    expect(chordOf(e)).toBe(chord);
  });

  test.each([
    ['ctrl+shift+d', 'Ctrl+Shift+D'],
    ['ctrl+,', 'Ctrl+,'],
    ['ctrl+pagedown', 'Ctrl+PgDn'],
    ['ctrl+shift+space', 'Ctrl+Shift+Space'],
    ['ctrl++', 'Ctrl++'],
  ])('%s reads %s', (chord, label) => {
    expect(chordLabel(chord)).toBe(label);
  });

  test('binding labels: fallback without an entry, nothing when unbound, the entry otherwise', () => {
    expect(bindingLabel({}, 'togglePalette', 'Ctrl+K')).toBe('Ctrl+K');
    expect(bindingLabel({ togglePalette: '' }, 'togglePalette', 'Ctrl+K')).toBe('');
    expect(bindingLabel({ togglePalette: 'ctrl+alt+p' }, 'togglePalette', 'Ctrl+K')).toBe('Ctrl+Alt+P');
  });
});

describe('resolution', () => {
  const ctrlB = key('b', ctrl, 'KeyB');
  const none = () => 0;

  test.each<[string, KeyLike, Record<string, string>, string | null, string | null]>([
    // name, event, bindings, window action, terminal action
    [
      'Ctrl+B outside a terminal toggles the sidebar; inside it reaches the shell',
      ctrlB,
      {},
      'toggleSidebar',
      null,
    ],
    [
      'Ctrl+Shift+B is the terminal alias',
      key('B', { ctrlKey: true, shiftKey: true }, 'KeyB'),
      {},
      null,
      'toggleSidebar',
    ],
    [
      'an explicit Ctrl+B binding works inside a terminal too',
      ctrlB,
      { toggleSidebar: 'ctrl+b' },
      'toggleSidebar',
      'toggleSidebar',
    ],
    [
      'a palette bound elsewhere frees Ctrl+K',
      key('k', ctrl, 'KeyK'),
      { togglePalette: 'ctrl+alt+p' },
      null,
      null,
    ],
    [
      '...and Ctrl+Shift+K in a terminal',
      key('K', { ctrlKey: true, shiftKey: true }, 'KeyK'),
      { togglePalette: 'ctrl+alt+p' },
      null,
      null,
    ],
    [
      'a user binding of Ctrl+F wins in a terminal',
      key('f', ctrl, 'KeyF'),
      { splitDown: 'ctrl+f' },
      'splitDown',
      'splitDown',
    ],
    ['Ctrl+PageDown is the fixed next-tab key', key('PageDown', ctrl), { nextTab: '' }, 'nextTab', 'nextTab'],
    ['a user binding beats a default', ctrlB, { newLocal: 'ctrl+b' }, 'newLocal', 'newLocal'],
    // The road into the tabs works from a terminal too: the shell never gets it.
    ['Ctrl+F6 moves the focus to the tabs and back', key('F6', ctrl, 'F6'), {}, 'focusTabs', 'focusTabs'],
    ['F6 alone stays with the program in the terminal', key('F6', {}, 'F6'), {}, null, null],
    [
      'Alt+3 without a third snippet reaches the shell',
      key('3', { altKey: true }, 'Digit3'),
      {},
      'runSnippet3',
      null,
    ],
  ])('%s', (_name, e, binds, windowAction, terminalAction) => {
    expect(resolveKey(e, binds)).toBe(windowAction);
    expect(resolveTerminalKey(e, binds, none)).toBe(terminalAction);
  });

  test('Alt+3 with three snippets runs the third', () => {
    expect(resolveTerminalKey(key('3', { altKey: true }, 'Digit3'), {}, () => 3)).toBe('runSnippet3');
  });

  test.each<[KeyLike, number | null]>([
    [key('3', ctrl, 'Digit3'), 3],
    [key('#', { ctrlKey: true, shiftKey: true }, 'Digit3'), null],
    [key('0', ctrl, 'Digit0'), null],
    [key('&', ctrl, 'Digit7'), 7],
    [key('1', { altKey: true, ctrlKey: true }, 'Digit1'), null],
  ])('tab number of %j is %j', (e, n) => {
    expect(tabNumberOf(e)).toBe(n);
  });
});
