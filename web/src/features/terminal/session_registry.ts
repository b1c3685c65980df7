// The mounted terminal session of each pane, by pane id. Kept apart from the
// view so that the window's drop routing can ask without loading the
// terminal itself; only the lazily loaded view fills it.

import type { TerminalSession } from './terminal_session';

const sessions = new Map<string, TerminalSession>();

export function setTerminalSession(paneId: string, session: TerminalSession): void {
  sessions.set(paneId, session);
}

/** Forgets the pane's session, unless a newer one has taken its place. */
export function forgetTerminalSession(paneId: string, session: TerminalSession): void {
  if (sessions.get(paneId) === session) sessions.delete(paneId);
}

/** The mounted session of a pane, for the window's drop routing. */
export const terminalSessionOf = (paneId: string) => sessions.get(paneId);
