// The right-click menus of the sidebar's Recipes section: the head's and a
// recipe row's.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { copyRecipe, deleteRecipe, exportRecipes, importRecipes } from './recipe_actions';
import { allRecipes } from './recipe_library';
import { openRecipeRun } from './recipe_dialog';
import { openSaveRecipe } from './recipe_save';

export type RecipeMenu = { at: { x: number; y: number }; id?: string };

/** The list save has already shown its failure, and the list keeps the change for the next save. */
const shownOnFailure = (work: Promise<unknown>) => work.catch(() => undefined);

export function RecipeMenuView(props: { menu: RecipeMenu; close: () => void; openQueue: () => void }) {
  const t = useTranslate();
  const { menu, close } = props;
  const own = useStore((s) => s.recipes);
  if (!menu.id)
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        <Item close={close} label={t('recipe.saveCmd')} run={() => openSaveRecipe()} />
        <Item close={close} label={t('recipe.export')} run={() => void exportRecipes()} />
        <Item close={close} label={t('recipe.import')} run={() => void importRecipes()} />
        <Item close={close} label={t('queue.open')} run={props.openQueue} />
      </PopupMenu>
    );
  const recipe = allRecipes(own, t).find((r) => r.id === menu.id);
  if (!recipe) return null;
  return (
    <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
      <Item close={close} label={t('recipe.runShort')} run={() => openRecipeRun(recipe.id)} />
      <Item close={close} label={t('recipe.copy')} run={() => void shownOnFailure(copyRecipe(recipe.id))} />
      {!recipe.builtin && (
        <>
          <hr />
          <Item
            close={close}
            label={t('proj.deleteShort')}
            run={() => void shownOnFailure(deleteRecipe(recipe.id))}
          />
        </>
      )}
    </PopupMenu>
  );
}
