// The parts of the tab and pane model that the shell reads. The tab model
// itself (its actions and the rest of the pane fields) lives with the tabs.

export type PaneStatus = 'connecting' | 'connected' | 'closed' | 'error';
export type AgentState = 'idle' | 'working' | 'waiting' | 'stalled' | 'done';

export interface Pane {
  id: string;
  kind: 'local' | 'ssh';
  title: string;
  status: PaneStatus;
  sessionId?: string;
  daemonSessionId?: string;
  readOnly?: boolean;
  agentState?: AgentState;
  sawAgent?: boolean;
  [field: string]: unknown;
}

export type Layout =
  | { type: 'pane'; pane: Pane }
  | { type: 'split'; id: string; dir: 'row' | 'col'; ratio: number; a: Layout; b: Layout };

export interface Tab {
  id: string;
  title: string;
  titleManual?: boolean;
  layout: Layout;
  activePaneId: string;
  chief?: boolean;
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
