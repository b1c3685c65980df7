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

/** How many times a list as long as the projects' was indexed. */
const bigIndexings = () =>
  vi.mocked(indexEntries).mock.calls.filter(([entries]) => entries.length >= PROJECTS).length;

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
  expect(bigIndexings()).toBe(1);

  useStore.setState({
    workspaces: [...useStore.getState().workspaces, { id: 'late', name: 'latecomer', tabs: [] }],
  });
  expect(await openAndSearch('latecomer', 'latecomer')).toEqual(
    expect.arrayContaining([expect.stringContaining('latecomer')]),
  );
  expect(bigIndexings()).toBe(2);
});
