import { afterEach, beforeEach, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { mountSurface } from '../../store/surfaces';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { endTypeAhead, takeTypeAhead } from '../palette/type_ahead';
import { onFeatureAwaited, registerKeyAction, runAction } from './actions';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  useStore.setState({ settings: {} as never, tabs: [], paletteOpen: false, settingsOpen: false });
});
afterEach(() => {
  endTypeAhead();
  fake.uninstall();
});

// A key pressed before its feature is in the page (the page's later layers
// load after the first frame) is done once the feature arrives.
test.each([
  ['togglePalette', () => mountSurface('palette'), () => useStore.getState().paletteOpen],
  ['openSettings', () => mountSurface('settings'), () => useStore.getState().settingsOpen],
  [
    'assistant',
    () => registerKeyAction('assistant', () => useStore.setState({ paletteOpen: true })),
    () => useStore.getState().paletteOpen,
  ],
])('%s pressed before its feature is in the page is done when it comes', async (action, arrive, done) => {
  let asked = 0;
  const stopAsking = onFeatureAwaited(() => asked++);
  runAction(action, useStore);
  await settle();
  expect(done()).toBe(false);
  expect(asked).toBeGreaterThan(0);
  const leave = arrive();
  await settle();
  expect(done()).toBe(true);
  leave();
  stopAsking();
});

test('only the latest waiting key is done', async () => {
  runAction('openSettings', useStore);
  runAction('togglePalette', useStore);
  const leaveSettings = mountSurface('settings');
  const leavePalette = mountSurface('palette');
  await settle();
  expect(useStore.getState().settingsOpen).toBe(false);
  expect(useStore.getState().paletteOpen).toBe(true);
  leaveSettings();
  leavePalette();
});

// Letters typed right after the palette's key belong to its query while the
// later layers bring it; a page that brings nothing keeps its keys.
test.each([
  ['the later layers are coming', true, ['split', true]],
  ['nothing will bring the palette', false, ['', false]],
])('a palette key before the palette, when %s', (_, coming, expected) => {
  const stopAsking = coming ? onFeatureAwaited(() => {}) : () => {};
  runAction('togglePalette', useStore);
  const held = [...'split'].map((key) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  expect([takeTypeAhead(), held.every(Boolean)]).toEqual(expected);
  stopAsking();
});
