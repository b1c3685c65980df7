// The rewind dialog of one tab: its pane's checkpoints, newest first, a
// button to save one now, and the rewind itself after a confirmation. A
// rewind that left repositories of their own as they were keeps the dialog
// open naming them, since the folder is then not wholly back.

import { useCallback, useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { askConfirm } from '../../ui/question_cards';
import {
  paneOfTab,
  rewind_nested,
  rewind_to_checkpoint,
  tab_checkpoints,
  take_checkpoint,
  type Checkpoint,
} from './checkpoints';
import { close_rewind, useFanout } from './fanout_store';
import { takeOptions } from './fanout_wiring';
import { useNameSeen } from '../../ui/shown_text';

const when = (ms: number) => new Date(ms).toLocaleString();
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function RewindDialog() {
  const t = useTranslate();
  const seenName = useNameSeen();
  const tabId = useFanout((s) => s.rewind);
  const tab = useStore((s) => s.tabs.find((x) => x.id === tabId));
  const checkpointsOn = useStore((s) => s.settings?.checkpoints === true);
  const [list, setList] = useState<Checkpoint[] | null>(null);
  const [top, setTop] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [notRewound, setNotRewound] = useState<string[]>([]);
  const [notSaved, setNotSaved] = useState<string[]>([]);

  const load = useCallback(async () => {
    if (!tabId) return;
    setList(null);
    setError('');
    try {
      const found = await tab_checkpoints(takeOptions.port, useStore.getState().tabs, tabId);
      setTop(found.top);
      setList(found.list);
    } catch (err) {
      setList([]);
      setError(errorText(err));
    }
  }, [tabId]);

  useEffect(() => {
    void load();
  }, [load]);
  useEffect(() => {
    if (tabId && !tab) close_rewind();
  }, [tabId, tab]);
  if (!tabId || !tab) return null;

  const saveNow = async () => {
    const pane = paneOfTab(tab);
    if (!pane) return;
    setBusy(true);
    setNotSaved([]);
    try {
      const saved = await take_checkpoint(takeOptions, pane, tab.title, 'manual', true);
      setNotSaved(saved?.skipped ?? []);
      await load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const choose = async (c: Checkpoint) => {
    const pane = paneOfTab(tab);
    setBusy(true);
    const nested = pane ? await rewind_nested(takeOptions.port, pane, c) : [];
    let question = t('rewind.ask', { time: when(c.at), folder: top });
    if (nested.length > 0) question += `\n\n${t('rewind.askNested', { names: nested.join(', ') })}`;
    if (pane?.agentLive && pane.agentState === 'working') question += `\n\n${t('rewind.running')}`;
    if (!(await askConfirm(question))) {
      setBusy(false);
      return;
    }
    setError('');
    setNotRewound([]);
    try {
      const done = await rewind_to_checkpoint(takeOptions, useStore.getState().tabs, tab.id, c, when);
      const s = useStore.getState();
      s.showToast(
        translate(s.locale, 'rewind.done', { time: new Date(c.at).toLocaleTimeString() }),
        5000,
        'success',
      );
      if (done.nested.length === 0) {
        close_rewind();
        return;
      }
      setNotRewound(done.nested);
      await load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalBackdrop onClose={close_rewind}>
      <div className="confirm-card prompt-wide rewind-dialog" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t('rewind.title', { name: seenName(tab.title) })}</b>
          <button type="button" className="btn icon" title={t('common.close')} onClick={close_rewind}>
            ×
          </button>
        </div>
        <div className="prompt-hint">{t('rewind.sub')}</div>
        {top && <code className="rewind-top">{top}</code>}
        {!checkpointsOn && <div className="warn-line">{t('rewind.off')}</div>}
        {error && <div className="warn-line rewind-error">{error}</div>}
        {notRewound.length > 0 && (
          <div className="warn-line rewind-nested">
            {t('rewind.nested', { names: notRewound.join(', ') })}
          </div>
        )}
        {notSaved.length > 0 && (
          <div className="warn-line rewind-skipped">
            {t('rewind.skipped', { names: notSaved.join(', ') })}
          </div>
        )}
        <div className="rewind-list">
          {list === null ? (
            <div>{t('fanout.reading')}</div>
          ) : list.length === 0 && !error ? (
            <div>{t('rewind.none')}</div>
          ) : (
            list.map((c, i) => (
              <button
                type="button"
                key={c.ref}
                className="btn rewind-item"
                disabled={busy}
                onClick={() => void choose(c)}
              >
                <b>{i + 1}</b> {when(c.at)} · {t('fanout.files', { n: c.files })} · {t(`rewind.why.${c.why}`)}
              </button>
            ))
          )}
        </div>
        <div className="confirm-actions">
          <button
            type="button"
            className="btn rewind-save"
            disabled={busy || error !== ''}
            onClick={() => void saveNow()}
          >
            {t('rewind.saveNow')}
          </button>
          <button type="button" className="btn" onClick={close_rewind}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

export default RewindDialog;
