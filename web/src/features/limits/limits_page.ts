// The limit warning, the hand-over and the briefing wired to the page: the
// main store, the usage store, the backend and the window's events.

import { backendApi } from '../../ipc/backend_api';
import { emitEvent } from '../../ipc/events';
import { clockTime, dayAndTime, translate, type MessageParams } from '../../i18n/translate';
import { readText, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import type { MainStore } from '../../store/types';
import { askConfirm } from '../../ui/question_cards';
import { notifyUser } from '../alerts/notify_user';
import { resumeEntries } from '../alerts/resume_card';
import { assistantAsker, registerPaletteOpener } from '../palette/actions';
import { registerQuitFlusher, unregisterQuitFlusher } from '../../store/quit_flushers';
import { forecastFor } from '../usage/usage_store';
import { planReadings } from '../usage/usage_model';
import { openUsage } from '../usage/usage_open';
import type { AgentPlanReading } from '../usage/usage_model';
import { AwayWatch, LAST_SEEN_KEY, readStoredTime } from './away_watch';
import { briefingDue, briefingText, buildBriefing } from './briefing';
import { handOverToCodex } from './handover';
import { limitAlerts, useLimits } from './limit_alerts';

const t = (key: string, params?: MessageParams) => translate(useStore.getState().locale, key, params);
export const pageClock = (ms: number) => clockTime(ms, useStore.getState().locale);
export const pageDayTime = (ms: number) => dayAndTime(ms, useStore.getState().locale);

/** The message the assistant gets from the briefing's button. */
export const SUM_UP_BRIEFING = 'Sum up the briefing';

const alerts = limitAlerts({
  notifyOn: () => useStore.getState().settings?.notifyEnabled !== false,
  focused: () => document.hasFocus(),
  etaMs: () => forecastFor('claude', Date.now())?.etaMs ?? null,
  notify: notifyUser,
  t,
  time: pageClock,
});

/** Every `agent_plans` answer of the status bar comes through here. */
export const noteLimitReading = (plans: AgentPlanReading[]) => alerts.note(plans);

/** The restored panes' resume card has the corner: the other cards wait. */
export const resumeCardShowing = (s: MainStore) =>
  s.resumeCard && resumeEntries(s.tabs, Date.now()).length > 0;

export function closeLimitCard(): void {
  useLimits.setState({ card: null });
}

export function seeUsage(): void {
  closeLimitCard();
  openUsage('today');
}

export async function continueInCodex(): Promise<void> {
  try {
    const asked = await handOverToCodex({
      tabs: () => useStore.getState().tabs,
      activeTabId: () => useStore.getState().activeTabId,
      confirm: (text) => askConfirm(text),
      paneResult: (query) => backendApi.assistantPaneResult(query),
      spawn: (request) => emitEvent('coord-spawn', request),
      toast: (text) => useStore.getState().showToast(text, 6000, 'warn'),
      now: Date.now,
      t,
    });
    if (asked) closeLimitCard();
  } catch (err) {
    useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
  }
}

/** The last plan answer, asked for when none has come yet; a failure gives none. */
async function knownPlans(): Promise<AgentPlanReading[]> {
  const known = useLimits.getState().plans;
  if (known) return known;
  try {
    return planReadings(await backendApi.agentPlans());
  } catch {
    return [];
  }
}

let building = false;

/** `since` null: what happened over the usual span up to now. */
async function showBriefing(since: number | null): Promise<void> {
  building = true;
  try {
    const plans = await knownPlans();
    useLimits.setState({ briefing: buildBriefing(useStore.getState().tabs, since, plans, Date.now()) });
  } finally {
    building = false;
  }
}

/** The palette's rows of the limits: the briefing on demand and the hand-over to Codex. */
export function registerLimitsPaletteRows(): () => void {
  const offs = [
    registerPaletteOpener('briefing', () => void showBriefing(null)),
    registerPaletteOpener('handoff-codex', () => void continueInCodex()),
  ];
  return () => offs.forEach((off) => off());
}

export function closeBriefing(): void {
  useLimits.setState({ briefing: null });
}

/** Sends the assistant off to sum up; null while the assistant is not part of the page. */
export function sumUpBriefing(): (() => void) | null {
  const ask = assistantAsker();
  if (!ask) return null;
  return () => {
    closeBriefing();
    ask(SUM_UP_BRIEFING);
  };
}

/**
 * For the assistant: a briefing looking back to `since` when one is given,
 * else the one shown, else one of the present moment.
 */
export async function briefingForAssistant(since: number | null = null): Promise<string> {
  const shown = since === null ? useLimits.getState().briefing : null;
  const briefing = shown ?? buildBriefing(useStore.getState().tabs, since, await knownPlans(), Date.now());
  return briefingText(briefing, pageDayTime);
}

// Presses are caught before any view can stop them; only the window's own
// focus counts, not a view that takes the focus by itself.
const PRESS_EVENTS = ['keydown', 'pointerdown'] as const;

/** Started once with the main window; answers the tear-down. */
export function startBriefingWatch(): () => void {
  const watch = new AwayWatch({
    now: Date.now,
    read: () => readStoredTime(readText(LAST_SEEN_KEY)),
    write: (ms) => writeText(LAST_SEEN_KEY, String(ms)),
    due: (lastSeen, now) => briefingDue(useStore.getState().settings, lastSeen, now),
    shown: () => building || useLimits.getState().briefing !== null,
    show: (since) => void showBriefing(since),
  });
  watch.start();
  const seen = () => watch.seen();
  const flush = () => watch.flush();
  for (const name of PRESS_EVENTS) window.addEventListener(name, seen, true);
  window.addEventListener('focus', seen);
  window.addEventListener('pagehide', flush);
  window.addEventListener('beforeunload', flush);
  registerQuitFlusher(LAST_SEEN_KEY, async () => flush());
  return () => {
    watch.stop();
    for (const name of PRESS_EVENTS) window.removeEventListener(name, seen, true);
    window.removeEventListener('focus', seen);
    window.removeEventListener('pagehide', flush);
    window.removeEventListener('beforeunload', flush);
    unregisterQuitFlusher(LAST_SEEN_KEY);
  };
}
