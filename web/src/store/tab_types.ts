// The tab and pane records of the main store and the few derived values the
// shell reads. The actions on them live with the tabs feature.

import type { Server } from '../api/records';

export type PaneStatus = 'connecting' | 'connected' | 'closed' | 'error';
export type AgentState = 'idle' | 'working' | 'waiting' | 'stalled' | 'done';
export type AgentKind = 'claude' | 'codex' | 'gemini' | 'opencode';

/** A reference to one agent conversation, as panes and snapshots hold it. */
export interface ConversationRef {
  sessionId: string;
  at: number;
  cwd?: string;
  agent?: string;
  flags?: string;
  mode?: string;
  via?: string;
}

export interface Pane {
  id: string;
  kind: 'local' | 'ssh';
  title: string;
  status: PaneStatus;
  serverId?: string;
  host?: string;
  user?: string;
  pinKey?: string;
  admin?: boolean;
  adhoc?: Server;
  password?: string;
  launchCwd?: string;
  /** The start folder's exact bytes (base64) when its name is not UTF-8 (see pane_folder.ts). */
  launchCwdBytes?: string;
  launchStartup?: string;
  launchOrigin?: string;
  sessionId?: string;
  daemonSessionId?: string;
  cwd?: string;
  cols?: number;
  rows?: number;
  error?: string;
  readOnly?: boolean;
  localShell?: string;
  agentState?: AgentState;
  agentStateAt?: number;
  agentLastLine?: string;
  sawAgent?: boolean;
  sawTui?: boolean;
  agentLive?: boolean;
  agentProc?: string;
  agentSession?: ConversationRef;
  resumeOffer?: ConversationRef;
  startupOffer?: { cwd?: string; cmd: string };
  autoResume?: boolean;
  autoResumeAt?: number;
  coordAllow?: boolean;
  coordActive?: boolean;
  muteNotify?: boolean;
  peerLeads?: string[];
  [field: string]: unknown;
}

export type SplitDir = 'row' | 'col';

export type Layout =
  | { type: 'pane'; pane: Pane }
  | { type: 'split'; id: string; dir: SplitDir; ratio: number; a: Layout; b: Layout };

export interface Tab {
  id: string;
  title: string;
  titleManual?: boolean;
  layout: Layout;
  activePaneId: string;
  chief?: boolean;
  coord?: { leadPaneId: string };
  link?: { leadPaneId: string };
  fanout?: { id: string; letter: string };
  peerHelper?: { linkId: string; hostName: string; leadName: string };
  workspaceId?: string;
  forkedFrom?: string;
  [field: string]: unknown;
}

/** The panes of a layout in layout order: depth first, `a` before `b`. */
export function panesOf(layout: Layout): Pane[] {
  return layout.type === 'pane' ? [layout.pane] : [...panesOf(layout.a), ...panesOf(layout.b)];
}

/** The `sessionId` of every connected pane of every tab. */
export function connectedSessionIdsOf(tabs: readonly Tab[]): string[] {
  return tabs.flatMap((tab) =>
    panesOf(tab.layout)
      .filter((pane) => pane.sessionId && pane.status === 'connected')
      .map((pane) => pane.sessionId as string),
  );
}

/**
 * Connected panes whose agent waits for the user; with `agentsOnly`, only
 * panes where an agent was seen count.
 */
export function waitingAgentCount(tabs: readonly Tab[], agentsOnly: boolean): number {
  return tabs
    .flatMap((tab) => panesOf(tab.layout))
    .filter(
      (pane) =>
        pane.status === 'connected' &&
        (pane.agentState === 'waiting' || pane.agentState === 'stalled') &&
        (!agentsOnly || pane.sawAgent === true),
    ).length;
}
