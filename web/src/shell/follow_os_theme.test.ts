import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { createMainStore } from '../app/main_store';
import { followOsTheme } from './follow_os_theme';

// The web view's "(prefers-color-scheme: dark)", which the program keeps in
// step with the desktop's preference; here the test turns it.
function fakeColorScheme(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: dark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  window.matchMedia = ((media: string) =>
    media === query.media
      ? query
      : { matches: false, addEventListener() {}, removeEventListener() {} }) as never;
  return {
    set(next: boolean) {
      query.matches = next;
      for (const fn of [...listeners]) fn({ matches: next } as MediaQueryListEvent);
    },
    listeners,
  };
}

let fake: FakeBackend;
const realMatchMedia = window.matchMedia;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  fake.uninstall();
  localStorage.clear();
  window.matchMedia = realMatchMedia;
});

describe('following the system', () => {
  test('shows the theme of the current scheme and switches when the desktop does', () => {
    const scheme = fakeColorScheme(false);
    const { store } = createMainStore();
    store.setState({ settings: { themeFollowOs: true, themeDark: 'nord' }, themeId: 'midnight' });
    const stop = followOsTheme(store);
    expect(store.getState().themeId).toBe('paper');
    scheme.set(true);
    expect(store.getState().themeId).toBe('nord');
    scheme.set(false);
    expect(store.getState().themeId).toBe('paper');
    // Only the shown theme follows; the record's own choice is not written.
    expect(store.getState().settings?.theme).toBeUndefined();
    stop();
    expect(scheme.listeners.size).toBe(0);
  });

  test('a new choice for the current scheme shows at once', () => {
    fakeColorScheme(true);
    const { store } = createMainStore();
    store.setState({ settings: { themeFollowOs: true }, themeId: 'paper' });
    const stop = followOsTheme(store);
    expect(store.getState().themeId).toBe('midnight');
    store.setState({ settings: { themeFollowOs: true, themeDark: 'dracula' } });
    expect(store.getState().themeId).toBe('dracula');
    stop();
  });

  test('turned off, a change of the desktop leaves the theme alone', () => {
    const scheme = fakeColorScheme(false);
    const { store } = createMainStore();
    store.setState({ settings: { themeFollowOs: true }, themeId: 'midnight' });
    const stop = followOsTheme(store);
    expect(store.getState().themeId).toBe('paper');
    store.setState({ settings: { themeFollowOs: false } });
    scheme.set(true);
    expect(store.getState().themeId).toBe('paper');
    expect(scheme.listeners.size).toBe(0);
    stop();
  });

  test('where the scheme cannot be asked, the desktop counts as dark', () => {
    window.matchMedia = undefined as never;
    const { store } = createMainStore();
    store.setState({ settings: { themeFollowOs: true, themeDark: 'gruvbox' }, themeId: 'paper' });
    const stop = followOsTheme(store);
    expect(store.getState().themeId).toBe('gruvbox');
    stop();
  });
});
