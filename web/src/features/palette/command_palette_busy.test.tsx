// The palette on a machine too busy to render the deferred query before the
// next key: the list still shows an earlier query when Enter comes.

import { fireEvent, render } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { usePaletteBackend } from '../../testing/palette_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import CommandPalette from './command_palette';

// The deferred value never catches up: it stays what it was at the first render.
vi.mock('react', async (importOriginal) => {
  const react = await importOriginal<typeof import('react')>();
  return { ...react, useDeferredValue: <T,>(value: T) => react.useRef(value).current };
});

usePaletteBackend(() => ({
  tabs: [fixtureTab('t1', [fixturePane('p1', { title: '', sessionId: 's1' })], { title: 'web' })],
  activeTabId: 't1',
  paletteOpen: true,
}));

test('Enter runs the top row of what was typed, not of the list still shown', () => {
  render(<CommandPalette />);
  const field = document.querySelector<HTMLInputElement>('.palette-input')!;
  fireEvent.change(field, { target: { value: 'split right' } });
  expect(document.querySelector('.palette-item')).toBeNull();
  fireEvent.keyDown(field, { key: 'Enter' });
  const s = useStore.getState();
  expect(s.paletteOpen).toBe(false);
  expect(s.tabs[0].layout.type).toBe('split');
});
