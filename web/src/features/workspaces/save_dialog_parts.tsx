// The pieces the project and recipe dialogs share: the name field, the list
// of tabs to tick, the Cancel/Save row and the save that reports its failure.

import type { Tab } from '../../store/tab_types';
import { useStore } from '../../store/main_access';
import { useTranslate } from '../../ui/use_translate';
import { errorText } from '../../ipc/bridge';
import { useNameSeen } from '../../ui/shown_text';

/** The focused name field; Enter saves unless an input method is composing. */
export function NameInput(props: {
  value: string;
  onChange: (value: string) => void;
  onEnter: () => void;
  placeholder?: string;
}) {
  return (
    <input
      autoFocus
      className="confirm-input"
      maxLength={120}
      value={props.value}
      placeholder={props.placeholder}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.nativeEvent.isComposing) props.onEnter();
      }}
    />
  );
}

/** One check box per tab: "↳ " for a linked tab, its title and where it runs. */
export function TabChecks(props: {
  tabs: readonly Tab[];
  chosen: ReadonlySet<string>;
  setChosen: (next: Set<string>) => void;
  where: (tab: Tab) => string;
}) {
  const seenName = useNameSeen();
  return (
    <>
      {props.tabs.map((tab) => (
        <label key={tab.id} className="project-tab">
          <input
            type="checkbox"
            checked={props.chosen.has(tab.id)}
            onChange={(e) => {
              const next = new Set(props.chosen);
              if (e.target.checked) next.add(tab.id);
              else next.delete(tab.id);
              props.setChosen(next);
            }}
          />
          {tab.link ? '↳ ' : ''}
          {seenName(tab.title)} <span className="prompt-hint">{props.where(tab)}</span>
        </label>
      ))}
    </>
  );
}

export function SaveButtons(props: { close: () => void; save: () => void; canSave: boolean }) {
  const t = useTranslate();
  return (
    <div className="confirm-actions">
      <button type="button" className="btn" onClick={props.close}>
        {t('common.cancel')}
      </button>
      <button type="button" className="btn primary" disabled={!props.canSave} onClick={props.save}>
        {t('common.save')}
      </button>
    </div>
  );
}

/**
 * Runs a dialog's save and closes the dialog; a failure shows its text for
 * six seconds and lets the user press Save again.
 */
export async function saveAndClose(
  work: () => Promise<void>,
  close: () => void,
  setBusy: (busy: boolean) => void,
) {
  setBusy(true);
  try {
    await work();
    close();
  } catch (err) {
    setBusy(false);
    useStore.getState().showToast(errorText(err), 6000, 'warn');
  }
}
