// The one place in the window that receives the backend's coordination
// events: it answers screen reads, queues approval prompts for the card,
// records prompts typed into panes, holds queued prompts on their panes,
// closes panes, hands activity to the log and passes notices on; and it
// keeps the registry's pane names those of the tab strip. Every command it
// calls ignores its own failure: the backend's time-out speaks.

import { backendApi } from '../../ipc/backend_api';
import { SubscriptionGroup } from '../../ipc/events';
import type { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { paneViewBySession } from '../terminal/pane_registry';
import { notePromptTyped } from '../terminal/transport';
import { onWindows } from '../tabs/pane_rules';
import { dropApproval, enqueueApproval } from './approval_queue';
import { handle_spawn, readSpawnEvent, type SpawnDeps } from './coord_spawn';
import { listenChiefRequests } from '../chief/chief_requests';
import { translate } from '../../i18n/translate';
import { noteNewHelper } from './helper_reveal';
import { answerLink } from './coord_link';
import { coordText } from './coord_texts';
import { pageTieDeps, type TieDeps } from './tab_links';

const ignore = () => {};

export interface CoordBridgeDeps {
  store: typeof useStore;
  /** The last n lines a pane's terminal view shows; null without a view. */
  screenLines?: (sessionId: string, n: number) => string[] | null;
  /** Records that a prompt was just typed into the pane. */
  notePrompted?: (sessionId: string) => void;
  /** A desktop notification (title, body, de-duplication key). */
  notice?: (title: string, body: string, key: string) => void;
  /** What the spawn handling uses instead of the store and the backend (tests). */
  spawn?: SpawnDeps;
  /** What tying two tabs uses instead of the page (tests). */
  link?: TieDeps;
  /** An agent asked for this program's update ({name, from, to}). */
  updateRequested?: (request: { name?: unknown; from?: unknown; to?: unknown }) => void;
}

/** The spawn handling's view of the window: the store's tabs and the backend's worktree commands. */
export function storeSpawnDeps(store: typeof useStore): SpawnDeps {
  return {
    tabs: () => store.getState().tabs,
    servers: () => store.getState().servers,
    settings: () => store.getState().settings as Record<string, unknown> | null,
    localShell: () => store.getState().localShellName,
    windows: onWindows(),
    worktreePrep: (path, serverId) => backendApi.worktreePrep(path, serverId),
    worktreeCreate: (repo, branch, wt, top, copy) => backendApi.worktreeCreate(repo, branch, wt, top, copy),
    openSshTab: (server, options) => store.getState().openSshTab(server, null, options),
    openLocalTab: (title, options) => store.getState().openLocalTab(title, options),
    spawned: (reqId, sessionId) => void backendApi.coordSpawned(reqId, sessionId).catch(ignore),
    toast: (text, tabId) =>
      store.getState().showToast(text, 6000, 'success', {
        label: translate(store.getState().locale, 'coord.helperGo'),
        run: () => store.getState().setActive(tabId),
      }),
    warn: (text) => store.getState().showToast(text, 8000, 'warn'),
    t: (key, params) => translate(store.getState().locale, key, params),
    noteNewHelper,
    subscribe: (listener) => store.subscribe(listener),
  };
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
  syncCoordNames?: () => void;
};

/** Subscribes the window to the coordination events; answers the tear-down. */
export function startCoordBridge(deps: CoordBridgeDeps): () => void {
  const screenLines = deps.screenLines ?? defaultScreenLines;
  const notePrompted = deps.notePrompted ?? ((id: string) => notePromptTyped(id));
  const actions = () => deps.store.getState() as unknown as Actions & { tabs: Tab[] };
  const group = new SubscriptionGroup();

  const spawnDeps = deps.spawn ?? storeSpawnDeps(deps.store);
  group.listen<Record<string, unknown>>('coord-spawn', (p) => {
    const event = readSpawnEvent(p);
    // A tab that cannot be opened is not answered: the spawn op's time-out speaks.
    if (event) handle_spawn(event, spawnDeps).catch((err) => console.error('coord-spawn', err));
  });
  group.listen<{ reqId?: unknown; sessionId?: unknown; max?: unknown }>('coord-screen', (p) => {
    if (!p || typeof p.reqId !== 'string' || !p.reqId) return;
    const lines = typeof p.sessionId === 'string' ? screenLines(p.sessionId, screenLineCount(p.max)) : null;
    backendApi.coordScreenReply(p.reqId, lines).catch(ignore);
  });
  group.listen('coord-approve', (p) => enqueueApproval(p));
  group.listen<{ reqId?: unknown }>('coord-approve-lapsed', (p) => {
    if (p && typeof p.reqId === 'string') dropApproval(p.reqId);
  });
  // The one who asked has gone (hung up, its pane or agent ended): the card
  // closes, and the person is told why it vanished.
  group.listen<{ reqId?: unknown }>('coord-approve-withdrawn', (p) => {
    if (!p || typeof p.reqId !== 'string' || !dropApproval(p.reqId)) return;
    const { locale, showToast } = deps.store.getState();
    showToast(coordText(locale, 'coord.approve.withdrawn'), 5000, 'info');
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
  group.listen<{ name?: unknown; from?: unknown; to?: unknown }>('coord-update', (p) => {
    if (p && typeof p === 'object') deps.updateRequested?.(p);
  });
  group.listen<Record<string, unknown>>('coord-link', (p) =>
    answerLink(p, deps.link ?? pageTieDeps(deps.store)),
  );
  group.listen<{ sessionId?: unknown }>('coord-close', (p) => {
    const found = paneBySession(actions().tabs, p?.sessionId);
    if (found) actions().closePane?.(found.tab.id, found.pane.id);
  });
  listenChiefRequests(group, deps.store);
  // A renamed tab, a new active pane, a changed folder or a saved server's
  // new name changes what the strip shows; the registry hears it too.
  const stopNames = deps.store.subscribe((s, prev) => {
    if (
      s.tabs !== prev.tabs ||
      s.servers !== prev.servers ||
      s.settings !== prev.settings ||
      s.locale !== prev.locale
    )
      actions().syncCoordNames?.();
  });
  return () => {
    stopNames();
    group.dispose();
  };
}
