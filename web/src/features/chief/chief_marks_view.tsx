// The chief's small marks outside its bar and board: the toggle at the end
// of the tab strip and at the start of the status bar, the ◆ on tabs it
// handed work to, and the band at the top of such a tab's content.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { chiefPaneOf, releaseChiefMarks, toggleChiefBoard } from './chief_logic';
import { chiefPaneStatus } from './chief_model';
import { chiefStore } from './chief_store';
import { asSeen } from '../../ui/shown_text';

/** How long the chief waits unseen before its toggle calls. */
const CALLING_AFTER_MS = 4_000;

/** The chief pane's state, as the views show it. */
export function useChiefPaneStatus() {
  const pane = useStore((s) => chiefPaneOf(s.tabs));
  return { pane, ...chiefPaneStatus(pane) };
}

/** The chief waits for an answer while its bar is hidden or its board folded, for 4 s on end. */
function useChiefCalling(): boolean {
  const waiting = useStore((s) => chiefPaneOf(s.tabs)?.agentState === 'waiting');
  const unseen = chiefStore((s) => s.hidden || !s.boardOpen);
  const [calling, setCalling] = useState(false);
  useEffect(() => {
    setCalling(false);
    if (!waiting || !unseen) return;
    const timer = setTimeout(() => setCalling(true), CALLING_AFTER_MS);
    return () => clearTimeout(timer);
  }, [waiting, unseen]);
  return calling;
}

export function ChiefToggle({ place }: { place: 'top' | 'status' }) {
  const t = useTranslate();
  const on = chiefStore((s) => s.config?.on === true);
  const hidden = chiefStore((s) => s.hidden);
  const open = chiefStore((s) => s.boardOpen);
  const status = useChiefPaneStatus();
  const calling = useChiefCalling();
  const label = !on
    ? 'chief.toggleStart'
    : hidden
      ? 'chief.toggleShow'
      : open
        ? 'chief.boardFold'
        : 'chief.boardOpen';
  const title = `${t(label)} (Ctrl+Shift+Space)`;
  if (place === 'status') {
    if (!on) return null;
    return (
      <button
        type="button"
        className="status-item chief-status"
        title={asSeen(title, true)}
        onClick={toggleChiefBoard}
      >
        <span className="chief-emblem">◆</span>
        {t('chief.name')}
        <span className={`chief-dot ${status.dot}`} />
        <span className="chief-status-text">{t(status.key)}</span>
      </button>
    );
  }
  const classes = ['chief-toggle'];
  if (on) classes.push('on');
  if (on && !hidden && open) classes.push('open');
  if (calling) classes.push('calling');
  return (
    <button
      type="button"
      className={classes.join(' ')}
      title={asSeen(title, true)}
      aria-label={asSeen(title, true)}
      onClick={toggleChiefBoard}
    >
      ◆
    </button>
  );
}

/** The sessions of one tab's panes, joined, so a selector answers a stable value. */
const useTabSessions = (tabId: string): string[] =>
  useStore((s) => {
    const tab = s.tabs.find((x) => x.id === tabId);
    return tab
      ? panesOf(tab.layout)
          .map((p) => p.sessionId ?? '')
          .join('\n')
      : '';
  })
    .split('\n')
    .filter(Boolean);

/** The first marked session of a tab, in pane order, or "". */
function useFirstMark(tabId: string) {
  const sessions = useTabSessions(tabId);
  const sid = chiefStore((s) => sessions.find((x) => s.assigned[x]) ?? '');
  const mark = chiefStore((s) => (sid ? s.assigned[sid] : undefined));
  return { sessions, sid, mark };
}

/** ◆ on a tab of the strip that the chief handed work to. */
export function ChiefTabTag({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const { mark } = useFirstMark(tabId);
  if (!mark) return null;
  return (
    <span className="chief-tab-tag" role="img" title={t('chief.tabTagTip')} aria-label={t('chief.tag')}>
      ◆
    </span>
  );
}

/** The band at the top of a handed-out tab's content. */
export function ChiefFloat({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const { sessions, mark } = useFirstMark(tabId);
  const isChief = useStore((s) => s.tabs.find((x) => x.id === tabId)?.chief === true);
  if (!mark || isChief) return null;
  const text =
    mark.doneAt !== undefined
      ? t('chief.cardDone')
      : mark.text
        ? t('chief.bandMsg', { text: mark.text })
        : t('chief.tabTagTip');
  return (
    <div className={`chief-float${mark.doneAt !== undefined ? ' done' : ''}`} title={mark.text || undefined}>
      <span className="chief-emblem">◆</span>
      <span className="chief-float-text">{text}</span>
      <button type="button" title={t('chief.cardReleaseTip')} onClick={() => releaseChiefMarks(sessions)}>
        ✕
      </button>
    </div>
  );
}
