// The palette over ten thousand projects: its search index is the costly
// part of an opening, so it is built once per list of actions, not at
// every opening, and it still follows a list that changed.

import { fireEvent, render, waitFor } from '@testing-library/react';
import { beforeEach, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { usePaletteBackend } from '../../testing/palette_backend';
import { useListLayout } from '../../testing/list_layout';
import CommandPalette from './command_palette';
import { indexEntries } from './ranking';

vi.mock('./ranking', async (importOriginal) => {
  const ranking = await importOriginal<typeof import('./ranking')>();
  return { ...ranking, indexEntries: vi.fn(ranking.indexEntries) };
});

const PROJECTS = 10_000;
const project = (i: number) => ({ id: `w${i}`, name: `proj${String(i).padStart(5, '0')}`, tabs: [] });

usePaletteBackend(() => ({
  paletteOpen: true,
  workspaces: Array.from({ length: PROJECTS }, (_, i) => project(i)),
}));
useListLayout();
beforeEach(() => {
  vi.mocked(indexEntries).mockClear();
});

/** How many entries were indexed, over every call. */
const indexedEntries = () =>
  vi.mocked(indexEntries).mock.calls.reduce((n, [entries]) => n + entries.length, 0);
/** How many times the action list (two rows per project and a few more) was indexed. */
const listIndexings = () => Math.floor(indexedEntries() / (2 * PROJECTS));

const labels = () => [...document.querySelectorAll('.palette-label')].map((el) => el.textContent);

/** Opens the palette, types `query` and answers the labels it then shows. */
async function openAndSearch(query: string, wanted: string) {
  const shown = render(<CommandPalette />);
  fireEvent.change(document.querySelector<HTMLInputElement>('.palette-input')!, { target: { value: query } });
  await waitFor(() => expect(labels().some((l) => l?.includes(wanted))).toBe(true));
  const got = labels();
  shown.unmount();
  return got;
}

test('openings over an unchanged list index it once, and a changed list is searched as it is now', async () => {
  await openAndSearch('proj09999', 'proj09999');
  await openAndSearch('proj04321', 'proj04321');
  expect(listIndexings()).toBe(1);

  useStore.setState({
    workspaces: [...useStore.getState().workspaces, { id: 'late', name: 'latecomer', tabs: [] }],
  });
  expect(await openAndSearch('latecomer', 'latecomer')).toEqual(
    expect.arrayContaining([expect.stringContaining('latecomer')]),
  );
  expect(listIndexings()).toBe(2);
});

test('an opening nobody types into indexes its list a slice at a time, and its first search adds nothing', async () => {
  useStore.setState({
    workspaces: [...useStore.getState().workspaces, { id: 'w-new', name: 'fresh', tabs: [] }],
  });
  const shown = render(<CommandPalette />);
  await waitFor(() => expect(listIndexings()).toBe(1), { timeout: 60_000 });
  const slices = vi.mocked(indexEntries).mock.calls.map(([entries]) => entries.length);
  expect(Math.max(...slices)).toBeLessThanOrEqual(2_000);
  const before = indexedEntries();
  fireEvent.change(document.querySelector<HTMLInputElement>('.palette-input')!, {
    target: { value: 'fresh' },
  });
  await waitFor(() => expect(labels().some((l) => l?.includes('fresh'))).toBe(true));
  expect(indexedEntries() - before).toBeLessThan(PROJECTS);
  shown.unmount();
});
