// The one place in the window that receives the backend's coordination
// events: it answers screen reads, queues approval prompts for the card,
// records prompts typed into panes, holds queued prompts on their panes,
// closes panes, hands activity to the log and passes notices on. Every
// command it calls ignores its own failure: the backend's time-out speaks.

import { backendApi } from '../../ipc/backend_api';
import { SubscriptionGroup } from '../../ipc/events';
import type { useStore } from '../../store/main_store';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { paneViewBySession } from '../terminal/pane_registry';
import { notePromptTyped } from '../terminal/transport';
import { dropApproval, enqueueApproval } from './approval_queue';

const ignore = () => {};

export interface CoordBridgeDeps {
  store: typeof useStore;
  /** The last n lines a pane's terminal view shows; null without a view. */
  screenLines?: (sessionId: string, n: number) => string[] | null;
  /** Records that a prompt was just typed into the pane. */
  notePrompted?: (sessionId: string) => void;
  /** A desktop notification (title, body, de-duplication key). */
  notice?: (title: string, body: string, key: string) => void;
}

/** How many lines a screen request reads: `max`, 80 when missing or 0, at most 5000. */
export function screenLineCount(max: unknown): number {
  const n = typeof max === 'number' && Number.isFinite(max) && max > 0 ? Math.floor(max) : 80;
  return Math.min(Math.max(n, 1), 5000);
}

/** The first pane, chief tab included, whose session id is `sessionId`. */
export function paneBySession(tabs: readonly Tab[], sessionId: unknown): { tab: Tab; pane: Pane } | null {
  if (typeof sessionId !== 'string' || !sessionId) return null;
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout)) if (pane.sessionId === sessionId) return { tab, pane };
  return null;
}

const defaultScreenLines = (sessionId: string, n: number) =>
  paneViewBySession(sessionId)?.readScreenLines(n) ?? null;

type Actions = {
  setPane?: (tabId: string, paneId: string, patch: Partial<Pane>) => void;
  closePane?: (tabId: string, paneId: string) => void;
  noteActivity?: (entry: Record<string, unknown>) => void;
};

/** Subscribes the window to the coordination events; answers the tear-down. */
export function startCoordBridge(deps: CoordBridgeDeps): () => void {
  const screenLines = deps.screenLines ?? defaultScreenLines;
  const notePrompted = deps.notePrompted ?? ((id: string) => notePromptTyped(id));
  const actions = () => deps.store.getState() as unknown as Actions & { tabs: Tab[] };
  const group = new SubscriptionGroup();

  group.listen<{ reqId?: unknown; sessionId?: unknown; max?: unknown }>('coord-screen', (p) => {
    if (!p || typeof p.reqId !== 'string' || !p.reqId) return;
    const lines = typeof p.sessionId === 'string' ? screenLines(p.sessionId, screenLineCount(p.max)) : null;
    backendApi.coordScreenReply(p.reqId, lines).catch(ignore);
  });
  group.listen('coord-approve', (p) => enqueueApproval(p));
  group.listen<{ reqId?: unknown }>('coord-approve-lapsed', (p) => {
    if (p && typeof p.reqId === 'string') dropApproval(p.reqId);
  });
  group.listen<{ sessionId?: unknown; text?: unknown }>('coord-queue', (p) => {
    const found = paneBySession(actions().tabs, p?.sessionId);
    if (found && typeof p.text === 'string')
      actions().setPane?.(found.tab.id, found.pane.id, { queuedPrompt: p.text });
  });
  group.listen<{ sessionId?: unknown }>('coord-prompted', (p) => {
    if (p && typeof p.sessionId === 'string' && p.sessionId) notePrompted(p.sessionId);
  });
  group.listen<Record<string, unknown>>('coord-activity', (p) => {
    if (p && typeof p === 'object') actions().noteActivity?.(p);
  });
  group.listen<{ text?: unknown }>('coord-notify', (p) => {
    const text = typeof p?.text === 'string' ? p.text : '';
    if (text) deps.notice?.('Corvella', text, `coord:${text}`);
  });
  group.listen<{ sessionId?: unknown }>('coord-close', (p) => {
    const found = paneBySession(actions().tabs, p?.sessionId);
    if (found) actions().closePane?.(found.tab.id, found.pane.id);
  });
  return () => group.dispose();
}
