import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { builtinRecipes, translator } from '../recipes/recipe_library';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the recipe tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('risky'));
    fake.on('save_recipes', () => null);
    useStore.setState({
      recipes: [],
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { agentProc: 'claude', cwd: '/w' })], { title: 'lead' }),
        fixtureTab('tab-b', [fixturePane('pb')], { title: 'shell' }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('built-in recipes are listed first and cannot be deleted', async () => {
    const builtin = builtinRecipes(translator('en'))[0];
    const text = await runTool('list_recipes', {}, fakeCards(false).cards);
    expect(text.split('\n')[0]).toBe(
      `${builtin.id} "${builtin.name}" (built-in)${builtin.note ? ` · ${builtin.note}` : ''}`,
    );
    await expect(runTool('delete_recipe', { recipe: builtin.id }, fakeCards(true).cards)).rejects.toThrow(
      `"${builtin.name}" is built in and cannot be deleted`,
    );
  });

  test('saving names the tabs and the first instruction, and the saved recipe can be deleted', async () => {
    const yes = fakeCards(true);
    await expect(runTool('save_recipe', { name: ' ' }, yes.cards)).rejects.toThrow('name is required');
    const text = await runTool(
      'save_recipe',
      { name: 'Pair', tabs: ['lead'], prompt: 'build it' },
      yes.cards,
    );
    expect(text).toMatch(/^saved recipe \S+ "Pair": /);
    expect(yes.asked[0].items).toEqual(['🧩 Pair', 'lead · local · w', '→ build it']);
    expect(useStore.getState().recipes).toHaveLength(1);

    const no = fakeCards(false);
    await expect(runTool('delete_recipe', { recipe: 'pair' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].warn).toBe("This can't be undone");
    await expect(runTool('delete_recipe', { recipe: 'pair' }, yes.cards)).resolves.toBe(
      'deleted recipe "Pair"',
    );
    expect(useStore.getState().recipes).toEqual([]);
  });
});
