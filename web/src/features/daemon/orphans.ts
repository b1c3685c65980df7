// Background sessions: which of the daemon's shells no pane shows, and how
// the card names them.

import type { SessionInfo } from '../../api/records';

/**
 * The orphans among the daemon's sessions: not shown by any pane and with
 * no program attached, in the daemon's order.
 */
export function orphansOf(sessions: readonly SessionInfo[], shownIds: ReadonlySet<string>): SessionInfo[] {
  return sessions.filter((s) => !shownIds.has(s.id) && !s.attached);
}

/**
 * What the card's list becomes after a look at the daemon: the new orphans
 * when there is at least one, else null (the list stays as it is, so a card
 * already shown is not emptied by a look that found nothing new).
 */
export function nextOrphanList(
  sessions: readonly SessionInfo[],
  shownIds: ReadonlySet<string>,
): SessionInfo[] | null {
  if (sessions.length === 0) return null;
  const orphans = orphansOf(sessions, shownIds);
  return orphans.length > 0 ? orphans : null;
}

const pieces = (path: string) => path.split(/[/\\]/).filter((p) => p.length > 0);

/** The folder a row shows: the last non-empty component of `cwd`; null when there is no `cwd`. */
export function folderLabel(cwd: string | null | undefined): string | null {
  if (!cwd) return null;
  const parts = pieces(cwd);
  return parts.length > 0 ? parts[parts.length - 1] : cwd;
}

/** The title of a tab that takes a session back: its folder's name, "Local" without one. */
export function adoptTitle(cwd: string | null | undefined): string {
  if (!cwd) return 'Local';
  const trimmed = cwd.replace(/[/\\]+$/, '');
  const parts = pieces(trimmed);
  return parts.length > 0 ? parts[parts.length - 1] : cwd;
}

export type AgeText =
  | { key: 'daemon.age.now' }
  | { key: 'daemon.age.minutes' | 'daemon.age.hours' | 'daemon.age.days'; n: number };

/** How old a session reads: under a minute "just now", then minutes, hours, days (whole, rounded down). */
export function ageOf(ageSecs: number): AgeText {
  if (ageSecs < 60) return { key: 'daemon.age.now' };
  const minutes = Math.floor(ageSecs / 60);
  if (minutes < 60) return { key: 'daemon.age.minutes', n: minutes };
  const hours = Math.floor(ageSecs / 3600);
  if (hours < 24) return { key: 'daemon.age.hours', n: hours };
  return { key: 'daemon.age.days', n: Math.floor(hours / 24) };
}
