// The assistant's tools for team recipes: listing them, saving open tabs as
// one and deleting the person's own, through the recipe feature's actions.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { deleteRecipe, saveRecipeFromTabs } from '../recipes/recipe_actions';
import {
  allRecipes,
  foldRecipeName,
  recipeSummary,
  translator,
  type RecipeRecord,
} from '../recipes/recipe_library';
import { tabLabels } from './tool_handlers_tabs';
import { namedTabs, quoted, trimmed, type Handler } from './tool_handler_kit';
import { resolveNamed } from './tool_resolve';

const t = (key: string) => translate(useStore.getState().locale, key);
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
