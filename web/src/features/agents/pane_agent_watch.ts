// The main window's watch over its local panes: every 3 s it asks the
// backend's process table which agent program runs in each connected local
// pane, and every third round which conversation each of those agents is
// writing, and merges the answers into the pane records.

import type { AgentKind, ConversationRef, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { paneLiveFolder } from '../tabs/coord_names';
import { isHomeFolder, lastComponent } from '../tabs/pane_rules';
import { launchFlags } from './launch_flags';
import { HOOK_FRESH_MS } from './transcript';

export const WATCH_INTERVAL_MS = 3_000;
/** Every this many rounds the conversation pass runs too. */
export const CONVERSATION_EVERY = 3;

const AGENT_KINDS: readonly string[] = ['claude', 'codex', 'gemini', 'opencode'];
export const isAgentKind = (value: unknown): value is AgentKind =>
  typeof value === 'string' && AGENT_KINDS.includes(value);

const CONVERSATION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;
const CONTROL = /[\u0000-\u001f\u007f]/;

/** One pane's answer of `pane_agent_sessions`. */
export interface AgentSessionAnswer {
  agent: string;
  args: string[];
  cwd?: string | null;
  startedMs: number;
  sessionId?: string | null;
}

/** The three backend questions the watch asks. */
export interface WatchBackend {
  paneAgents(sessionIds: string[]): Promise<Record<string, unknown>>;
  panesWithoutShell(sessionIds: string[]): Promise<string[]>;
  paneAgentSessions(sessionIds: string[]): Promise<Record<string, AgentSessionAnswer>>;
}

/** What the watch reads and writes of the main store. */
export interface WatchStore {
  tabs(): readonly Tab[];
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  autoNameTab(tabId: string, name: string): void;
}

interface Placed {
  tab: Tab;
  pane: Pane;
}

function placedPanes(tabs: readonly Tab[]): Placed[] {
  return tabs.flatMap((tab) => panesOf(tab.layout).map((pane) => ({ tab, pane })));
}

const hookFresh = (ref: ConversationRef | undefined, now: number): ref is ConversationRef =>
  !!ref && ref.via === 'hook' && now - ref.at < HOOK_FRESH_MS;

export class PaneAgentWatch {
  private round = 0;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly backend: WatchBackend,
    private readonly store: WatchStore,
    private readonly now: () => number = Date.now,
  ) {}

  /** Runs the process pass at once, then every 3 s; answers the stop. */
  start(): () => void {
    this.stop();
    this.round = 0;
    void this.processPass();
    this.timer = setInterval(() => this.tick(), WATCH_INTERVAL_MS);
    return () => this.stop();
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  /** One timer round; passes are not awaited, so a slow answer delays no later round. */
  tick(): void {
    this.round += 1;
    void this.processPass();
    if (this.round % CONVERSATION_EVERY === 0) void this.conversationPass();
  }

  /** Which agent program runs in each connected local pane. */
  async processPass(): Promise<void> {
    const asked = placedPanes(this.store.tabs())
      .filter(({ pane }) => pane.kind === 'local' && pane.status === 'connected' && pane.sessionId)
      .map(({ pane }) => pane.sessionId as string);
    if (asked.length === 0) return;
    let answer: Record<string, unknown>;
    try {
      answer = await this.backend.paneAgents(asked);
    } catch {
      return; // the next round asks again; nothing is changed on a failed answer
    }
    const blind = new Set(await this.backend.panesWithoutShell(asked).catch(() => [] as string[]));
    const askedSet = new Set(asked);
    const now = this.now();
    for (const { tab, pane } of placedPanes(this.store.tabs())) {
      if (!pane.sessionId || !askedSet.has(pane.sessionId)) continue;
      const found = answer[pane.sessionId];
      const agent = isAgentKind(found) ? found : undefined;
      const procBlind = blind.has(pane.sessionId) ? true : undefined;
      if (pane.agentProc === agent && (pane.sawAgent || !agent) && pane.procBlind === procBlind) continue;
      const patch: Partial<Pane> = { procBlind, agentProc: agent };
      // An agent that exited leaves the pane, unless the table cannot see it.
      if (pane.agentProc && !agent && !procBlind) patch.agentLiveAt = undefined;
      patch.agentProcAt = !agent
        ? undefined
        : agent === pane.agentProc
          ? ((pane.agentProcAt as number) ?? now)
          : now;
      if (agent) patch.sawAgent = true;
      this.store.setPane(tab.id, pane.id, patch);
    }
  }

  /** Which conversation each local pane's agent program is writing. */
  async conversationPass(): Promise<void> {
    const asked = placedPanes(this.store.tabs())
      .filter(({ pane }) => pane.kind === 'local' && pane.sessionId && isAgentKind(pane.agentProc))
      .map(({ pane }) => pane.sessionId as string);
    if (asked.length === 0) return;
    let answer: Record<string, AgentSessionAnswer>;
    try {
      answer = await this.backend.paneAgentSessions(asked);
    } catch {
      return;
    }
    const now = this.now();
    const placed = placedPanes(this.store.tabs());
    // A conversation the hook reported lately belongs to its pane alone.
    const claimed = new Map<string, string>();
    for (const { pane } of placed)
      if (hookFresh(pane.agentSession, now)) claimed.set(pane.agentSession.sessionId, pane.id);

    for (const { tab, pane } of placed) {
      const entry = pane.sessionId ? answer[pane.sessionId] : undefined;
      if (!entry || !isAgentKind(entry.agent)) continue;
      const agent = entry.agent;
      const flags = launchFlags(agent, Array.isArray(entry.args) ? entry.args : []) || undefined;
      const procId =
        typeof entry.sessionId === 'string' && CONVERSATION_ID.test(entry.sessionId)
          ? entry.sessionId
          : undefined;
      const folder = typeof entry.cwd === 'string' && !CONTROL.test(entry.cwd) ? entry.cwd : undefined;
      const current = pane.agentSession;
      const chosen = hookFresh(current, now) ? current.sessionId : procId;
      if (!chosen) continue;
      const owner = claimed.get(chosen);
      if (owner !== undefined && owner !== pane.id) continue;
      const same = !!current && current.sessionId === chosen && (current.agent || 'claude') === agent;
      if (same && current.flags === flags) continue;
      const next: ConversationRef = same
        ? { ...current, sessionId: chosen, cwd: current.cwd ?? folder, agent }
        : { sessionId: chosen, cwd: folder, at: now, agent, via: 'proc' };
      if (next.cwd === undefined) delete next.cwd;
      if (flags) next.flags = flags;
      else delete next.flags;
      const patch: Partial<Pane> = { agentSession: next };
      // A running conversation replaces the offer to resume one.
      if (pane.resumeOffer) patch.resumeOffer = undefined;
      this.store.setPane(tab.id, pane.id, patch);
      if (!same && next.cwd) {
        // Named by the pane's folder as the hand-over and the registry read it:
        // the agent just seen running here, its own folder wins over the shell's.
        const named = paneLiveFolder({ ...pane, ...patch, agentProc: agent });
        const name = named && !isHomeFolder(named) ? lastComponent(named) : '';
        if (name) this.store.autoNameTab(tab.id, name);
      }
    }
  }
}
