// What errands and agent talks share: finding a tab's pane, telling whether
// an agent runs there and takes input, reading the agent's answer to a
// keyed message from its conversation, noticing that no answer comes, and
// cleaning and clipping text before it is typed into another agent.

import type { ConversationEntry, PaneAgentSession } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf, type AgentState, type Pane, type Tab } from '../../store/tab_types';
import { isAgentLive, readyForPrompt } from '../agents/agent_state';
import { notifyUser } from '../alerts/notify_user';
import { agentReadyForTyping } from '../coord/agent_ready';
import { countFeature } from '../stats/count_feature';
import { shownStripTitles } from '../tabs/coord_names';
import { findPane, firstPane } from '../tabs/layout';
import { onWindows } from '../tabs/pane_rules';
import { paneView } from '../terminal/pane_registry';
import { typeOrThrow } from '../coord/pane_typing';

export const AGENTS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export const ENGINE_MS = 1500;
/** A message typed this long ago may not have reached the agent's conversation yet. */
export const SETTLE_MS = 2500;
export const STUCK_MS = 45_000;
export const CLIP_CHARS = 6000;
const SESSION_ASK_MS = 4500;
const REMOTE_MISS_MS = 15_000;
const CONVERSATION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;

type ToastKind = 'plain' | 'info' | 'warn' | 'success';

/** The backend commands the relay reads answers with. */
export interface RelayBackend {
  paneAgentSessions(ids: string[]): Promise<Record<string, PaneAgentSession>>;
  sessionReplyLocal(agent: string, sessionId: string, key: string): Promise<string | null>;
  sessionReplyRemote(serverId: string, path: string, key: string): Promise<string | null>;
  sessionReplyRemoteId(
    serverId: string,
    agent: string,
    sessionId: string,
    key: string,
    cwd?: string | null,
  ): Promise<string | null>;
  claudeSessionsRemote(serverId: string): Promise<ConversationEntry[]>;
}

/** What errands and talks act on: the page's store and backend, or a test's. */
export interface RelayDeps {
  now(): number;
  tabs(): readonly Tab[];
  /** The title the tab bar shows for a tab. */
  titleOf(tab: Tab): string;
  /** The last n lines of a pane's terminal view; null without a view. */
  screenLines(paneId: string, n: number): string[] | null;
  /** Types a message and Enter into a session (notes the time of the input first). */
  typeMessage(sessionId: string, text: string): Promise<void>;
  /** The screen check before typing on the window's own (see agent_ready). */
  readyForTyping(paneId: string): boolean;
  backend: RelayBackend;
  toast(text: string, ms: number, kind: ToastKind): void;
  notify(title: string, body: string, tag: string): void;
  count(name: string): void;
  t(key: string, params?: Record<string, string | number>): string;
  /** The startup command of a saved server, for the readability check. */
  serverStartup(serverId: string): string;
  /** Whether the program runs on Windows (only there is an npm-installed claude invisible). */
  windows: boolean;
  /** Brings a tab and pane to the front. */
  focusPane(tabId: string, paneId: string): void;
}

export function pageRelayDeps(store = useStore): RelayDeps {
  const s = () => store.getState();
  return {
    now: () => Date.now(),
    tabs: () => s().tabs,
    // As the strip names the tab, " · N" mark included, so that a menu
    // never lists two tabs under one name.
    titleOf: (tab) => shownStripTitles(s())(tab),
    screenLines: (paneId, n) => paneView(paneId)?.readScreenLines(n) ?? null,
    typeMessage: (sessionId, text) => typeOrThrow({ road: 'talk', sessionId, text }),
    readyForTyping: (paneId) => agentReadyForTyping(paneId),
    backend: backendApi,
    toast: (text, ms, kind) => s().showToast(text, ms, kind),
    notify: notifyUser,
    count: countFeature,
    t: (key, params) => translate(s().locale, key, params),
    serverStartup: (serverId) => {
      const server = s().servers.find((x) => x.id === serverId);
      return typeof server?.startup === 'string' ? server.startup : '';
    },
    windows: onWindows(),
    focusPane: (tabId, paneId) => {
      s().setActive(tabId);
      s().setActivePane(tabId, paneId);
      setTimeout(() => paneView(paneId)?.focus?.(), 0);
    },
  };
}

