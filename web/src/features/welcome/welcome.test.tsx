import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installWindowKeys } from '../../shell/window_input';
import { useStore } from '../../app/main_store';
import { surfaceOpen, useSurface, type Surface } from '../../store/surfaces';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { Welcome, welcomeHints } from './welcome';

const ALL_VIEWS: Surface[] = ['serverEditor', 'palette', 'settings', 'onboarding'];

/** Stands in for a view that shows its flag: it only says that it is in the page. */
function ViewStub({ name }: { name: Surface }) {
  useSurface(name);
  return null;
}

/** A key press as the window sees it, from a key cap such as "N" or "Ctrl+K". */
function press(cap: string): KeyboardEvent {
  const parts = cap.split('+');
  const key = cap === 'Escape' ? cap : (parts.pop() as string).toLowerCase();
  const event = new KeyboardEvent('keydown', {
    key,
    ctrlKey: parts.includes('Ctrl'),
    altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'),
    bubbles: true,
    cancelable: true,
  });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
}

const tabCount = () => useStore.getState().tabs.length;
const emptyWindow = () => useStore.setState({ tabs: [], activeTabId: null });
const openViews = () => ALL_VIEWS.filter((v) => surfaceOpen(useStore.getState(), v));

let fake: FakeBackend;
let removeKeys: () => void;
beforeEach(() => {
  fake = installFakeBackend();
  removeKeys = installWindowKeys(useStore);
  // A fresh installation: the first-run wizard's flag is up.
  useStore.setState({ settings: {}, onboardOpen: true });
});
afterEach(() => {
  removeKeys();
  fake.uninstall();
  emptyWindow();
  useStore.setState({ editing: null, passwordPrompt: null, paletteOpen: false, settingsOpen: false });
  localStorage.clear();
});

describe('welcome hints', () => {
  test.each([
    ['no view is in the page yet', [] as Surface[]],
    [
      'the server editor, palette and settings are in the page',
      ['serverEditor', 'palette', 'settings'] as Surface[],
    ],
  ])('with %s, every shown hint leads somewhere and S opens a shell after it', (_, views) => {
    const view = render(
      <>
        {views.map((name) => (
          <ViewStub key={name} name={name} />
        ))}
        <Welcome />
      </>,
    );
    const caps = [...view.container.querySelectorAll('.kc kbd')].map((k) => k.textContent ?? '');
    expect(caps).toContain('S');
    expect(caps.length).toBe(1 + views.length);
    for (const cap of caps) {
      emptyWindow();
      press(cap);
      const ledSomewhere = tabCount() === 1 || openViews().length === 1;
      expect(ledSomewhere, `hint ${cap}`).toBe(true);
      press('Escape');
      expect(openViews(), `after ${cap} and Escape`).toEqual([]);
      emptyWindow();
      press('S');
      expect(tabCount(), `S after ${cap}`).toBe(1);
    }
    view.unmount();
  });

  test.each([['N'], ['Ctrl+K'], ['Ctrl+Shift+P'], ['Ctrl+,']])(
    '%s opens nothing while its view is not in the page, and S still opens a shell',
    (cap) => {
      press(cap);
      const s = useStore.getState();
      expect([s.editing, s.paletteOpen, s.settingsOpen]).toEqual([null, false, false]);
      press('S');
      expect(tabCount()).toBe(1);
    },
  );

  test.each<[string, () => void]>([
    ['the server editor', () => useStore.getState().openEditor(null)],
    ['the password prompt', () => useStore.getState().openPasswordPrompt({ id: 's1', name: 'a', host: 'h' })],
    ['the palette', () => useStore.getState().togglePalette(true)],
    ['the settings panel', () => useStore.getState().toggleSettings(true)],
  ])('Escape ends %s, shown or not', (_, open) => {
    const view = render(
      <>
        {ALL_VIEWS.map((name) => (
          <ViewStub key={name} name={name} />
        ))}
      </>,
    );
    for (const shown of [true, false]) {
      if (!shown) view.unmount();
      open();
      expect(press('Escape').defaultPrevented).toBe(true);
      const s = useStore.getState();
      expect([s.editing, s.passwordPrompt, s.paletteOpen, s.settingsOpen]).toEqual([
        null,
        null,
        false,
        false,
      ]);
    }
    // The wizard's flag is not a mode Escape ends: closing it would mark it seen.
    expect(useStore.getState().onboardOpen).toBe(true);
  });

  test('a flag whose view is not in the page does not hold up S; an open view does', () => {
    useStore.getState().toggleSettings(true);
    press('S');
    expect(tabCount()).toBe(1);
    emptyWindow();
    const view = render(<ViewStub name="settings" />);
    press('S');
    expect(tabCount()).toBe(0);
    view.unmount();
  });

  test.each<[string, Record<string, unknown>, string[]]>([
    ['defaults', {}, ['N', 'S', 'Ctrl+K', 'Ctrl+,']],
    [
      'a user binding replaces the default label',
      { keybinds: { togglePalette: 'ctrl+shift+o' } },
      ['N', 'S', 'Ctrl+Shift+O', 'Ctrl+,'],
    ],
    ['an unbound action has no hint', { keybinds: { openSettings: '' } }, ['N', 'S', 'Ctrl+K']],
  ])('keys of the hints: %s', (_, settings, caps) => {
    const all: Surface[] = ['serverEditor', 'palette', 'settings'];
    expect(welcomeHints(settings, all).map((h) => h.cap)).toEqual(caps);
  });
});
