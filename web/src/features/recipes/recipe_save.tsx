// The "Save as recipe" dialog: how the chosen open tabs are set up, kept as
// a template that a run fills with folders and servers.

import { useState } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import type { Tab } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { firstPane } from '../tabs/layout';
import { paneAgent } from '../tabs/tab_look';
import { tabGroupIds } from '../workspaces/project_dialogs';
import { saveRecipeFromTabs } from './recipe_actions';
import { builtinRecipes, foldRecipeName } from './recipe_library';
import { NameInput, SaveButtons, saveAndClose, TabChecks } from '../workspaces/save_dialog_parts';
import '../workspaces/projects.css';

interface SaveRequest {
  tabIds: string[];
  name?: string;
}

export const useRecipeSave = createStore<{ save: SaveRequest | null }>(() => ({ save: null }));

/** Opens the dialog with the active tab's group ticked (every tab when none is active). */
export function openSaveRecipe(name?: string): void {
  const s = useStore.getState();
  const open = s.tabs.filter((t) => !t.chief);
  if (!open.length) {
    s.showToast(translate(s.locale, 'proj.nothing'), 4000, 'warn');
    return;
  }
  const active = open.find((t) => t.id === s.activeTabId);
  const tabIds = active ? tabGroupIds(s.tabs, active.id, (t) => t.link?.leadPaneId) : open.map((t) => t.id);
  useRecipeSave.setState({ save: { tabIds, name } });
}

/** "server" or "This PC" by the first pane, and the agent seen in it. */
function whereOf(tab: Tab, t: (k: string) => string) {
  const pane = firstPane(tab.layout);
  const place = pane.kind === 'local' ? t('proj.local') : t('recipe.server');
  const agent = paneAgent(pane) ?? pane.agentSession?.agent ?? (pane.agentSession ? 'claude' : '');
  return agent ? `${place} · ${agent}` : place;
}

export function RecipeSaveModal() {
  const request = useRecipeSave((s) => s.save);
  if (!request) return null;
  return <SaveForm key={request.tabIds.join(',')} request={request} />;
}

function SaveForm({ request }: { request: SaveRequest }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs).filter((x) => !x.chief);
  const own = useStore((s) => s.recipes);
  const [name, setName] = useState(request.name ?? '');
  const [prompt, setPrompt] = useState('');
  const [note, setNote] = useState('');
  const [chosen, setChosen] = useState(() => new Set(request.tabIds));
  const [busy, setBusy] = useState(false);
  const close = () => useRecipeSave.setState({ save: null });
  const folded = foldRecipeName(name);
  const replaces = !!name.trim() && own.some((r) => foldRecipeName(r.name) === folded);
  const builtin = !!name.trim() && builtinRecipes(t).some((r) => foldRecipeName(r.name) === folded);
  const canSave = !!name.trim() && tabs.some((x) => chosen.has(x.id)) && !busy;
  const save = () => {
    if (!canSave) return;
    void saveAndClose(
      async () => {
        const ids = tabs.filter((x) => chosen.has(x.id)).map((x) => x.id);
        const saved = await saveRecipeFromTabs(name, ids, { note: note.trim(), prompt: prompt.trim() });
        if (saved)
          useStore
            .getState()
            .showToast(t('recipe.saved', { name: saved.name, n: saved.tabs.length }), 4000, 'success');
      },
      close,
      setBusy,
    );
  };
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide project-save recipe-save">
        <div className="confirm-msg">{t('recipe.saveTitle')}</div>
        <div className="prompt-hint">{t('recipe.saveText')}</div>
        <label>
          {t('proj.name')}
          <NameInput value={name} onChange={setName} onEnter={save} placeholder={t('recipe.namePh')} />
        </label>
        {replaces && <div className="prompt-hint">{t('recipe.replaceHint')}</div>}
        {builtin && <div className="prompt-hint">{t('recipe.builtinHint')}</div>}
        <div className="project-tabs-head">{t('proj.tabsToInclude')}</div>
        <TabChecks tabs={tabs} chosen={chosen} setChosen={setChosen} where={(tab) => whereOf(tab, t)} />
        <label>
          {t('recipe.firstPrompt')}
          <textarea
            className="confirm-input"
            rows={3}
            value={prompt}
            placeholder={t('recipe.firstPromptPh')}
            onChange={(e) => setPrompt(e.target.value)}
          />
        </label>
        <label>
          {t('proj.note')}
          <input
            className="confirm-input"
            value={note}
            placeholder={t('recipe.notePh')}
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        <div className="prompt-hint">{t('recipe.noSecrets')}</div>
        <SaveButtons close={close} save={save} canSave={canSave} />
      </div>
    </ModalBackdrop>
  );
}
