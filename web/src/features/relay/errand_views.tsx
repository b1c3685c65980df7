// The errand dialog (pick the tab that does it, by chip or by "@name", and
// write the task) and the errand list (newest first, with the answer).

import { useMemo, useRef, useState } from 'react';
import { clockTime } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import {
  cancelErrand,
  clearFinishedErrands,
  closeErrandDraft,
  closeErrandList,
  errandRefusal,
  forgetErrand,
  sendErrand,
} from './errand_store';
import { isActiveErrand, useErrandStore, type Errand } from './errand_state';
import { leadingPick, mentionAt, rankTabs, withoutMention } from './errand_pick';
import { paneFacts, paneReadability, paneWhere, relayContext, tabPane } from './relay';
import { asSeen, useNameSeen } from '../../ui/shown_text';

/** The tabs an errand can go to from `from`, with their titles and refusals. */
function useTargets(from: string) {
  const tabs = useStore((s) => s.tabs);
  useErrandStore((s) => s.errands);
  const { deps } = relayContext();
  return useMemo(
    () =>
      tabs
        .filter((t) => !t.chief && t.id !== from)
        .map((t) => {
          const name = deps.titleOf(t);
          const refusal = errandRefusal(deps, from, t.id);
          return { id: t.id, name, refusal };
        }),
    [tabs, from, deps],
  );
}

export function ErrandDialog() {
  const draft = useErrandStore((s) => s.draft);
  if (!draft) return null;
  return <ErrandDraft key={draft.from} from={draft.from} initialTo={draft.to} />;
}

