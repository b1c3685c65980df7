// The command seat: the bar under the tab strip where the person talks to
// the chief, with its state, its last line, the ask box with history and
// quick asks, the approval mode, stop, fold and hide.

import { useEffect, useRef, useState } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { isAgentLive } from '../agents/agent_state';
import {
  chiefTabOf,
  sendToChief,
  setChiefMode,
  startChief,
  stopChiefWork,
  toggleChiefBoard,
} from './chief_logic';
import { useChiefPaneStatus } from './chief_marks_view';
import { workingTabs } from './chief_model';
import { chiefStore } from './chief_store';
import { useFocusReturn } from '../../ui/focus_return';

export const QUICK_ASKS = [
  'chief.qStatus',
  'chief.qWaiting',
  'chief.qReport',
  'chief.qTidy',
  'chief.qCommunity',
];

const toast = (
  key: string,
  ms: number,
  kind: 'info' | 'warn' | 'success',
  params?: Record<string, number>,
) => {
  const s = useStore.getState();
  s.showToast(translate(s.locale, key, params), ms, kind);
};

/** Whether the chief runs without asking: its trust, or the auto-approve setting. */
export function useChiefAuto(): boolean {
  const trust = chiefStore((s) => s.config?.trust === true);
  const auto = useStore((s) => s.settings?.coordAutoApprove === true);
  return trust || auto;
}

/** Switches the mode as the bar and the settings view do, with its toast. */
export async function chooseChiefMode(auto: boolean): Promise<void> {
  try {
    await setChiefMode(auto);
    toast(auto ? 'chief.modeToAutoDone' : 'chief.modeToAskDone', 3500, 'success');
  } catch (err) {
    useStore.getState().showToast(String(err), 6000, 'warn');
  }
}

export function hideChief(): void {
  chiefStore.setState({ hidden: true });
  const s = useStore.getState();
  s.showToast(translate(s.locale, 'chief.hidden'), 4500, 'info', {
    label: translate(s.locale, 'chief.toggleShow'),
    run: toggleChiefBoard,
  });
}

/** Sends a request; shows that the chief is not running when it could not be typed. */
export function useAsk(setError: (text: string) => void) {
  const t = useTranslate();
  return (text: string): boolean => {
    if (!text.trim()) return false;
    if (sendToChief(text)) {
      setError('');
      return true;
    }
    setError(t('chief.notRunning'));
    return false;
  };
}

export function ModeSwitch() {
  const t = useTranslate();
  const auto = useChiefAuto();
  return (
    <div className="chief-mode" role="group" aria-label={t('chief.setMode')}>
      <button
        type="button"
        className={auto ? '' : 'on'}
        title={t('chief.modeAskTip')}
        onClick={() => void chooseChiefMode(false)}
      >
        {t('chief.modeAsk')}
      </button>
      <button
        type="button"
        className={auto ? 'on' : ''}
        title={t('chief.modeAutoTip')}
        onClick={() => void chooseChiefMode(true)}
      >
        {t('chief.modeAuto')}
      </button>
    </div>
  );
}

