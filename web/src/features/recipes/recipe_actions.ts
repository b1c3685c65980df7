// The user's actions on recipes (save from open tabs, copy, delete, export,
// import), and the page's side of a run's steps (the link between a lead
// tab and a helper tab is the coordination feature's).

import type { Recipe } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { Pane } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { queuePromptFirst } from '../coord/work_queue';
import { linkTabs } from '../coord/tab_links';
import {
  exportListFile,
  importListFile,
  pageFileDeps,
  utcDay,
  type FileFlowDeps,
} from '../workspaces/list_files';
import {
  allRecipes,
  builtinRecipes,
  copyOf,
  mergeRecipes,
  parseRecipeFile,
  recipeCommands,
  recipeFromTabs,
  foldRecipeName,
  withoutMarker,
  type RecipeRecord,
} from './recipe_library';
import type { RecipeDeps } from './recipe_run';
import { startTalk } from '../relay/talk_store';

type Store = typeof useStore;
const tr = (store: Store) => (key: string, params?: Record<string, string | number>) =>
  translate(store.getState().locale, key, params);
const own = (store: Store) => store.getState().recipes as unknown as RecipeRecord[];
const persist = (store: Store, list: RecipeRecord[]) =>
  store.getState().persistList('recipes', list.map(withoutMarker) as unknown as Recipe[]);
const builtinNames = (store: Store) => builtinRecipes(tr(store)).map((r) => r.name);

function fileDeps(store: Store, deps: Partial<FileFlowDeps>): FileFlowDeps {
  return { ...pageFileDeps, toast: (text, ms, v) => store.getState().showToast(text, ms, v), ...deps };
}

/** Saves the chosen open tabs as a recipe; answers the stored entry, or null when nothing was saved. */
export async function saveRecipeFromTabs(
  name: string,
  tabIds: readonly string[],
  options: { note: string; prompt: string },
  store: Store = useStore,
): Promise<RecipeRecord | null> {
  const s = store.getState();
  const chosen = s.tabs.filter((t) => tabIds.includes(t.id));
  const serverStartup = (pane: Pane) => {
    const server = s.servers.find((x) => x.id === pane.serverId);
    return typeof server?.startup === 'string' ? server.startup : '';
  };
  const recipe = recipeFromTabs(name, chosen, { ...options, serverStartup });
  if (!recipe) return null;
  const merged = mergeRecipes(own(store), [recipe], builtinNames(store));
  await persist(store, merged);
  const names = [foldRecipeName(recipe.name), foldRecipeName(`${recipe.name} (2)`)];
  return merged.find((r) => names.includes(foldRecipeName(r.name))) ?? null;
}

export async function copyRecipe(id: string, store: Store = useStore): Promise<RecipeRecord | null> {
  const all = allRecipes(store.getState().recipes, tr(store));
  const source = all.find((r) => r.id === id);
  if (!source) return null;
  const copy = copyOf(source, all);
  await persist(store, [...own(store), copy]);
  return copy;
}

export async function deleteRecipe(id: string, store: Store = useStore, ask = askConfirm): Promise<boolean> {
  const recipe = own(store).find((r) => r.id === id);
  if (!recipe) return false;
  const t = tr(store);
  if (!(await ask(t('recipe.confirmDelete', { name: recipe.name })))) return false;
  await persist(
    store,
    own(store).filter((r) => r.id !== id),
  );
  store.getState().showToast(t('recipe.deleted', { name: recipe.name }), 4000, 'success');
  return true;
}

export async function exportRecipes(
  store: Store = useStore,
  deps: Partial<FileFlowDeps> = {},
): Promise<void> {
  const list = own(store).map(withoutMarker);
  const flow = fileDeps(store, deps);
  const t = tr(store);
  if (!list.length) {
    flow.toast(t('recipe.exportNone'), 5000, 'warn');
    return;
  }
  await exportListFile(flow, {
    name: `corvella-recipes-${utcDay()}.json`,
    title: t('recipe.title'),
    content: { format: 'corvella-recipes', version: 1, recipes: list },
    done: t('recipe.exported', { n: list.length }),
  });
}

export function importRecipes(store: Store = useStore, deps: Partial<FileFlowDeps> = {}): Promise<number> {
  const t = tr(store);
  return importListFile(fileDeps(store, deps), {
    parse: (content) => {
      const parsed = parseRecipeFile(content);
      return 'error' in parsed ? { error: t(`recipe.importErr.${parsed.error}`) } : { items: parsed.recipes };
    },
    commands: recipeCommands,
    question: (items) => t('recipe.importCommands', { n: items.length }),
    merge: (items) => persist(store, mergeRecipes(own(store), items, builtinNames(store))),
    done: (items) => t('recipe.imported', { n: items.length }),
  });
}

/** The page's side of a run's steps. */
export function pageRecipeDeps(store: Store = useStore): RecipeDeps {
  const s = () => store.getState();
  return {
    t: tr(store),
    settings: () => s().settings,
    servers: () => s().servers,
    tabs: () => s().tabs,
    updateSettings: (patch) => s().updateSettings(patch),
    openLocalTab: (title, options) => s().openLocalTab(title, options),
    openSshTab: (server, password, options) => s().openSshTab(server, password, options),
    renameTab: (tabId, title) => s().renameTab(tabId, title),
    setActive: (tabId) => s().setActive(tabId),
    linkTabs: (lead, helper) => linkTabs(lead, helper, store),
    startTalk: async (talk) => {
      const refusal = startTalk({ aTab: talk.a, bTab: talk.b, talkOnly: false, ...talk });
      if (refusal) throw new Error(tr(store)(refusal));
    },
    agentUp: (pane) => pane.status === 'connected' && pane.agentLive === true,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
    queuePrompt: async (paneId, text) => void queuePromptFirst(paneId, text),
  };
}