function ErrandDraft({ from, initialTo }: { from: string; initialTo: string | null }) {
  const t = useTranslate();
  const targets = useTargets(from);
  const [to, setTo] = useState<string | null>(initialTo);
  const [task, setTask] = useState('');
  const [caret, setCaret] = useState(0);
  const [pick, setPick] = useState(0);
  const [message, setMessage] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const { deps } = relayContext();
  const target = targets.find((x) => x.id === to) ?? null;
  const mention = mentionAt(task, caret);
  const candidates = mention ? rankTabs(targets, mention.query) : [];
  const refusalText = (key: string, name: string) => t(key, { name });
  const targetPane = to ? tabPane(deps.tabs(), to) : null;
  const cause = targetPane ? paneReadability(paneFacts(deps, targetPane)) : null;

  const choose = (id: string) => {
    const chosen = targets.find((x) => x.id === id);
    if (!chosen || chosen.refusal) return;
    setTo(id);
    if (mention) {
      const next = withoutMention(task, mention.start, caret);
      setTask(next);
      setCaret(mention.start);
    }
    setMessage(null);
    area.current?.focus();
  };

  const send = () => {
    let target = to;
    let text = task;
    if (!target) {
      const lead = leadingPick(targets, task);
      if (lead.kind === 'noMatch') return setMessage(t('errand.err.noMatch', { q: lead.q }));
      if (lead.kind === 'many')
        return setMessage(t('errand.err.many', { q: lead.q, names: lead.names.join(', ') }));
      if (lead.kind === 'picked') {
        target = lead.tab.id;
        text = lead.rest;
      }
    }
    if (!target) return setMessage(t('errand.err.pick'));
    const refusal = sendErrand(from, target, text);
    if (refusal) {
      const name = targets.find((x) => x.id === target)?.name ?? '';
      useStore.getState().showToast(refusalText(refusal, name), 6000, 'warn');
    }
  };
  const canSend = !!task.trim() && (target ? !target.refusal : /^\s*@\S/.test(task));

  return (
    <ModalBackdrop onClose={closeErrandDraft}>
      <div className="confirm-card prompt-wide relay-card errand-dialog">
        <div className="confirm-msg">📨 {t('errand.title')}</div>
        <div className="prompt-hint">{t('errand.sub')}</div>
        <div className="relay-label">{t('errand.to')}</div>
        <div className="relay-chips">
          {targets.map((x) => (
            <button
              key={x.id}
              type="button"
              className={`chip${x.id === to ? ' on' : ''}`}
              disabled={!!x.refusal}
              title={x.refusal ? refusalText(x.refusal, asSeen(x.name)) : asSeen(x.name)}
              onClick={() => (x.id === to ? setTo(null) : choose(x.id))}
            >
              {asSeen(x.name)}
            </button>
          ))}
        </div>
        {target?.refusal && (
          <div className="relay-warn">{refusalText(target.refusal, asSeen(target.name))}</div>
        )}
        {cause && target && (
          <div className="relay-warn soft">{t(`talk.check.${cause}`, { name: asSeen(target.name) })}</div>
        )}
        <div className="relay-label">
          {t('errand.task')} <span className="prompt-hint">{t('errand.atHint')}</span>
        </div>
        <textarea
          ref={area}
          autoFocus
          className="confirm-input prompt-text errand-task"
          placeholder={t('errand.taskPh')}
          value={task}
          onChange={(e) => {
            setTask(e.target.value);
            setCaret(e.target.selectionStart ?? e.target.value.length);
            setPick(0);
            setMessage(null);
          }}
          onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (candidates.length && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
              e.preventDefault();
              const step = e.key === 'ArrowDown' ? 1 : candidates.length - 1;
              setPick((pick + step) % candidates.length);
            } else if (candidates.length && (e.key === 'Enter' || e.key === 'Tab') && !e.ctrlKey) {
              e.preventDefault();
              choose(candidates[pick % candidates.length].id);
            } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              if (canSend) send();
            }
          }}
        />
        {candidates.length > 0 && (
          <div className="relay-candidates">
            {candidates.map((c, i) => (
              <button
                key={c.id}
                type="button"
                className={`relay-candidate${i === pick % candidates.length ? ' on' : ''}`}
                disabled={!!c.refusal}
                title={c.refusal ? refusalText(c.refusal, asSeen(c.name)) : undefined}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(c.id)}
              >
                @{asSeen(c.name)}
              </button>
            ))}
          </div>
        )}
        {message && <div className="relay-warn">{message}</div>}
        <div className="prompt-hint">{t('errand.note')}</div>
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={closeErrandDraft}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!canSend} onClick={send}>
            {t('errand.send')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

const statusKey = (e: Errand) =>
  e.status === 'done' && e.delivered ? 'errand.st.delivered' : `errand.st.${e.status}`;

export function ErrandList() {
  const open = useErrandStore((s) => s.listOpen);
  return open ? <ErrandRows /> : null;
}

function ErrandRows() {
  const t = useTranslate();
  const errands = useErrandStore((s) => s.errands);
  const locale = useStore((s) => s.locale);
  useStore((s) => s.tabs);
  const newest = [...errands].reverse();
  const [opened, setOpened] = useState<string | null>(() => (newest[0]?.result ? newest[0].id : null));
  const { deps } = relayContext();
  const seenName = useNameSeen();
  return (
    <ModalBackdrop onClose={closeErrandList}>
      <div className="confirm-card prompt-wide relay-card errand-list">
        <div className="project-tabs-head">
          <span className="confirm-msg">📨 {t('errand.listTitle')}</span>
          {errands.some((e) => !isActiveErrand(e)) && (
            <button type="button" className="chip" onClick={clearFinishedErrands}>
              {t('errand.clearDone')}
            </button>
          )}
          <button type="button" className="icon-btn" onClick={closeErrandList}>
            ×
          </button>
        </div>
        {newest.length === 0 && <div className="prompt-hint">{t('errand.listEmpty')}</div>}
        <div className="relay-rows">
          {newest.map((e) => {
            // A tab renamed since the errand went is named as it is now.
            const fromName = seenName(e.fromName, paneWhere(deps, e.from)?.title || e.fromName);
            const toName = seenName(e.toName, paneWhere(deps, e.to)?.title || e.toName);
            const shown = opened === e.id;
            return (
              <div key={e.id} className={`relay-row errand-row st-${e.status}`} data-errand-id={e.id}>
                <button
                  type="button"
                  className="relay-row-head"
                  onClick={() => setOpened(shown ? null : e.id)}
                >
                  <span className="relay-row-who">
                    {fromName} → {toName}
                  </span>
                  <span className="relay-row-status">{t(statusKey(e), { from: fromName })}</span>
                  <span className="prompt-hint">{clockTime(e.doneAt ?? e.at, locale)}</span>
                  <span className="relay-row-task">{e.task}</span>
                </button>
                {shown && (
                  <div className="relay-row-body">
                    {e.reason && <div className="relay-warn">{t(e.reason, { name: toName })}</div>}
                    {e.fromScreen && <div className="prompt-hint">{t('errand.fromScreen')}</div>}
                    {e.result && <pre className="confirm-details errand-result">{e.result}</pre>}
                    <div className="confirm-actions">
                      {e.result && (
                        <button
                          type="button"
                          className="btn"
                          onClick={() =>
                            void copyText(e.result ?? '').then(() =>
                              useStore.getState().showToast(t('errand.copied'), 2500, 'success'),
                            )
                          }
                        >
                          {t('errand.copy')}
                        </button>
                      )}
                      {isActiveErrand(e) ? (
                        <button type="button" className="btn danger" onClick={() => cancelErrand(e.id)}>
                          {t('errand.cancel')}
                        </button>
                      ) : (
                        <button type="button" className="btn" onClick={() => forgetErrand(e.id)}>
                          {t('common.delete')}
                        </button>
                      )}
                    </div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </ModalBackdrop>
  );
}