function AskBox({ setError }: { setError: (text: string) => void }) {
  const t = useTranslate();
  const draft = chiefStore((s) => s.draft);
  const history = chiefStore((s) => s.history);
  const [pos, setPos] = useState<number | null>(null);
  const [quick, setQuick] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useFocusReturn(quick, () => menu.current);
  const ask = useAsk(setError);
  const setDraft = (text: string) => chiefStore.setState({ draft: text });

  // A mention from the tab map sets the text from elsewhere: the box takes the focus.
  useEffect(() => {
    if (draft && box.current && document.activeElement !== box.current) box.current.focus();
  }, [draft]);
  useEffect(() => {
    if (!quick) return;
    const away = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node)) setQuick(false);
    };
    window.addEventListener('pointerdown', away, true);
    return () => window.removeEventListener('pointerdown', away, true);
  }, [quick]);

  const submit = () => {
    if (ask(draft)) {
      setDraft('');
      setPos(null);
    }
  };
  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      setDraft('');
      setPos(null);
    } else if (e.key === 'ArrowUp' && history.length > 0 && (draft === '' || pos !== null)) {
      e.preventDefault();
      const next = pos === null ? history.length - 1 : Math.max(0, pos - 1);
      setPos(next);
      setDraft(history[next]);
    } else if (e.key === 'ArrowDown' && pos !== null) {
      e.preventDefault();
      const next = pos + 1;
      if (next >= history.length) {
        setPos(null);
        setDraft('');
      } else {
        setPos(next);
        setDraft(history[next]);
      }
    }
  };
  return (
    <div className="chief-ask">
      <input
        ref={box}
        className="chief-input"
        value={draft}
        spellCheck={false}
        placeholder={t('chief.inputPh')}
        onChange={(e) => {
          setDraft(e.target.value);
          setPos(null);
        }}
        onKeyDown={onKey}
      />
      <div className="chief-quick" ref={menu}>
        <button
          type="button"
          className="chief-quick-btn"
          title={t('chief.quickTip')}
          onClick={() => setQuick(!quick)}
        >
          ⚡
        </button>
        {quick && (
          <div className="chief-quick-menu menu" role="menu">
            <div className="menu-head">{t('chief.quickHead')}</div>
            {QUICK_ASKS.map((key) => (
              <button
                key={key}
                type="button"
                role="menuitem"
                onClick={() => {
                  setQuick(false);
                  ask(t(key));
                }}
              >
                {t(key)}
              </button>
            ))}
          </div>
        )}
      </div>
      <button
        type="button"
        className="chief-send"
        title={t('chief.sendTip')}
        disabled={!draft.trim()}
        onClick={submit}
      >
        ↵
      </button>
    </div>
  );
}

export function ChiefBar() {
  const t = useTranslate();
  const on = chiefStore((s) => s.config?.on === true);
  const hidden = chiefStore((s) => s.hidden);
  const open = chiefStore((s) => s.boardOpen);
  const hasTab = useStore((s) => !!chiefTabOf(s.tabs));
  const marks = chiefStore((s) => s.assigned);
  const tabs = useStore((s) => s.tabs);
  const busy = workingTabs(tabs, marks).length;
  const status = useChiefPaneStatus();
  const [error, setError] = useState('');
  if (!on || hidden) return null;
  const lastLine = status.pane?.agentState === 'waiting' ? status.pane.agentLastLine : undefined;
  // A request parked on a pane whose agent is not live waits for the agent to be recognised.
  const held = !!status.pane?.coordBrief && !isAgentLive(status.pane, Date.now());
  const line =
    lastLine ||
    (held ? t('chief.heldLine') : busy > 0 ? t('chief.busyLine', { n: busy }) : t('chief.idleLine'));
  const fold = () => chiefStore.setState({ boardOpen: !open });
  return (
    <section className={`chief-bar ${status.dot}`} aria-label={t('chief.barLabel')}>
      <button type="button" className="chief-brand" onClick={fold}>
        <span className="chief-emblem">◆</span>
        {t('chief.name')}
      </button>
      <span className="chief-state">
        <span className={`chief-dot ${status.dot}`} />
        {t(status.key)}
      </span>
      <button type="button" className="chief-line" onClick={() => chiefStore.setState({ boardOpen: true })}>
        {line}
      </button>
      {hasTab ? (
        <AskBox setError={setError} />
      ) : (
        <button
          type="button"
          className="chief-start"
          onClick={() => void startChief().then((err) => setError(err ?? ''))}
        >
          {t('chief.start')}
        </button>
      )}
      {error && <span className="chief-error">{error}</span>}
      <ModeSwitch />
      <button
        type="button"
        className="chief-stop"
        title={t('chief.stopTip')}
        onClick={() => void stopChiefWork().then((n) => toast('chief.stopped', 4000, 'info', { n }))}
      >
        {t('chief.stop')}
      </button>
      <button
        type="button"
        className="chief-fold"
        title={t(open ? 'chief.boardFold' : 'chief.boardOpen')}
        aria-label={t(open ? 'chief.boardFold' : 'chief.boardOpen')}
        onClick={fold}
      >
        {open ? '▴' : '▾'}
      </button>
      <button
        type="button"
        className="chief-hide"
        title={t('chief.hideTip')}
        aria-label={t('chief.hide')}
        onClick={hideChief}
      >
        —
      </button>
    </section>
  );
}