/** The tab's active pane, or none. */
export function tabPane(tabs: readonly Tab[], tabId: string | null | undefined): Pane | null {
  const tab = tabs.find((t) => t.id === tabId);
  if (!tab) return null;
  return findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout) ?? null;
}

export interface PanePlace {
  tab: Tab;
  pane: Pane;
  title: string;
}

/** Where a pane lives, searched through all tabs. */
export function paneWhere(deps: Pick<RelayDeps, 'tabs' | 'titleOf'>, paneId: string): PanePlace | null {
  for (const tab of deps.tabs()) {
    const pane = panesOf(tab.layout).find((p) => p.id === paneId);
    if (pane) return { tab, pane, title: deps.titleOf(tab) };
  }
  return null;
}

/** The agent running in the pane, by its process, its conversation, or its having been seen. */
export function paneAgent(pane: Pane): string | null {
  if (pane.agentProc && (AGENTS as readonly string[]).includes(pane.agentProc)) return pane.agentProc;
  if (pane.agentSession) return pane.agentSession.agent || 'claude';
  if (pane.sawAgent) return 'claude';
  return null;
}

export const agentLive = (pane: Pane, now: number) => isAgentLive(pane, now);

/**
 * Whether a message may be typed into the pane now: the agent takes input in
 * its state, and the screen does not speak against it (an SSH agent that quit
 * would leave each typed line to the server's shell).
 */
export function readyForInput(deps: Pick<RelayDeps, 'now' | 'readyForTyping'>, pane: Pane): boolean {
  const state = pane.agentState as AgentState | undefined;
  if (!state || !readyForPrompt(pane, state, deps.now())) return false;
  return deps.readyForTyping(pane.id);
}

export const isConnected = (pane: Pane | null | undefined): pane is Pane =>
  !!pane && pane.status === 'connected';

export interface PaneFacts {
  kind: 'local' | 'ssh';
  hasId: boolean;
  hookSeen: boolean;
  agentProc: string;
  startup: string;
  windows: boolean;
}

export function paneFacts(deps: Pick<RelayDeps, 'serverStartup' | 'windows'>, pane: Pane): PaneFacts {
  const own = typeof pane.launchStartup === 'string' ? pane.launchStartup : '';
  return {
    kind: pane.kind,
    hasId: !!pane.agentSession?.sessionId,
    hookSeen: pane.hookSeen === true,
    agentProc: typeof pane.agentProc === 'string' ? pane.agentProc : '',
    startup: own || (pane.serverId ? deps.serverStartup(pane.serverId) : ''),
    windows: deps.windows,
  };
}

/** Why an agent's replies may not be readable in this pane; none when they are. A warning only. */
export function paneReadability(f: PaneFacts): string | null {
  if (f.hasId) return null;
  if (f.kind === 'local') {
    if ((AGENTS as readonly string[]).includes(f.agentProc)) return null;
    return f.windows ? 'winNpm' : null;
  }
  if (f.hookSeen) return 'oldHook';
  if (/\bcodex\b/i.test(f.startup) && !/\bclaude\b/i.test(f.startup)) return 'sshCodex';
  if (/\btmux\b/i.test(f.startup)) return 'tmux';
  return 'noHook';
}

export interface Reply {
  hasId: boolean;
  text: string | null;
}

/**
 * Reads agents' answers from their conversations. Keeps, per reader, when
 * each pane last asked for its conversation id and where remote Claude
 * conversations live, so that a pass every 1.5 s does not flood the backend.
 */
