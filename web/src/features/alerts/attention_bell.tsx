// The status bar's attention bell: how many panes need the user or finished
// unseen, a list of them to jump to, and an answer for a waiting agent in
// place (Allow and Deny for a prompt it recognises, else a typed reply).

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane } from '../../store/tab_types';
import { bindingLabel, defaultChordLabel, keybindsOf } from '../keys/chords';
import type { UnreadEntry } from '../tabs/tab_slice';
import {
  answerAttention,
  defaultAnswerDeps,
  isWaitingPane,
  paneScreenLines,
  promptKind,
  type Answer,
} from './approvals';
import { useFocusReturn } from '../../ui/focus_return';

const REFRESH_MS = 30_000;

/** "just now", "for 5m", "for 2h 3m"; nothing without a time. */
export function attentionAge(
  since: number,
  now: number,
  t: (k: string, p?: Record<string, number>) => string,
) {
  if (!since) return '';
  const minutes = Math.max(0, Math.floor((now - since) / 60_000));
  if (minutes < 1) return t('agents.justNow');
  if (minutes < 60) return t('agents.forMin', { n: minutes });
  return t('agents.forHour', { h: Math.floor(minutes / 60), m: minutes % 60 });
}

function findPaneAnywhere(paneId: string): Pane | undefined {
  for (const tab of useStore.getState().tabs) {
    const pane = panesOf(tab.layout).find((p) => p.id === paneId);
    if (pane) return pane;
  }
  return undefined;
}

/** Sends an answer and says how it went. */
async function sendAnswer(paneId: string, answer: Answer, shown: readonly string[]): Promise<void> {
  const { locale, markAttnRead, showToast } = useStore.getState();
  const deps = defaultAnswerDeps(findPaneAnywhere, (id) => markAttnRead([id]), {
    notWaiting: translate(locale, 'attn.notWaiting'),
    noKeys: translate(locale, 'attn.noKeys'),
  });
  try {
    await answerAttention(paneId, answer, shown, deps);
    showToast(translate(locale, 'attn.sent'), 1500, 'success');
  } catch (err) {
    showToast(err instanceof Error ? err.message : String(err), 4000, 'warn');
  }
}

function AnswerArea({ pane }: { pane: Pane }) {
  const t = useTranslate();
  const [busy, setBusy] = useState(false);
  const [reply, setReply] = useState('');
  // What the buttons are drawn from is what an answer may act on.
  const shown = paneScreenLines(pane);
  const kind = promptKind(pane, shown);
  const send = async (answer: Answer) => {
    setBusy(true);
    try {
      await sendAnswer(pane.id, answer, shown);
      if ('text' in answer) setReply('');
    } finally {
      setBusy(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (reply.trim()) void send({ text: reply });
  };
  if (kind === 'permission')
    return (
      <div className="attn-reply">
        <button
          type="button"
          className="btn attn-allow"
          disabled={busy}
          onClick={() => void send({ approve: true })}
        >
          {t('attn.allow')}
        </button>
        <button
          type="button"
          className="btn attn-deny"
          disabled={busy}
          onClick={() => void send({ deny: true })}
        >
          {t('attn.deny')}
        </button>
      </div>
    );
  return (
    <div className="attn-reply">
      <input
        className="attn-reply-input"
        spellCheck={false}
        placeholder={t('attn.replyPh')}
        value={reply}
        disabled={busy}
        onChange={(e) => setReply(e.target.value)}
        onKeyDown={onKey}
      />
    </div>
  );
}

function AttentionList({ entries, onClose }: { entries: UnreadEntry[]; onClose: () => void }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const [now, setNow] = useState(() => Date.now());
  useFocusReturn(true);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  const paneOf = (e: UnreadEntry) => {
    const tab = tabs.find((x) => x.id === e.tabId);
    return tab ? panesOf(tab.layout).find((p) => p.id === e.paneId) : undefined;
  };
  const open = (e: UnreadEntry) => {
    const s = useStore.getState();
    s.setActivePane(e.tabId, e.paneId);
    s.markAttnRead([e.paneId]);
    onClose();
  };
  return (
    <div className="attn-pop" role="dialog" aria-label={t('attn.title')}>
      <div className="attn-head">
        <span>{t('attn.title')}</span>
        <button
          type="button"
          className="btn attn-mark-all"
          disabled={entries.length === 0}
          onClick={() => {
            useStore.getState().markAttnRead();
            onClose();
          }}
        >
          {t('attn.markAll')}
        </button>
      </div>
      {entries.length === 0 && <div className="attn-empty">{t('attn.empty')}</div>}
      {entries.map((e, i) => {
        const pane = paneOf(e);
        return (
          <div key={e.paneId} className="attn-item">
            {(i === 0 || entries[i - 1].kind !== e.kind) && (
              <div className="attn-group">{t(e.kind === 'need' ? 'attn.need' : 'attn.done')}</div>
            )}
            <button type="button" className="attn-entry" title={e.line || e.tabTitle} onClick={() => open(e)}>
              <span className={`attn-dot agent-${e.state}`} />
              <span className="attn-tab">{e.tabTitle}</span>
              <span className="attn-age">{attentionAge(e.since, now, t)}</span>
              {e.line && <span className="attn-ask">{e.line}</span>}
            </button>
            {e.kind === 'need' && isWaitingPane(pane) && <AnswerArea pane={pane} />}
          </div>
        );
      })}
    </div>
  );
}

/** The bell item; nothing without agent detection. */
export function AttentionBell() {
  const t = useTranslate();
  const detect = useStore((s) => s.settings?.agentDetect !== false);
  // Rendered again whenever the tabs, the read marks or the settings change.
  useStore((s) => s.tabs);
  useStore((s) => s.attnRead);
  const settings = useStore((s) => s.settings);
  const entries = useStore.getState().unreadList();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onPress = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
    };
  }, [open]);
  if (!detect) return null;
  const count = entries.length;
  const key = bindingLabel(keybindsOf(settings), 'gotoUnread', defaultChordLabel('gotoUnread'));
  const hint =
    count === 0
      ? t('attn.bellNone')
      : key
        ? t('attn.bellHint', { n: count, key })
        : t('attn.bellHintNoKey', { n: count });
  return (
    <div className="attn-bell-wrap" ref={root}>
      <button
        type="button"
        className={`status-item attn-bell${count > 0 ? ' has-unread' : ''}`}
        title={hint}
        aria-label={hint}
        onClick={(e) => {
          e.stopPropagation();
          setOpen((o) => !o);
        }}
      >
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <path
            fill="currentColor"
            d="M8 1.5a1 1 0 0 1 1 1v.6a4.5 4.5 0 0 1 3.5 4.4v2.8l1.2 1.6a.6.6 0 0 1-.5 1H2.8a.6.6 0 0 1-.5-1l1.2-1.6V7.5A4.5 4.5 0 0 1 7 3.1v-.6a1 1 0 0 1 1-1zM6.3 13.9h3.4a1.7 1.7 0 0 1-3.4 0z"
          />
        </svg>
        {count > 0 && <span className="attn-count">{count}</span>}
      </button>
      {open && <AttentionList entries={entries} onClose={() => setOpen(false)} />}
    </div>
  );
}
