// The dialog that runs a recipe: fill in where it runs, look at the plan,
// then go ahead step by step. Its code loads when a recipe is first run.

import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { openDialog } from '../../ipc/shell_dialogs';
import { openQueuePanel } from '../coord/work_queue';
import { pageRecipeDeps } from './recipe_actions';
import { useRecipeDialog, type RunView } from './recipe_dialog';
import { allRecipes, recipeSummary } from './recipe_library';
import {
  checkRecipeFill,
  continueRecipeRun,
  currentRecipeRun,
  newRecipeRun,
  planRecipe,
  recipeNeeds,
  runRecipeSteps,
  type RecipeFill,
  type RecipeRun,
} from './recipe_run';
import { asSeen } from '../../ui/shown_text';
import '../workspaces/projects.css';

const MARKS: Record<string, string> = { run: '⏳', ok: '✅', fail: '⚠', skip: '↷' };

export function RecipeRunModal() {
  const t = useTranslate();
  const view = useRecipeDialog((s) => s.view);
  const own = useStore((s) => s.recipes);
  const servers = useStore((s) => s.servers);
  const [missing, setMissing] = useState<string[]>([]);
  if (!view) return null;
  const recipe = allRecipes(own, t).find((r) => r.id === view.recipeId);
  if (!recipe) return null;
  const ssh = servers.filter((s) => s.kind !== 'local');
  const set = (patch: Partial<RunView>) =>
    useRecipeDialog.setState((s) => ({ view: s.view && { ...s.view, ...patch } }));
  const setFill = (patch: Partial<RecipeFill>) => {
    setMissing([]);
    set({ fill: { ...view.fill, ...patch } });
  };
  const running = view.run?.status === 'running';
  const close = () => {
    if (running && view.run) view.run.cancelled = true;
    else useRecipeDialog.setState({ view: null });
  };
  const deps = () => pageRecipeDeps();
  const showPlan = () => {
    const gaps = checkRecipeFill(
      recipe,
      view.fill,
      ssh.map((s) => s.id),
    );
    if (gaps.length) return setMissing(gaps);
    set({ stage: 'plan', steps: planRecipe(recipe, view.fill, deps()) });
  };
  const refresh = (run: RecipeRun) => set({ steps: run.steps.map((s) => ({ ...s })), run });
  const finish = (run: RecipeRun) => {
    refresh(run);
    if (run.status === 'done')
      useStore.getState().showToast(t('recipe.ready', { name: recipe.name }), 5000, 'success');
  };
  const goAhead = () => {
    const run = newRecipeRun(recipe, planRecipe(recipe, view.fill, deps()), () => refresh(run));
    set({ stage: 'run', run });
    void runRecipeSteps(run, 0, deps()).then(() => finish(run));
  };
  const again = (how: 'retry' | 'skip') => {
    const run = view.run;
    if (!run || currentRecipeRun() !== run) return;
    void continueRecipeRun(how, deps()).then(() => finish(run));
  };
  const needs = recipeNeeds(recipe, view.fill.place);
  const done = view.run?.steps.filter((s) => s.state === 'ok' || s.state === 'skip').length ?? 0;
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide project-save recipe-run">
        <div className="project-tabs-head">
          <span className="confirm-msg">
            {t('recipe.runTitle')} · {asSeen(recipe.name)}
          </span>
          <button
            type="button"
            className="icon-btn"
            title={t(running ? 'recipe.stop' : 'common.cancel')}
            onClick={close}
          >
            ×
          </button>
        </div>
        <div className="prompt-hint">
          {recipe.note}
          {recipe.note ? <br /> : null}
          {recipeSummary(recipe, t)}
        </div>
        {view.stage === 'fill' ? (
          <>
            <label>
              {t('recipe.where')}
              <select
                className="confirm-input"
                value={view.fill.place}
                onChange={(e) => setFill({ place: e.target.value as RecipeFill['place'] })}
              >
                <option value="recipe">{t('recipe.placeRecipe')}</option>
                <option value="local">{t('recipe.placeLocal')}</option>
                <option value="server">{t('recipe.placeServer')}</option>
              </select>
            </label>
            {needs.folder && (
              <label>
                {t('recipe.folder')}
                <span className="project-tabs-head">
                  <input
                    autoFocus
                    className="confirm-input"
                    value={view.fill.folder}
                    placeholder={t('recipe.folderHint')}
                    onChange={(e) => setFill({ folder: e.target.value })}
                  />
                  <button
                    type="button"
                    className="btn"
                    onClick={() =>
                      void openDialog({ directory: true, defaultPath: view.fill.folder || undefined }).then(
                        (p) => {
                          const picked = Array.isArray(p) ? p[0] : p;
                          if (picked) setFill({ folder: picked });
                        },
                      )
                    }
                  >
                    {t('recipe.browse')}
                  </button>
                </span>
              </label>
            )}
            {needs.server &&
              (ssh.length ? (
                <>
                  <label>
                    {t('recipe.serverField')}
                    <select
                      className="confirm-input"
                      value={view.fill.server}
                      onChange={(e) => setFill({ server: e.target.value })}
                    >
                      <option value="">{t('recipe.chooseServer')}</option>
                      {ssh.map((s) => (
                        <option key={s.id} value={s.id}>
                          {asSeen(s.name) || asSeen(s.host)}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label>
                    {t('recipe.serverFolder')}
                    <input
                      className="confirm-input"
                      value={view.fill.serverFolder}
                      placeholder={t('recipe.serverFolderHint')}
                      onChange={(e) => setFill({ serverFolder: e.target.value })}
                    />
                  </label>
                </>
              ) : (
                <div className="prompt-hint">⚠ {t('recipe.noServers')}</div>
              ))}
            {needs.topic && (
              <label>
                {t('recipe.topic')}
                {needs.topicRequired ? '' : ` ${t('recipe.optional')}`}
                <textarea
                  className="confirm-input"
                  rows={3}
                  value={view.fill.topic}
                  placeholder={t('recipe.topicHint')}
                  onChange={(e) => setFill({ topic: e.target.value })}
                />
              </label>
            )}
            {missing.length > 0 && (
              <div className="prompt-hint">⚠ {missing.map((k) => t(k)).join(' · ')}</div>
            )}
            <div className="confirm-actions">
              <button type="button" className="btn" onClick={close}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn primary" onClick={showPlan}>
                {t('recipe.showPlan')}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="confirm-msg">
              {t('recipe.plan')}
              {view.stage === 'run' ? ` ${done}/${view.steps.length}` : ''}
            </div>
            <ol className="recipe-steps">
              {view.steps.map((step) => (
                <li key={step.id} data-step-state={step.state}>
                  <span>{MARKS[step.state] ?? step.id}</span> {step.label}
                  {step.state === 'fail' && (
                    <div className="prompt-hint">
                      {step.error}{' '}
                      {view.run?.status === 'failed' && (
                        <>
                          <button type="button" className="btn primary" onClick={() => again('retry')}>
                            {t('recipe.retry')}
                          </button>
                          <button type="button" className="btn" onClick={() => again('skip')}>
                            {t('recipe.skip')}
                          </button>
                        </>
                      )}
                    </div>
                  )}
                </li>
              ))}
            </ol>
            {view.stage === 'plan' ? (
              <>
                <div className="prompt-hint">{t('recipe.planNote')}</div>
                <div className="confirm-actions">
                  <button type="button" className="btn" onClick={() => set({ stage: 'fill', steps: [] })}>
                    {t('recipe.changeIt')}
                  </button>
                  <button type="button" className="btn" onClick={close}>
                    {t('common.cancel')}
                  </button>
                  <button type="button" className="btn primary" autoFocus onClick={goAhead}>
                    {t('recipe.goAhead')}
                  </button>
                </div>
              </>
            ) : running ? (
              <div className="confirm-actions">
                <button type="button" className="btn" onClick={close}>
                  {t('recipe.stop')}
                </button>
              </div>
            ) : (
              <>
                {view.run?.status === 'done' && <div className="prompt-hint">✅ {t('recipe.doneText')}</div>}
                {view.run?.status === 'cancelled' && <div className="prompt-hint">{t('recipe.stopped')}</div>}
                <div className="confirm-actions">
                  {view.steps.some((s) => s.kind === 'prompt' && s.state === 'ok') && (
                    <button
                      type="button"
                      className="btn"
                      onClick={() => {
                        useRecipeDialog.setState({ view: null });
                        openQueuePanel();
                      }}
                    >
                      {t('queue.open')}
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn"
                    onClick={() => useRecipeDialog.setState({ view: null })}
                  >
                    {t('common.close')}
                  </button>
                </div>
              </>
            )}
          </>
        )}
      </div>
    </ModalBackdrop>
  );
}