export function createReplyReader(deps: Pick<RelayDeps, 'now' | 'backend'>) {
  const askedAt = new Map<string, number>();
  const found = new Map<string, { sessionId: string; agent: string }>();
  const remotePath = new Map<string, string>();
  const remoteMiss = new Map<string, number>();

  const conversationOf = async (pane: Pane) => {
    const known = pane.agentSession?.sessionId;
    if (known) return { sessionId: known, agent: pane.agentSession?.agent || 'claude' };
    if (pane.kind !== 'local' || !pane.sessionId) return null;
    const cached = found.get(pane.id);
    if (cached) return cached;
    const now = deps.now();
    if (now - (askedAt.get(pane.id) ?? -Infinity) < SESSION_ASK_MS) return null;
    askedAt.set(pane.id, now);
    try {
      const all = await deps.backend.paneAgentSessions([pane.sessionId]);
      const hit = all?.[pane.sessionId];
      if (hit && typeof hit.sessionId === 'string' && CONVERSATION_ID.test(hit.sessionId)) {
        const got = { sessionId: hit.sessionId, agent: hit.agent || 'claude' };
        found.set(pane.id, got);
        return got;
      }
    } catch {
      // No answer reads as no conversation yet; asked again after the pause.
    }
    return null;
  };

  const remoteClaudePath = async (serverId: string, sessionId: string) => {
    const key = `${serverId}\n${sessionId}`;
    const cached = remotePath.get(key);
    if (cached) return cached;
    if (deps.now() - (remoteMiss.get(key) ?? -Infinity) < REMOTE_MISS_MS) return null;
    const list = await deps.backend.claudeSessionsRemote(serverId);
    const hit = list.find((c) => c.sessionId === sessionId);
    if (!hit?.path) {
      remoteMiss.set(key, deps.now());
      return null;
    }
    remotePath.set(key, hit.path);
    return hit.path;
  };

  return async function replyOf(pane: Pane, key: string): Promise<Reply> {
    const conv = await conversationOf(pane);
    if (!conv) return { hasId: false, text: null };
    const cwd = pane.agentSession?.cwd ?? pane.cwd ?? null;
    try {
      let text: string | null = null;
      if (pane.kind === 'local') text = await deps.backend.sessionReplyLocal(conv.agent, conv.sessionId, key);
      else if (!pane.serverId) text = null;
      else if (conv.agent !== 'claude')
        text = await deps.backend.sessionReplyRemoteId(pane.serverId, conv.agent, conv.sessionId, key, cwd);
      else {
        const path = await remoteClaudePath(pane.serverId, conv.sessionId);
        text = path ? await deps.backend.sessionReplyRemote(pane.serverId, path, key) : null;
      }
      return { hasId: true, text: typeof text === 'string' && text.trim() ? text : null };
    } catch {
      return { hasId: true, text: null };
    }
  };
}

/** Text as an agent's reply is typed on: without our own tag, escapes and stray controls. */
export function cleanRelay(text: string): string {
  return text
    .replace(/^\s*(?:Corvella\s*)?\[[^\]\n]*⇄[^\]\n]*\]\s*/, '')
    .replace(/\r\n?/g, '\n')
    .replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, '')
    .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '')
    .trim();
}

export interface StuckTracker {
  seq: number;
  since: number;
}

/** Counts the time without any text for one awaited message; stuck after 45 s of it. */
export function stuckTracker(
  previous: StuckTracker | undefined,
  seq: number,
  now: number,
  gotText: boolean,
): { next: StuckTracker | undefined; stuck: boolean } {
  if (gotText) return { next: undefined, stuck: false };
  if (!previous || previous.seq !== seq) return { next: { seq, since: now }, stuck: false };
  return { next: previous, stuck: now - previous.since >= STUCK_MS };
}

/** At most 6000 characters for the other agent: a longer text keeps its end, with a note. */
export function clipForAgent(text: string, clippedNote: string): string {
  if (text.length <= CLIP_CHARS) return text;
  return `${clippedNote}\n${text.slice(-CLIP_CHARS)}`;
}

export const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** Cut to n characters, with an ellipsis when anything was cut. */
export const cutText = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}…` : text);

type ReplyOf = ReturnType<typeof createReplyReader>;
let current: { deps: RelayDeps; replyOf: ReplyOf } | null = null;

/** The deps errands and talks run with: the page's, unless a test set its own. */
export function relayContext(): { deps: RelayDeps; replyOf: ReplyOf } {
  if (!current) setRelayDeps(pageRelayDeps());
  return current as { deps: RelayDeps; replyOf: ReplyOf };
}

export function setRelayDeps(deps: RelayDeps): void {
  current = { deps, replyOf: createReplyReader(deps) };
}

/** A record id: prefix, the time in base 36 and `n` random base-36 characters. */
export function relayId(prefix: string, now: number, n: number): string {
  let tail = '';
  while (tail.length < n) tail += Math.random().toString(36).slice(2);
  return `${prefix}${now.toString(36)}${tail.slice(0, n)}`;
}
