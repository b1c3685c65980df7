// The palette rows that open the project and recipe dialogs, offered while the
// sidebar that holds those dialogs is in the window.

import { registerPaletteOpener } from '../palette/actions';
import { openRecipeRun } from '../recipes/recipe_dialog';
import { openSaveRecipe } from '../recipes/recipe_save';
import { editProject } from './services';

export function registerDialogPaletteRows(): () => void {
  const stops = [
    registerPaletteOpener('recipe-run-', (_state, recipeId) => openRecipeRun(recipeId)),
    registerPaletteOpener('recipe-save', () => openSaveRecipe()),
    registerPaletteOpener('proj-edit-', (_state, projectId) => editProject(projectId)),
  ];
  return () => stops.forEach((stop) => stop());
}
