import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages, translate } from '../../i18n/translate';
import { windowKeyHandler } from '../../shell/window_input';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { isChiefKey } from '../chief/chief_logic';
import { registerKeyAction } from '../keys/actions';
import { chordOf, defaultKeybinds, terminalAliases } from '../keys/chords';
import { buildPaletteActions, registerPaletteOpener } from '../palette/actions';
import { ALT_SHORTCUTS } from '../settings/section_shortcuts';
import { AssistantStatusItem } from './assistant_status_item';

beforeAll(() => loadMessages('en'));

const assistantChord = () => defaultKeybinds.find((e) => e.action === 'assistant')!.chord;

// The key event of a chord text such as "ctrl+shift+l".
function keyOf(chord: string): KeyboardEventInit {
  const parts = chord.split('+');
  const last = parts.at(-1)!;
  return {
    key: last === 'space' ? ' ' : last.length === 1 ? last.toUpperCase() : last,
    code: last === 'space' ? 'Space' : /^[a-z]$/.test(last) ? `Key${last.toUpperCase()}` : '',
    ctrlKey: parts.includes('ctrl'),
    altKey: parts.includes('alt'),
    shiftKey: parts.includes('shift'),
    bubbles: true,
    cancelable: true,
  };
}

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  useStore.setState({ locale: 'en' as never, settings: {} as never, tabs: [] });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  fake.uninstall();
});

describe("the assistant's key", () => {
  test('is a chord no other binding uses, the chief board and the fixed keys included', () => {
    const chord = assistantChord();
    expect(isChiefKey(new KeyboardEvent('keydown', keyOf(chord)))).toBe(false);
    const taken = [
      ...defaultKeybinds.filter((e) => e.action !== 'assistant').map((e) => e.chord),
      ...Object.keys(terminalAliases),
      ...Object.values(ALT_SHORTCUTS).map((c) => c.toLowerCase()),
      // The window's swallowed keys and the terminal's own.
      'ctrl+p',
      'ctrl+j',
      'f7',
      ...['c', 'v', 'u', 'o', 'enter', 'arrowup', 'arrowdown', 'space'].map((k) => `ctrl+shift+${k}`),
      'ctrl+f',
    ];
    expect(taken).not.toContain(chord);
    expect(chordOf(keyOf(chord) as never)).toBe(chord);
  });

  test.each([
    ['its composer', true],
    ['another text field', false],
  ])('toggles the assistant from %s: %s', (_where, runs) => {
    let toggled = 0;
    const off = registerKeyAction('assistant', () => toggled++);
    document.body.innerHTML = runs
      ? '<div class="as-panel"><textarea></textarea></div>'
      : '<div class="settings"><input></div>';
    const field = document.querySelector<HTMLElement>('textarea, input')!;
    const handler = windowKeyHandler(useStore);
    window.addEventListener('keydown', handler);
    try {
      field.dispatchEvent(new KeyboardEvent('keydown', keyOf(assistantChord())));
      document.body.dispatchEvent(new KeyboardEvent('keydown', keyOf(assistantChord())));
    } finally {
      window.removeEventListener('keydown', handler);
      off();
    }
    // Pressed outside any field it always toggles.
    expect(toggled).toBe(runs ? 2 : 1);
  });

  test.each([
    ['default', undefined, 'Ctrl+Shift+L'],
    ['rebound', 'ctrl+alt+y', 'Ctrl+Alt+Y'],
    ['unbound', '', ''],
  ])('its tooltip and palette row show the chord when %s', (_name, bind, shown) => {
    useStore.setState({ settings: { keybinds: bind === undefined ? {} : { assistant: bind } } as never });
    render(<AssistantStatusItem />);
    const tip = translate('en', 'assist.buttonTip');
    expect(screen.getByRole('button').getAttribute('title')).toBe(shown ? `${tip} (${shown})` : tip);
    const off = registerPaletteOpener('assistant', () => {});
    try {
      const row = buildPaletteActions((k, p) => translate('en', k, p)).find((a) => a.id === 'assistant');
      expect(row?.hint).toBe(shown || undefined);
    } finally {
      off();
    }
  });
});
