// The window's answer to the chief's link op: tie the tab holding the
// helper's pane to the tab holding the lead's, and tell both agents.

import { backendApi } from '../../ipc/backend_api';
import { panesOf, type Tab } from '../../store/tab_types';
import { tieTabs, type TieDeps } from './tab_links';

export type LinkReply = { ok: true; message: string } | { ok: false; error: string };

/** The first tab outside the chief's that holds a pane with that session id. */
const openTabOf = (tabs: readonly Tab[], sessionId: unknown) =>
  typeof sessionId === 'string' && sessionId
    ? tabs.find((t) => !t.chief && panesOf(t.layout).some((p) => p.sessionId === sessionId))
    : undefined;

/** Ties the two tabs; the reply the link op hands back to the chief. */
export function linkReply(lead: unknown, helper: unknown, deps: TieDeps): LinkReply {
  const tabs = deps.store.getState().tabs;
  const leadTab = openTabOf(tabs, lead);
  const helperTab = openTabOf(tabs, helper);
  if (!leadTab || !helperTab) return { ok: false, error: 'one of those panes is not an open tab' };
  if (leadTab === helperTab)
    return { ok: false, error: 'they are panes of one tab — a tie is between two tabs' };
  const link = tieTabs(leadTab.id, helperTab.id, deps);
  if (!link) return { ok: false, error: 'could not tie them (a tab has no pane yet)' };
  return { ok: true, message: `"${link.sub.title}" now helps "${link.lead.title}" — both were told` };
}

/** Handles one "coord-link" request; a payload without a request id is not answered. */
export function answerLink(p: Record<string, unknown> | null | undefined, deps: TieDeps): void {
  if (!p || typeof p.reqId !== 'string' || !p.reqId) return;
  const reply = linkReply(p.lead, p.helper, deps);
  backendApi.coordWindowReply(p.reqId, reply).catch(() => {});
}
