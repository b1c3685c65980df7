// The status bar's sums and rules, apart from its view: agents by state,
// usage totals, budget levels and the typed form of an uploaded path.

import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { quotePath, type QuoteKind } from '../terminal/typed_text';
import { reachesShare, toCents } from '../usage/money';

export interface UsageTotal {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
  found: boolean;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A backend total read field by field; a missing field counts 0. */
export function usageTotalOf(v: unknown): UsageTotal | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  return {
    input: num(r.input),
    output: num(r.output),
    cacheRead: num(r.cacheRead),
    cacheWrite: num(r.cacheWrite),
    // The backend sends a sum past what a number holds as null: too large, not nothing.
    costUsd: r.costUsd === null ? Infinity : num(r.costUsd),
    messages: num(r.messages),
    found: r.found === true,
  };
}

/** Local and remote usage together, field by field, or whichever exists. */
export function combineUsage(a: UsageTotal | null, b: UsageTotal | null): UsageTotal | null {
  if (!a || !b) return a ?? b;
  return {
    input: a.input + b.input,
    output: a.output + b.output,
    cacheRead: a.cacheRead + b.cacheRead,
    cacheWrite: a.cacheWrite + b.cacheWrite,
    costUsd: a.costUsd + b.costUsd,
    messages: a.messages + b.messages,
    found: a.found || b.found,
  };
}

export const tokensOf = (u: UsageTotal) => u.input + u.output + u.cacheRead + u.cacheWrite;

/** 1.2M, 3.4k or a whole number. */
export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(Math.round(n));
}

export interface AgentCounts {
  waiting: number;
  working: number;
  done: number;
}

/** Connected panes of ordinary tabs by their agent's state; stalled counts as waiting. */
export function agentCounts(tabs: readonly Tab[]): AgentCounts {
  const out: AgentCounts = { waiting: 0, working: 0, done: 0 };
  for (const tab of tabs) {
    if (tab.chief) continue;
    for (const pane of panesOf(tab.layout)) {
      if (pane.status !== 'connected') continue;
      if (pane.agentState === 'waiting' || pane.agentState === 'stalled') out.waiting++;
      else if (pane.agentState === 'working') out.working++;
      else if (pane.agentState === 'done') out.done++;
    }
  }
  return out;
}

/** The badge of the active pane: its agent's state while connected and busy, else its connection. */
export function paneBadge(pane: Pane): { className: string; textKey: string } {
  if (pane.status === 'connected' && pane.agentState && pane.agentState !== 'idle')
    return { className: `status-badge agent-${pane.agentState}`, textKey: `agent.${pane.agentState}` };
  return { className: `status-badge ${pane.status}`, textKey: `status.${pane.status}` };
}

/**
 * 0 below 80 % of the cap, 1 from 80 %, 2 from the cap, in whole cents;
 * null when there is no cap (none, or less than a cent).
 */
export function budgetLevel(cost: number, cap: number): 0 | 1 | 2 | null {
  if (!(cap > 0) || toCents(cap) <= 0) return null;
  if (reachesShare(cost, cap, 100)) return 2;
  if (reachesShare(cost, cap, 80)) return 1;
  return 0;
}

/**
 * Remembers each budget's last level and answers the level to warn about
 * when it rose; a level that falls is only remembered, so crossing again
 * warns again.
 */
export class BudgetWatch {
  private levels = new Map<string, number>();

  check(key: string, cost: number, cap: number): 1 | 2 | null {
    const level = budgetLevel(cost, cap);
    if (level === null) return null;
    const before = this.levels.get(key) ?? 0;
    this.levels.set(key, level);
    return level > before ? (level as 1 | 2) : null;
  }
}

/**
 * An uploaded file's path as typed into the pane: quoted for the pane's
 * shell (a name holding `$(…)` or a backtick must not run when the line is
 * submitted), followed by one blank; null when the name holds a control
 * character and cannot be typed safely.
 */
export function typedUploadPath(path: string, kind: QuoteKind): string | null {
  const word = quotePath(path, kind);
  return word === null ? null : `${word} `;
}

/** The widest folder the status bar's chip shows whole, in narrow characters. */
export const FOLDER_CHIP_WIDTH = 36;

// Hangul, CJK and full-width forms take two narrow characters' room.
const WIDE =
  /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;
const widthOf = (char: string) => (WIDE.test(char) ? 2 : 1);

/**
 * A long folder keeps its end, the part that tells folders apart, behind a
 * leading "…"; the slashes stay where they are. Cut between characters,
 * never inside one.
 */
export function folderChipText(path: string, max = FOLDER_CHIP_WIDTH): string {
  const chars = Array.from(path);
  if (chars.reduce((sum, c) => sum + widthOf(c), 0) <= max) return path;
  let room = max - 1;
  let start = chars.length;
  while (start > 0 && widthOf(chars[start - 1]) <= room) room -= widthOf(chars[--start]);
  return `…${chars.slice(start).join('')}`;
}
