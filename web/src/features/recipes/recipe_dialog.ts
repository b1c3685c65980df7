// Which recipe the run dialog shows and at which stage.

import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import type { RecipeFill, RecipeRun, RecipeStep } from './recipe_run';

export interface RunView {
  recipeId: string;
  stage: 'fill' | 'plan' | 'run';
  fill: RecipeFill;
  steps: RecipeStep[];
  run: RecipeRun | null;
}

export const useRecipeDialog = createStore<{ view: RunView | null }>(() => ({ view: null }));

/** Opens the run dialog at its fill stage. */
export function openRecipeRun(recipeId: string, preset: Partial<RecipeFill> = {}): void {
  const ssh = useStore.getState().servers.filter((s) => s.kind !== 'local');
  const fill: RecipeFill = {
    place: 'recipe',
    folder: '',
    server: ssh.length === 1 ? ssh[0].id : '',
    serverFolder: '',
    topic: '',
    ...preset,
  };
  useRecipeDialog.setState({ view: { recipeId, stage: 'fill', fill, steps: [], run: null } });
}
