import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useWorkQueue } from '../coord/work_queue';
import { RecipeRunModal } from './recipe_run_modal';
import { RecipesSection, useRecipeDialog } from './recipes_section';

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  localStorage.clear();
  useWorkQueue.setState({ items: [], open: false });
  useStore.setState({ locale: 'en', tabs: [], recipes: [], servers: [], settings: { coordEnabled: true } });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  fake.uninstall();
  useRecipeDialog.setState({ view: null });
});

test('the section starts collapsed, stays open across a reload once opened, and a search can hide it', () => {
  const { unmount } = render(<RecipesSection search="" />);
  expect(screen.queryByText('Test-fixing trio')).toBeNull();
  fireEvent.click(screen.getByText('Recipes'));
  expect(screen.getByText('Test-fixing trio')).toBeTruthy();
  unmount();
  render(<RecipesSection search="" />);
  expect(screen.getByText('Test-fixing trio')).toBeTruthy();
  cleanup();
  const again = render(<RecipesSection search="no recipe like this" />);
  expect(again.container.textContent).toBe('');
});

test('fill, plan, run: a missing folder is named, the tabs open, and the first instruction waits in the lead line of the queue', async () => {
  render(
    <>
      <RecipesSection search="trio" />
      <RecipeRunModal />
    </>,
  );
  fireEvent.click(screen.getByText('Test-fixing trio'));
  fireEvent.click(screen.getByText('Show plan'));
  expect(screen.getByText('⚠ Pick a folder on this PC')).toBeTruthy();
  fireEvent.change(screen.getByPlaceholderText('e.g. ~/work/memo'), { target: { value: '/w/app' } });
  expect(screen.queryByText('⚠ Pick a folder on this PC')).toBeNull();
  fireEvent.click(screen.getByText('Show plan'));
  expect(screen.getByText(/Open tab: Helper 2 · This PC · \/w\/app · claude/)).toBeTruthy();
  await act(async () => {
    fireEvent.click(screen.getByText('Go ahead'));
  });
  await vi.waitFor(() => expect(screen.getByText(/Ready\. Carry on/)).toBeTruthy(), { timeout: 60_000 });
  const tabs = useStore.getState().tabs;
  expect(tabs.map((t) => t.title)).toEqual(['Lead', 'Helper 1', 'Helper 2']);
  expect(tabs[1].link).toEqual({ leadPaneId: tabs[0].activePaneId });
  const queued = useWorkQueue.getState().items;
  expect(queued.map((i) => [i.paneId, i.state])).toEqual([[tabs[0].activePaneId, 'wait']]);
  act(() => fireEvent.click(screen.getByText('Open the work queue')));
  expect(useWorkQueue.getState().open).toBe(true);
  expect(useRecipeDialog.getState().view).toBeNull();
});
