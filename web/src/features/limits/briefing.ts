// The briefing for a person coming back: when it is due, what it lists
// (finished, waiting and stuck panes, the plan limits) and its plain-text
// form for the assistant. Pure, so the card, the away watch and the tests
// share one set of rules.

import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { agentLabel, type AgentPlanReading } from '../usage/usage_model';

const HOUR = 3_600_000;
export const DEFAULT_AWAY_HOURS = 8;
/** The span a briefing without a start time looks back over. */
export const UNDATED_SPAN_MS = 8 * HOUR;
const DETAIL_MAX = 160;

/** Why a pane is in the trouble list. */
export type TroubleReason = 'error' | 'closed' | 'missing' | 'stuck';

export interface BriefingEntry {
  tabId: string;
  paneId: string;
  title: string;
  /** When the pane's agent state last changed (0 when unknown). */
  at: number;
  reason?: TroubleReason;
  /** The missing program, for `missing`. */
  cmd?: string;
  /** The agent's last line, for waiting and stuck panes. */
  line?: string;
}

export interface Briefing {
  since: number | null;
  finished: BriefingEntry[];
  waiting: BriefingEntry[];
  trouble: BriefingEntry[];
  plans: AgentPlanReading[];
}

export interface BriefingSettings {
  briefing?: unknown;
  briefingAwayHours?: unknown;
}

/** The hours away that call for a briefing: the setting when it is a positive number, else 8. */
export function awayHours(settings: BriefingSettings | null | undefined): number {
  const hours = settings?.briefingAwayHours;
  return typeof hours === 'number' && Number.isFinite(hours) && hours > 0 ? hours : DEFAULT_AWAY_HOURS;
}

/** Whether a person last seen at `lastSeen` gets a briefing at `now`. */
export function briefingDue(
  settings: BriefingSettings | null | undefined,
  lastSeen: number,
  now: number,
): boolean {
  if (settings?.briefing === false || !(lastSeen > 0)) return false;
  return now - lastSeen >= awayHours(settings) * HOUR;
}

/** The tab's title, with the pane's own where a split tab's pane carries another one. */
export function entryTitle(tab: Tab, pane: Pane, paneCount: number): string {
  return paneCount > 1 && pane.title && pane.title !== tab.title ? `${tab.title} · ${pane.title}` : tab.title;
}

const lineOf = (pane: Pane) => (pane.agentLastLine ? pane.agentLastLine : undefined);

/** What every pane of every tab contributes; each list oldest state first. */
export function buildBriefing(
  tabs: readonly Tab[],
  since: number | null,
  plans: readonly AgentPlanReading[],
  now: number,
): Briefing {
  const from = since ?? now - UNDATED_SPAN_MS;
  const out: Briefing = { since, finished: [], waiting: [], trouble: [], plans: [] };
  for (const tab of tabs) {
    const panes = panesOf(tab.layout);
    for (const pane of panes) {
      const entry: BriefingEntry = {
        tabId: tab.id,
        paneId: pane.id,
        title: entryTitle(tab, pane, panes.length),
        at: pane.agentStateAt ?? 0,
      };
      if (pane.status === 'error' || pane.status === 'closed') {
        if (pane.sawAgent)
          out.trouble.push({ ...entry, reason: pane.status === 'error' ? 'error' : 'closed' });
        continue;
      }
      if (pane.status !== 'connected' || pane.muteNotify) continue;
      if (typeof pane.cmdMissing === 'string' && pane.cmdMissing)
        out.trouble.push({ ...entry, reason: 'missing', cmd: pane.cmdMissing });
      else if (pane.agentState === 'stalled')
        out.trouble.push({ ...entry, reason: 'stuck', line: lineOf(pane) });
      else if (pane.agentState === 'waiting') out.waiting.push({ ...entry, line: lineOf(pane) });
      else if (pane.agentState === 'done' && entry.at >= from) out.finished.push(entry);
    }
  }
  for (const list of [out.finished, out.waiting, out.trouble]) list.sort((a, b) => a.at - b.at);
  out.plans = plans.filter((p) => p.session || p.weekly);
  return out;
}

export const briefingEmpty = (b: Briefing) =>
  b.finished.length + b.waiting.length + b.trouble.length === 0 && b.plans.length === 0;

/** The English words of a trouble reason, as the assistant reads them. */
const REASON_TEXT: Record<Exclude<TroubleReason, 'missing'>, string> = {
  error: 'connection error',
  closed: 'disconnected',
  stuck: 'stuck',
};

/** An entry's detail for the assistant: the reason and the last line, whichever exist. */
function entryDetail(e: BriefingEntry): string {
  if (e.reason === 'missing') return `'${e.cmd ?? ''}' is not installed there`;
  const reason = e.reason ? REASON_TEXT[e.reason] : '';
  const line = e.line ?? '';
  return reason && line ? `${reason} · ${line}` : reason || line;
}

const cut = (text: string, max: number) => Array.from(text).slice(0, max).join('');

const windowPercent = (w: AgentPlanReading['session']) => (w ? `${Math.round(w.usedPercent)}%` : '?');
const windowResets = (w: AgentPlanReading['session'], time: (ms: number) => string) =>
  w && w.resetsAtMs !== null ? ` (resets ${time(w.resetsAtMs)})` : '';

/** The briefing as plain text, the form the assistant is given. */
export function briefingText(b: Briefing, time: (ms: number) => string): string {
  const lines = [b.since !== null ? `Since ${time(b.since)}:` : 'Right now:'];
  const sections: Array<[string, BriefingEntry[]]> = [
    ['Finished', b.finished],
    ['Waiting for the person', b.waiting],
    ['Stalled / failed', b.trouble],
  ];
  for (const [name, entries] of sections) {
    if (entries.length === 0) {
      lines.push(`${name}: none`);
      continue;
    }
    lines.push(`${name}:`);
    for (const e of entries) {
      const detail = entryDetail(e);
      lines.push(`- ${e.tabId} "${e.title}"${detail ? ` · ${cut(detail, DETAIL_MAX)}` : ''}`);
    }
  }
  if (b.plans.length === 0) lines.push('Plan usage: not known');
  for (const p of b.plans)
    lines.push(
      `Plan ${agentLabel(p.agent)}: 5-hour ${windowPercent(p.session)}${windowResets(p.session, time)}; ` +
        `weekly ${windowPercent(p.weekly)}${windowResets(p.weekly, time)}`,
    );
  return lines.join('\n');
}
