// Joining two ends (saved entries or tabs): which actions the join menu
// offers, and running them. Linking, talking and keeping code in step are
// the coordination feature's; they are asked for through one seam and are
// refused before any tab is opened while that feature is not part of the
// page.

import type { Server } from '../../api/records';
import { useStore } from '../../store/main_store';
import type { JoinEnd } from './sidebar_state';

export type JoinAction = 'link' | 'talk' | 'files' | 'sync';

export const JOIN_ICONS: Record<JoinAction, string> = { link: '🔗', talk: '⇄', files: '📄', sync: '⎇' };

/** The actions two ends offer, in menu order. */
export function joinActions(a: JoinEnd, b: JoinEnd): JoinAction[] {
  if (a.kind === b.kind && a.id === b.id) return [];
  const out: JoinAction[] = ['link', 'talk'];
  if (a.host === 'ssh' || b.host === 'ssh') out.push('files');
  out.push('sync');
  return out;
}

/** What the coordination feature lends the join menu. */
export interface JoinCoordination {
  tieTabs(leadTabId: string, helperTabId: string): Promise<boolean>;
  openTalkDraft(tabA: string, tabB: string): void;
}

/**
 * The coordination calls, or null while the coordination front-end is not
 * part of the page; every action but "files" is refused then.
 */
export function joinCoordination(): JoinCoordination | null {
  return null;
}

export class JoinError extends Error {}

/** Runs one join action; rejects with the message the menu shows. */
export async function runJoin(lead: JoinEnd, helper: JoinEnd, action: JoinAction): Promise<void> {
  const store = useStore.getState();
  if (action === 'files') {
    const ids = [
      ...new Set([lead, helper].filter((e) => e.host === 'ssh' && e.serverId).map((e) => e.serverId!)),
    ];
    if (ids.length === 0)
      throw new JoinError('both ends are on this computer — there is no server to open a file window for');
    for (const id of ids) {
      const server = store.servers.find((s: Server) => s.id === id);
      if (server) store.openSftp(server);
    }
    return;
  }
  if (!joinCoordination()) throw new JoinError('not available yet');
}
