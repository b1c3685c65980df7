// The resume card: after a restore, the conversations to resume and the
// start-up commands to run, gathered in the window's corner; and once, the
// question whether conversations should resume on their own from now on.

import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { useLeavingClone } from '../../ui/leaving_clone';
import { isAgentLive } from '../agents/agent_state';
import { isHomeFolder, lastComponent } from '../tabs/pane_rules';
import { skipsPermissions } from '../terminal/startup_lines';
import { useFocusReturn } from '../../ui/focus_return';

export const RESUME_CARD_DELAY_MS = 6_000;

export interface ResumeEntry {
  tabId: string;
  paneId: string;
  folder: string;
  /** The command of a start-up offer; null for a conversation (its label is "resume.badge"). */
  cmd: string | null;
  ask?: string;
  at?: number;
  skipsPerms: boolean;
}

const folderOr = (cwd: string | undefined, title: string) =>
  cwd && !isHomeFolder(cwd) ? lastComponent(cwd) || title : title;

/** One entry per pane of the ordinary tabs that still carries an offer nobody took. */
export function resumeEntries(tabs: readonly Tab[], now: number): ResumeEntry[] {
  const out: ResumeEntry[] = [];
  for (const tab of tabs) {
    if (tab.chief) continue;
    for (const pane of panesOf(tab.layout)) {
      if ((pane.resumeOffer && pane.autoResume) || pane.agentProc || isAgentLive(pane, now)) continue;
      if (pane.resumeOffer) {
        out.push({
          tabId: tab.id,
          paneId: pane.id,
          folder: folderOr(pane.resumeOffer.cwd, tab.title),
          cmd: null,
          ask: pane.agentLastLine,
          at: pane.resumeOffer.at,
          skipsPerms: skipsPermissions(pane.resumeOffer),
        });
      } else if (pane.startupOffer) {
        out.push({
          tabId: tab.id,
          paneId: pane.id,
          folder: folderOr(pane.startupOffer.cwd, tab.title),
          cmd: pane.startupOffer.cmd,
          skipsPerms: false,
        });
      }
    }
  }
  return out;
}

/** The automatic-resume choice "Automatically" stands for. */
export const autoResumeChoice = (startupMode: unknown) => (startupMode === 'restore' ? 'all' : 'pinned');

/** "just now", "5m ago", "3h ago", "2d ago". */
export function offerAge(
  at: number,
  now: number,
  t: (k: string, p?: Record<string, number>) => string,
): string {
  const minutes = Math.max(0, Math.floor((now - at) / 60_000));
  if (minutes < 1) return t('sessions.justNow');
  if (minutes < 60) return t('sessions.minAgo', { n: minutes });
  if (minutes < 24 * 60) return t('sessions.hourAgo', { n: Math.floor(minutes / 60) });
  return t('sessions.dayAgo', { n: Math.floor(minutes / (24 * 60)) });
}

/** True 6 s after `on` became true, false at once when it turns false. */
function useDelayed(on: boolean, ms: number): boolean {
  const [ripe, setRipe] = useState(false);
  useEffect(() => {
    setRipe(false);
    if (!on) return;
    const timer = setTimeout(() => setRipe(true), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return on && ripe;
}

function ResumeCardBody({ entries }: { entries: ResumeEntry[] }) {
  const t = useTranslate();
  const ref = useLeavingClone(useRef<HTMLDivElement>(null));
  useFocusReturn(true, () => ref.current);
  const autoResume = useStore((s) => s.settings?.autoResume);
  const startupMode = useStore((s) => s.settings?.startupMode);
  const { requestResume, closeResumeCard, updateSettings } = useStore.getState();
  const now = Date.now();
  const ask = (autoResume ?? '') === '' && entries.some((e) => e.cmd === null);
  return (
    <div
      ref={ref}
      className="resume-card"
      role="dialog"
      aria-label={t('resume.cardTitle')}
      title={t('resume.cardTitle')}
    >
      <div className="resume-card-head">
        <span>{t('resume.cardTitle')}</span>
        <button
          type="button"
          className="icon-btn"
          title={t('common.cancel')}
          aria-label={t('common.cancel')}
          onClick={closeResumeCard}
        >
          ×
        </button>
      </div>
      {entries.map((e) => (
        <div key={e.paneId} className="resume-card-row">
          <div className="resume-card-text">
            <span className="resume-card-folder">{e.folder}</span>
            <span className={`resume-card-cmd${e.cmd === null ? ' is-agent' : ''}`}>
              {e.cmd ?? t('resume.badge')}
            </span>
            {e.skipsPerms && (
              <span className="resume-card-skips" title={t('resume.skipsPermsH')}>
                {t('resume.skipsPerms')}
              </span>
            )}
            {e.cmd === null && e.at !== undefined && (
              <span className="resume-card-age">{offerAge(e.at, now, t)}</span>
            )}
            {e.ask && <div className="resume-card-ask">{e.ask}</div>}
          </div>
          <button type="button" className="btn" onClick={() => requestResume(e.tabId, e.paneId, false)}>
            {t('resume.open')}
          </button>
          <button
            type="button"
            className="btn primary"
            onClick={() => requestResume(e.tabId, e.paneId, true)}
          >
            {`▶ ${t('resume.run')}`}
          </button>
        </div>
      ))}
      {ask && (
        <div className="resume-card-ask-auto">
          <span>{t('resume.autoAsk')}</span>
          <button
            type="button"
            className="btn"
            onClick={() => updateSettings({ autoResume: autoResumeChoice(startupMode) })}
          >
            {t('resume.autoYes')}
          </button>
          <button type="button" className="btn" onClick={() => updateSettings({ autoResume: 'off' })}>
            {t('resume.autoNo')}
          </button>
        </div>
      )}
      {entries.length > 1 && (
        <div className="resume-card-foot">
          <button
            type="button"
            className="btn primary"
            onClick={() => {
              for (const e of entries) requestResume(e.tabId, e.paneId, true);
            }}
          >
            {`▶ ${t('resume.runAll')}`}
          </button>
        </div>
      )}
    </div>
  );
}

/** Shown 6 s after a restore left offers, while any remain. */
export function ResumeCard() {
  const flag = useStore((s) => s.resumeCard);
  const tabs = useStore((s) => s.tabs);
  const shown = useDelayed(flag, RESUME_CARD_DELAY_MS);
  if (!shown) return null;
  const entries = resumeEntries(tabs, Date.now());
  return entries.length > 0 ? <ResumeCardBody entries={entries} /> : null;
}
