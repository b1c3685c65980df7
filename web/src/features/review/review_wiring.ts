// Ties the review to the main window: the backend, the main store's tabs
// and servers, the agent's prompt (typed at once or put first in its queue
// line), the window link, and the watcher that follows the reviewed tab.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { emitToWindow, subscribe } from '../../ipc/events';
import { invokeCommand } from '../../ipc/invoke';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { isAgentLive } from '../agents/agent_state';
import { agentReadyForTyping } from '../coord/agent_ready';
import {
  paneInTalk,
  queueCounts,
  queuePromptFirst,
  registerPaneInTalk,
  useWorkQueue,
} from '../coord/work_queue';
import { typeOrThrow } from '../coord/pane_typing';
import { stripTypedControls } from '../terminal/typed_text';
import { countFeature } from '../stats/count_feature';
import { popOutReview, startReviewHost, useReviewCtx, useReviewPopped, type ReviewCtx } from './review_link';
import {
  forgetTypedFolders,
  reloadReview,
  setReviewDeps,
  closeReview,
  useReview,
  type ReviewDeps,
} from './review_store';

// Talks tell the queue which panes they hold; the review asks the same.
export { registerPaneInTalk };

/** Whether a prompt may be typed into the pane now rather than queued. */
export function paneTakesPromptNow(pane: Pane, now: number): boolean {
  const queue = useWorkQueue.getState();
  const counts = queueCounts(queue.items, pane.id);
  const state = pane.agentState ?? 'idle';
  return (
    pane.status === 'connected' &&
    !!pane.sessionId &&
    isAgentLive(pane, now) &&
    agentReadyForTyping(pane.id) &&
    (state === 'idle' || state === 'done') &&
    !pane.queuedPrompt &&
    !pane.coordBrief &&
    !paneInTalk(pane.id) &&
    counts.wait + counts.sent === 0 &&
    !queue.paused &&
    !queue.pausedLines.includes(pane.id)
  );
}

export async function deliver(pane: Pane, tab: Tab, text: string): Promise<'now' | 'queue'> {
  const clean = stripTypedControls(text);
  if (paneTakesPromptNow(pane, Date.now())) {
    await typeOrThrow({ road: 'review', sessionId: pane.sessionId!, text: clean });
    return 'now';
  }
  queuePromptFirst(pane.id, clean, tab.title);
  return 'queue';
}

function t(key: string, params?: Record<string, string | number>): string {
  return translate(useStore.getState().locale, key, params);
}

export const reviewDeps: ReviewDeps = {
  reviewGit: (serverId, cwd, cmds, inputs) => backendApi.reviewGit(serverId, cwd, cmds, inputs ?? null),
  tabs: () => useStore.getState().tabs,
  activeTabId: () => useStore.getState().activeTabId,
  servers: () => useStore.getState().servers,
  sessions: (serverId) =>
    serverId ? backendApi.claudeSessionsRemote(serverId) : backendApi.claudeSessionsLocal(),
  toast: (text, ms, kind) => useStore.getState().showToast(text, ms, kind),
  t,
  countUse: countFeature,
  deliver,
  popOut: () => popOutReview(),
  popped: () => useReviewPopped.getState().popped,
  storage: localStorage,
  now: Date.now,
};

/** What the review's header shows of the reviewed tab. */
export function reviewCtx(): ReviewCtx {
  const s = useReview.getState();
  const main = useStore.getState();
  const tab = main.tabs.find((x) => x.id === s.tabId);
  const server = s.serverId ? main.servers.find((x) => x.id === s.serverId) : undefined;
  return {
    tabTitle: tab?.title ?? '',
    hasPane: !!tab && panesOf(tab.layout).some((p) => p.id === s.paneId),
    serverName: s.serverId ? server?.name || s.serverId : null,
  };
}

/**
 * Follows the tab list: typed folders of closed tabs are forgotten, the
 * review closes with its tab, and the list is read again when the agent
 * finishes a turn while some sent comment is open (fixed lines then show
 * as likely fixed).
 */
function watchTabs(): () => void {
  return useStore.subscribe((s, prev) => {
    if (s.tabs === prev.tabs) return;
    forgetTypedFolders(new Set(s.tabs.map((x) => x.id)));
    const r = useReview.getState();
    if (!r.open || !r.tabId) return;
    const tab = s.tabs.find((x) => x.id === r.tabId);
    if (!tab) {
      closeReview();
      return;
    }
    const before = prev.tabs.find((x) => x.id === r.tabId);
    const was = before ? panesOf(before.layout).find((p) => p.id === r.paneId)?.agentState : undefined;
    const now = panesOf(tab.layout).find((p) => p.id === r.paneId)?.agentState;
    const finished = was === 'working' && (now === 'done' || now === 'idle' || now === undefined);
    if (finished && r.comments.some((c) => c.sentAt && !c.done)) void reloadReview().catch(() => {});
  });
}

/** Started once with the main window; answers the tear-down. */
export function startReview(): () => void {
  setReviewDeps(reviewDeps);
  const stopHost = startReviewHost({
    emitTo: (label, event, payload) => emitToWindow(label, event, payload),
    listen: (event, handler) => subscribe(event, handler),
    storage: localStorage,
    openWindow: (args) => invokeCommand('open_review_window', args),
    ctx: reviewCtx,
    watchCtx: (listener) =>
      useStore.subscribe((s, prev) => {
        if (s.tabs !== prev.tabs || s.servers !== prev.servers) listener();
      }),
    toast: (text, ms) => useStore.getState().showToast(text, ms, 'warn'),
  });
  const stopWatch = watchTabs();
  // The main window's header reads the same context the review window receives.
  const updateCtx = () => {
    const next = reviewCtx();
    const now = useReviewCtx.getState().ctx;
    if (next.tabTitle !== now.tabTitle || next.hasPane !== now.hasPane || next.serverName !== now.serverName)
      useReviewCtx.setState({ ctx: next });
  };
  updateCtx();
  const stopCtx = [useStore.subscribe(updateCtx), useReview.subscribe(updateCtx)];
  return () => {
    stopCtx.forEach((stop) => stop());
    stopWatch();
    stopHost();
    setReviewDeps(null);
  };
}
