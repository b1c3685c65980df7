import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Recipe } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { openSaveRecipe, RecipeSaveModal, useRecipeSave } from './recipe_save';
import { RecipesSection } from './recipes_section';

let fake: FakeBackend;
let saved: Recipe[][];
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  saved = [];
  fake.on('save_recipes', ({ recipes }) => {
    saved.push(recipes);
    return null;
  });
  localStorage.clear();
  useStore.setState({ locale: 'en', tabs: [], recipes: [], servers: [], settings: {}, activeTabId: null });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  fake.uninstall();
  useRecipeSave.setState({ save: null });
});

const tab = (id: string, extra: Partial<Tab> = {}, pane: Partial<Pane> = {}): Tab => ({
  id,
  title: id,
  activePaneId: `p-${id}`,
  layout: { type: 'pane', pane: { id: `p-${id}`, kind: 'local', title: id, status: 'connected', ...pane } },
  ...extra,
});

const own: Recipe = {
  id: 'r-own',
  name: 'Pair work',
  note: '',
  prompt: '',
  at: 1,
  tabs: [{ key: 'a', name: 'A', place: 'local', agent: 'claude' }],
};

describe('the save-as-recipe dialog', () => {
  test("with no tab it warns; else the active tab's link group is ticked, every tab without an active one", () => {
    openSaveRecipe();
    expect(useStore.getState().toastMsg).toBe('No tabs to save');
    expect(useRecipeSave.getState().save).toBeNull();
    const tabs = [tab('lead'), tab('other'), tab('helper', { link: { leadPaneId: 'p-lead' } })];
    useStore.setState({ tabs, activeTabId: 'helper' });
    openSaveRecipe('Team');
    expect(useRecipeSave.getState().save).toEqual({ tabIds: ['lead', 'helper'], name: 'Team' });
    useStore.setState({ activeTabId: null });
    openSaveRecipe();
    expect(useRecipeSave.getState().save?.tabIds).toEqual(['lead', 'other', 'helper']);
  });

  test.each([
    ['pair  WORK', 'Replaces the recipe of the same name.'],
    ['test-fixing trio', "Same name as a built-in recipe — it is saved with ' (2)'."],
  ])('the name %j shows %j', (name, hint) => {
    useStore.setState({ tabs: [tab('a')], recipes: [own] });
    render(<RecipeSaveModal />);
    act(() => openSaveRecipe());
    fireEvent.change(screen.getByPlaceholderText('e.g. Frontend + review'), { target: { value: name } });
    expect(screen.getByText(hint)).toBeTruthy();
  });

  test('rows show where each tab runs and its agent; Save stores the ticked tabs and the first instruction', async () => {
    useStore.setState({
      tabs: [
        tab('Writer', {}, { agentProc: 'claude', launchStartup: 'claude' }),
        tab('Box', { link: { leadPaneId: 'p-Writer' } }, { kind: 'ssh', serverId: 's1' }),
        tab('Spare'),
      ],
    });
    render(<RecipeSaveModal />);
    act(() => useRecipeSave.setState({ save: { tabIds: ['Writer'] } }));
    expect(screen.getByText('This PC · claude')).toBeTruthy();
    expect(screen.getByText('server').parentElement?.textContent).toBe('↳ Box server');
    fireEvent.change(screen.getByPlaceholderText('e.g. Frontend + review'), { target: { value: 'Duo' } });
    fireEvent.click(screen.getByText('server').parentElement!.querySelector('input')!);
    fireEvent.change(screen.getByPlaceholderText(/Sent to the lead/), { target: { value: ' go: {topic} ' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
    });
    expect(saved).toHaveLength(1);
    expect(saved[0][0]).toMatchObject({ name: 'Duo', prompt: 'go: {topic}' });
    expect((saved[0][0].tabs as { name: string }[]).map((x) => x.name)).toEqual(['Writer', 'Box']);
    expect(useStore.getState().toastMsg).toBe("Saved recipe 'Duo' (2 tabs)");
    expect(useRecipeSave.getState().save).toBeNull();
  });

  test('Save waits for a name and a ticked tab; a failed save keeps the dialog open', async () => {
    fake.on('save_recipes', () => {
      throw 'write: disk full';
    });
    useStore.setState({ tabs: [tab('a')] });
    render(<RecipeSaveModal />);
    act(() => openSaveRecipe());
    const button = screen.getByText('Save') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('e.g. Frontend + review'), { target: { value: 'X' } });
    expect(button.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(button);
    });
    expect(useStore.getState().toastMsg).toBe('write: disk full');
    expect(useRecipeSave.getState().save).not.toBeNull();
    expect(button.disabled).toBe(false);
  });
});

describe('the section menus', () => {
  const items = () => screen.getAllByRole('menuitem').map((b) => b.textContent);

  test.each([
    ['a built-in recipe', 'Test-fixing trio', ['Run…', 'Make a copy']],
    ['an own recipe', 'Pair work', ['Run…', 'Make a copy', 'Delete']],
  ])('the row menu of %s', (_, name, expected) => {
    useStore.setState({ recipes: [own] });
    localStorage.setItem('corvella.recipesCollapsed', '0');
    render(<RecipesSection search="" />);
    fireEvent.contextMenu(screen.getByText(name));
    expect(items()).toEqual(expected);
  });

  test('the head menu, and "Make a copy" of a built-in stores an own copy', async () => {
    localStorage.setItem('corvella.recipesCollapsed', '0');
    render(<RecipesSection search="" />);
    fireEvent.contextMenu(screen.getByText('Recipes'));
    expect(items()).toEqual([
      'Save the tab setup as a recipe…',
      'Export recipes…',
      'Import recipes…',
      'Open the work queue',
    ]);
    fireEvent.mouseDown(document.body);
    fireEvent.contextMenu(screen.getByText('Test-fixing trio'));
    await act(async () => {
      fireEvent.click(screen.getByText('Make a copy'));
    });
    expect(saved).toHaveLength(1);
    expect(saved[0][0].name).not.toBe('Test-fixing trio');
    expect(saved[0][0].builtin).toBeUndefined();
  });
});
