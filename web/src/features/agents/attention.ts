// Which panes need the user's eye: a waiting or stalled agent ("need"), a
// finished one ("done"). A mark stays until the user has looked at the
// pane in that state.

import type { AgentState, Pane } from '../../store/tab_types';

export type AttentionKind = 'need' | 'done';
export type StateSummary = 'working' | 'need' | 'review' | 'idle';

/** The pane's attention mark, before the user's reading is taken into account. */
export function attentionKind(pane: Pane, agentsOnly: boolean): AttentionKind | null {
  if (pane.status !== 'connected' || pane.muteNotify) return null;
  if (agentsOnly && !pane.sawAgent && !pane.agentProc) return null;
  if (pane.agentState === 'waiting' || pane.agentState === 'stalled') return 'need';
  return pane.agentState === 'done' ? 'done' : null;
}

/** The state and its change time, joined by an at sign: what "read" remembers per pane. */
export const attentionStamp = (pane: Pane): string => `${pane.agentState ?? ''}@${pane.agentStateAt ?? 0}`;

/** The mark to show: none once the user has read this very state. */
export function unreadAttention(
  pane: Pane,
  agentsOnly: boolean,
  read: Readonly<Record<string, string>>,
): AttentionKind | null {
  const kind = attentionKind(pane, agentsOnly);
  return kind && read[pane.id] !== attentionStamp(pane) ? kind : null;
}

export function stateSummary(state: AgentState | undefined): StateSummary {
  switch (state) {
    case 'working':
      return 'working';
    case 'waiting':
    case 'stalled':
      return 'need';
    case 'done':
      return 'review';
    default:
      return 'idle';
  }
}
