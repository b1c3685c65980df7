// The assistant's tools for team recipes: listing them, running one on a
// plan card in the chat (or in the recipe window when blanks are missing),
// saving open tabs as one and deleting the person's own, through the recipe
// feature's actions.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { deleteRecipe, pageRecipeDeps, saveRecipeFromTabs } from '../recipes/recipe_actions';
import { openRecipeRun, useRecipeDialog } from '../recipes/recipe_dialog';
import {
  allRecipes,
  foldRecipeName,
  recipeSummary,
  translator,
  type RecipeRecord,
} from '../recipes/recipe_library';
import {
  checkRecipeFill,
  continueRecipeRun,
  currentRecipeRun,
  newRecipeRun,
  planRecipe,
  recipeRunReport,
  runRecipeSteps,
  type RecipeFill,
  type RecipeRun,
} from '../recipes/recipe_run';
import type { PlanStep } from './assistant_model';
import { tabLabels } from './tool_handlers_tabs';
import { chatCard, namedTabs, quoted, trimmed, type ChatCards, type Handler } from './tool_handler_kit';
import { resolveNamed } from './tool_resolve';

const t = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);
const PLACES: readonly RecipeFill['place'][] = ['recipe', 'local', 'server'];
const report = (run: RecipeRun) => recipeRunReport(run, useStore.getState().tabs);

// With blanks missing the recipe window takes over; its run, if the person
// starts one, is the answer once the window closes.
function runInWindow(recipeId: string, fill: RecipeFill): Promise<string> {
  openRecipeRun(recipeId, fill);
  return new Promise((resolve) => {
    let run: RecipeRun | null = null;
    const stop = useRecipeDialog.subscribe((s) => {
      if (s.view) {
        run = s.view.run ?? run;
        return;
      }
      stop();
      resolve(run ? report(run) : 'cancelled');
    });
  });
}

async function runOnCard(
  cards: ChatCards | undefined,
  chatId: string,
  recipe: RecipeRecord,
  fill: RecipeFill,
): Promise<string> {
  const proposePlan = chatCard(cards, 'proposePlan');
  const deps = pageRecipeDeps();
  const steps = planRecipe(recipe, fill, deps);
  const shown = steps.map((s): PlanStep => ({
    id: s.id,
    label: s.label,
    tool: 'recipe',
    risky: false,
    state: 'wait',
  }));
  const answer = await proposePlan(chatId, t('recipe.planTitle', { name: recipe.name }), shown);
  if (answer === 'edit')
    return 'the person wants to change something — ask what (folder, server, topic, where), then call run_recipe again';
  if (answer !== 'approve') return 'cancelled';
  const plan = cards?.runningPlan(chatId);
  const run = newRecipeRun(recipe, steps, (id, state, error) => {
    if (plan) cards?.markStep(plan.reqId, id, state, error);
  });
  await runRecipeSteps(run, 0, deps);
  return report(run);
}
const recipes = () => allRecipes(useStore.getState().recipes, translator(useStore.getState().locale));

function recipeLines(r: RecipeRecord): string[] {
  const lines = [`${r.id} ${quoted(r.name)}${r.builtin ? ' (built-in)' : ''}${r.note ? ` · ${r.note}` : ''}`];
  for (const tab of r.tabs)
    lines.push(
      `  ${tab.key}. ${quoted(tab.name)} · ${tab.place === 'server' ? 'server' : 'this PC'} · ${tab.agent || 'shell'}` +
        (tab.startup ? ` · runs: ${tab.startup}` : '') +
        (tab.role ? ` · role: ${tab.role}` : '') +
        (tab.lead ? ` · helper of ${tab.lead}` : ''),
    );
  if (r.talk)
    lines.push(
      `  peer talk ${r.talk.a} ⇄ ${r.talk.b} · ${r.talk.style} · up to ${r.talk.maxMsgs} messages · topic: ${r.talk.topic}`,
    );
  if (r.prompt) lines.push(`  first instruction: ${r.prompt.slice(0, 300)}`);
  return lines;
}

export const RECIPE_HANDLERS: Readonly<Record<string, Handler>> = {
  run_recipe: (args, chatId, cards) => {
    const how = args.continue === 'retry' || args.continue === 'skip' ? args.continue : null;
    if (how) {
      if (!currentRecipeRun()?.steps.some((s) => s.state === 'fail'))
        throw new Error('there is no stopped recipe run to continue');
      return {
        run: async () => {
          await continueRecipeRun(how, pageRecipeDeps());
          const run = currentRecipeRun();
          return run ? report(run) : 'there is no stopped recipe run to continue';
        },
      };
    }
    const recipe = resolveNamed('recipe', recipes(), args.recipe);
    const ssh = useStore.getState().servers.filter((x) => x.kind !== 'local');
    const server = trimmed(args.server) ? resolveNamed('server', ssh, args.server) : null;
    const fill: RecipeFill = {
      place: PLACES.find((p) => p === args.place) ?? 'recipe',
      folder: trimmed(args.folder),
      server: server?.id ?? '',
      serverFolder: trimmed(args.serverFolder),
      topic: trimmed(args.topic),
    };
    const missing = checkRecipeFill(
      recipe,
      fill,
      ssh.map((x) => x.id),
    );
    if (missing.length === 0) chatCard(cards, 'proposePlan');
    return {
      run: () => (missing.length > 0 ? runInWindow(recipe.id, fill) : runOnCard(cards, chatId, recipe, fill)),
    };
  },
  list_recipes: () => ({
    run: async () => {
      const all = recipes();
      const ordered = [...all.filter((r) => r.builtin), ...all.filter((r) => !r.builtin)];
      return ordered.flatMap(recipeLines).join('\n');
    },
  }),
  save_recipe: (args) => {
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    const tabs = namedTabs(args.tabs);
    const prompt = trimmed(args.prompt);
    const replaces = recipes().some((r) => !r.builtin && foldRecipeName(r.name) === foldRecipeName(name));
    return {
      card: {
        items: [`🧩 ${name}`, ...tabLabels(tabs), ...(prompt ? [`→ ${prompt.slice(0, 200)}`] : [])],
        warn: replaces ? t('recipe.replaceHint') : undefined,
      },
      run: async () => {
        const saved = await saveRecipeFromTabs(
          name,
          tabs.map((x) => x.id),
          { note: trimmed(args.note), prompt },
        );
        if (!saved) throw new Error('could not save');
        const summary = recipeSummary(saved, translator(useStore.getState().locale));
        return `${replaces ? 'replaced' : 'saved'} recipe ${saved.id} ${quoted(saved.name)}: ${summary}`;
      },
    };
  },
  delete_recipe: (args) => {
    const recipe = resolveNamed('recipe', recipes(), args.recipe);
    if (recipe.builtin) throw new Error(`${quoted(recipe.name)} is built in and cannot be deleted`);
    return {
      card: { items: [`🧩 ${recipe.name}`], warn: t('assistant.warn.undo') },
      run: async () => {
        // The chat's card was the confirmation.
        await deleteRecipe(recipe.id, useStore, async () => true);
        return `deleted recipe ${quoted(recipe.name)}`;
      },
    };
  },
};
