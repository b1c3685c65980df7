import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useRecipeDialog } from '../recipes/recipe_dialog';
import { builtinRecipes, translator } from '../recipes/recipe_library';
import type { PlanStep } from './assistant_model';
import type { PlanAnswer } from './assistant_store';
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

  test('a recipe with every blank given runs on a plan card in the chat, marking its steps', async () => {
    const solo = { id: 'r-solo', name: 'Solo', at: 1, note: '', prompt: 'work on {topic}' };
    useStore.setState({
      recipes: [{ ...solo, tabs: [{ key: 'a', name: 'one', place: 'local', agent: 'claude' }] }] as never,
    });
    const plans: { title: string; steps: PlanStep[] }[] = [];
    let answer: PlanAnswer = 'cancel';
    const card = fakeCards(true, { reqId: 'plan-1', title: '', status: 'running', steps: [] });
    card.cards.proposePlan = async (_chat, title, steps) => {
      plans.push({ title, steps });
      return answer;
    };
    await expect(runTool('run_recipe', { continue: 'retry' }, card.cards)).rejects.toThrow(
      'there is no stopped recipe run to continue',
    );
    const args = { recipe: 'solo', folder: '/w', topic: 'the parser' };
    const before = useStore.getState().tabs.length;
    await expect(runTool('run_recipe', args, card.cards)).resolves.toBe('cancelled');
    expect(plans[0].title).toBe("Run recipe 'Solo'");
    expect(plans[0].steps.every((s) => s.tool === 'recipe' && s.state === 'wait')).toBe(true);
    expect(useStore.getState().tabs).toHaveLength(before);
    answer = 'approve';
    const text = await runTool('run_recipe', args, card.cards);
    expect(text).toMatch(/^recipe "Solo" is set up\. Tabs: \S+ "one"\. The first instruction is queued/);
    expect(useStore.getState().tabs).toHaveLength(before + 1);
    expect(card.marks.filter(([, state]) => state === 'ok').map(([id]) => id)).toEqual(
      plans[1].steps.map((s) => s.id),
    );
  });

  test('a recipe with a blank missing opens its window and answers once the person closes it', async () => {
    const solo = { id: 'r-solo', name: 'Solo', at: 1, note: '', prompt: '' };
    useStore.setState({
      recipes: [{ ...solo, tabs: [{ key: 'a', name: 'one', place: 'local', agent: '' }] }] as never,
    });
    const card = fakeCards(true);
    const answer = runTool('run_recipe', { recipe: 'r-solo', topic: 'x' }, card.cards);
    await vi.waitFor(() => expect(useRecipeDialog.getState().view).not.toBeNull());
    expect(useRecipeDialog.getState().view).toMatchObject({
      recipeId: 'r-solo',
      stage: 'fill',
      fill: { topic: 'x' },
    });
    useRecipeDialog.setState({ view: null });
    await expect(answer).resolves.toBe('cancelled');
    expect(card.asked).toEqual([]);
  });
});
