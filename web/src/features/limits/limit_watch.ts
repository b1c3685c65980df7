// The warning marks of Claude's five-hour window: each window warns at most
// once at 80 % and once at 95 %. The mark is kept in memory only, so after a
// restart a reading that is still high warns once more.

import type { PlanWindow } from '../usage/usage_model';

export type LimitLevel = 0 | 80 | 95;
export type WarnLevel = Exclude<LimitLevel, 0>;

const THRESHOLDS: readonly LimitLevel[] = [95, 80];
/** Reset times this close apart name the same window (the server rounds them). */
const SAME_WINDOW_MS = 60_000;

export function limitLevel(usedPercent: number): LimitLevel {
  return THRESHOLDS.find((t) => usedPercent >= t) ?? 0;
}

/** Equal reset times, or two known ones less than a minute apart. */
export function sameWindow(a: number | null, b: number | null): boolean {
  if (a === b) return true;
  return a !== null && b !== null && Math.abs(a - b) < SAME_WINDOW_MS;
}

export class LimitWatch {
  private mark: { level: LimitLevel; resetsAtMs: number | null } | null = null;

  /** Records the reading; answers its level when a warning is due, else null. */
  check(session: PlanWindow): WarnLevel | null {
    const level = limitLevel(session.usedPercent);
    const before = this.mark && sameWindow(this.mark.resetsAtMs, session.resetsAtMs) ? this.mark.level : 0;
    this.mark = { level, resetsAtMs: session.resetsAtMs };
    // A rise is never to 0.
    return level > before ? (level as WarnLevel) : null;
  }
}
