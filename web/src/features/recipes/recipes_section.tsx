// The Recipes section of the sidebar; the dialog that runs a recipe is in
// recipe_run_modal.tsx.

import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { SHELL_KEYS } from '../../ipc/local_storage';
import { FoldHead, useFold } from '../workspaces/fold_head';
import { useStore } from '../../store/main_access';
import { QueueChip } from '../coord/queue_chip';
import { openQueuePanel } from '../coord/work_queue';
import { RecipeMenuView, type RecipeMenu } from './recipe_menus';
import { openRecipeRun } from './recipe_dialog';
import { allRecipes, recipeSummary, type RecipeRecord } from './recipe_library';
import '../workspaces/projects.css';

export { openRecipeRun, useRecipeDialog } from './recipe_dialog';
import { asSeen } from '../../ui/shown_text';

export function RecipesSection({ search }: { search: string }) {
  const t = useTranslate();
  const own = useStore((s) => s.recipes);
  // Collapsed unless the user opened it.
  const [collapsed, toggle] = useFold(SHELL_KEYS.recipesCollapsed, true);
  const [menu, setMenu] = useState<RecipeMenu | null>(null);
  const all = allRecipes(own, t);
  const query = search.trim().toLowerCase();
  const shown: RecipeRecord[] = query
    ? all.filter((r) => `${r.name} ${r.note}`.toLowerCase().includes(query))
    : all;
  if (query && !shown.length) return null;
  return (
    <div className="side-section recipes-section">
      <FoldHead
        folded={collapsed}
        searching={!!query}
        toggle={toggle}
        title={t('recipe.title')}
        onMenu={(at) => setMenu({ at })}
      >
        <QueueChip />
        <span className="srv-count">{all.length}</span>
      </FoldHead>
      {(!collapsed || query) &&
        shown.map((r) => {
          const summary = recipeSummary(r, t);
          return (
            <div
              key={r.id}
              className="project-row"
              data-recipe-row={r.id}
              title={[asSeen(r.name), r.note, summary].filter(Boolean).join('\n')}
              onClick={() => openRecipeRun(r.id)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ at: { x: e.clientX, y: e.clientY }, id: r.id });
              }}
            >
              <span className="project-title">
                <span>{r.builtin ? '✦' : '◇'}</span>
                <span className="project-name">{asSeen(r.name)}</span>
              </span>
              <span className="prompt-hint">{summary}</span>
            </div>
          );
        })}
      {menu && <RecipeMenuView menu={menu} close={() => setMenu(null)} openQueue={openQueuePanel} />}
    </div>
  );
}
