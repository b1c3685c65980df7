// What the main window does with each plan reading: when Claude's
// five-hour window crosses 80 % or 95 %, the limit card (and a desktop
// notification while the window is in the background); and the texts of
// that warning.

import { createStore } from '../../store/create_store';
import type { AgentPlanReading } from '../usage/usage_model';
import type { Briefing } from './briefing';
import { LimitWatch, type WarnLevel } from './limit_watch';

export interface LimitCard {
  pct: number;
  level: WarnLevel;
  resetsAtMs: number | null;
  etaMs: number | null;
}

export interface LimitsState {
  card: LimitCard | null;
  briefing: Briefing | null;
  /** The last `agent_plans` answer; null until one arrived. */
  plans: AgentPlanReading[] | null;
}

export const useLimits = createStore<LimitsState>({ card: null, briefing: null, plans: null });

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The card's and the notification's title. */
export const limitTitle = (card: LimitCard, t: Translate) => t('limit.title', { pct: card.pct });

/** The estimate and the reset lines, those that apply. */
export function limitLines(card: LimitCard, t: Translate, time: (ms: number) => string): string[] {
  const lines: string[] = [];
  if (card.etaMs !== null) lines.push(t('limit.eta', { time: time(card.etaMs) }));
  if (card.resetsAtMs !== null) lines.push(t('limit.resets', { time: time(card.resetsAtMs) }));
  return lines;
}

export interface LimitDeps {
  notifyOn(): boolean;
  focused(): boolean;
  /** When the limit is reached at the present pace, by the usage store's forecast. */
  etaMs(): number | null;
  notify(title: string, body: string, tag: string): void;
  t: Translate;
  time(ms: number): string;
}

/** One watch per main window; every plan reading passes through `note`. */
export function limitAlerts(deps: LimitDeps) {
  const watch = new LimitWatch();
  return {
    note(plans: AgentPlanReading[]): void {
      useLimits.setState({ plans });
      const session = plans.find((p) => p.agent === 'claude')?.session;
      if (!session) return;
      const level = watch.check(session);
      if (level === null || !deps.notifyOn()) return;
      const card: LimitCard = {
        pct: Math.round(session.usedPercent),
        level,
        resetsAtMs: session.resetsAtMs,
        etaMs: deps.etaMs(),
      };
      useLimits.setState({ card });
      if (!deps.focused())
        deps.notify(
          limitTitle(card, deps.t),
          limitLines(card, deps.t, deps.time).join(' · '),
          `limit:${level}`,
        );
    },
  };
}
