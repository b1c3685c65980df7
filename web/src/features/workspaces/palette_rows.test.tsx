import { fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { usePaletteBackend } from '../../testing/palette_backend';
import { PaletteHost } from '../palette/palette_host';
import { useRecipeDialog } from '../recipes/recipe_dialog';
import { useRecipeSave } from '../recipes/recipe_save';
import { Sidebar } from '../servers/sidebar';
import { useProjectDialogs } from './project_dialogs';

// The palette's chunk loads lazily; a busy machine may take a while.
const SLOW = { timeout: 60_000 };

usePaletteBackend(() => ({
  workspaces: [{ id: 'w-1', name: 'Notes app', tabs: [{}, {}] }],
  recipes: [
    {
      id: 'r-1',
      name: 'Nightly deploy',
      at: 1,
      note: 'ship it',
      prompt: '',
      tabs: [{ key: 'a', name: 'main', place: 'folder', agent: 'claude' }],
    },
  ],
}));
afterEach(() => {
  useRecipeDialog.setState({ view: null });
  useRecipeSave.setState({ save: null });
  useProjectDialogs.setState({ save: null, edit: null });
});

describe('the palette with the sidebar in the window', () => {
  const field = () => document.querySelector<HTMLInputElement>('.palette-input')!;
  const labels = () =>
    [...document.querySelectorAll('.palette-item .palette-label')].map((e) => e.textContent);
  const choose = async (query: string, label: string) => {
    useStore.setState({ paletteOpen: true });
    await waitFor(() => expect(field()).not.toBeNull(), SLOW);
    fireEvent.change(field(), { target: { value: query } });
    await waitFor(() => expect(labels()).toContain(label), SLOW);
    const row = [...document.querySelectorAll('.palette-item')].find(
      (e) => e.querySelector('.palette-label')?.textContent === label,
    );
    fireEvent.click(row!);
  };

  test('lists the project and recipe rows by name', async () => {
    render(
      <>
        <Sidebar />
        <PaletteHost />
      </>,
    );
    useStore.setState({ paletteOpen: true });
    await waitFor(() => expect(field()).not.toBeNull(), SLOW);
    for (const [query, label] of [
      ['Notes app', 'Open project: Notes app'],
      ['Notes app', 'Rename / edit note of project: Notes app'],
      ['Notes app', 'Delete project: Notes app'],
      ['Nightly deploy', 'Run recipe: Nightly deploy'],
      ['Nightly deploy', 'Delete recipe: Nightly deploy'],
      ['recipe', 'Save the tab setup as a recipe…'],
    ]) {
      fireEvent.change(field(), { target: { value: query } });
      await waitFor(() => expect(labels(), query).toContain(label), SLOW);
    }
  });

  test.each([
    ['Nightly deploy', 'Run recipe: Nightly deploy', () => useRecipeDialog.getState().view?.recipeId, 'r-1'],
    ['Notes app', 'Rename / edit note of project: Notes app', () => useProjectDialogs.getState().edit, 'w-1'],
    // With no tab open the save says there is nothing to save instead of opening.
    ['tab setup', 'Save the tab setup as a recipe…', () => useStore.getState().toastMsg, 'No tabs to save'],
  ])('choosing %j / %j opens its dialog', async (query, label, opened, expected) => {
    render(
      <>
        <Sidebar />
        <PaletteHost />
      </>,
    );
    await choose(query, label);
    await waitFor(() => expect(opened()).toBe(expected), SLOW);
  });
});
