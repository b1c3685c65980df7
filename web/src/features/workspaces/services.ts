// What the palette and the status bar use of saved projects, recipes and
// snippets, in one place.

import { useStore } from '../../store/main_access';
import { copyRecipe, deleteRecipe, exportRecipes, importRecipes } from '../recipes/recipe_actions';
import { builtinRecipes } from '../recipes/recipe_library';
import { openSaveRecipe } from '../recipes/recipe_save';
import { openQueuePanel } from '../coord/work_queue';
import { expandSnippet, runSnippetInPane, sendSnippet, snippetsForPane } from '../snippets/snippet_run';
import { startAutomations as startSchedule } from '../snippets/automations';
import {
  closeProjectConfirmed,
  deleteProjectConfirmed,
  exportProjects,
  importProjects,
} from './project_actions';
import { openSaveProject, useProjectDialogs } from './project_dialogs';

export {
  builtinRecipes,
  copyRecipe,
  deleteRecipe,
  expandSnippet,
  exportProjects,
  exportRecipes,
  importProjects,
  importRecipes,
  openQueuePanel,
  openSaveProject,
  openSaveRecipe,
  runSnippetInPane,
  sendSnippet,
  snippetsForPane,
};

export const closeProject = (id: string) => closeProjectConfirmed(id);
export const deleteProject = (id: string) => deleteProjectConfirmed(id);
export const openProject = (id: string) => useStore.getState().openProject(id);
/** The save dialog for every open tab. */
export const openProjectSave = () => openSaveProject();
export const startAutomations = () => startSchedule(useStore);
/** The edit dialog of one saved project. */
export const editProject = (id: string) => useProjectDialogs.setState({ edit: id });
