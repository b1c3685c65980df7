// Whether a pane's agent conversation can be forked into a new tab, and the
// request the fork dialog works on: the conversation, the shell it will be
// typed into, the server the new tab connects to and the program that runs
// the fork.

import type { Server } from '../../api/records';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { findPane } from '../tabs/layout';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import { agentOfCommand, isValidSessionId } from '../terminal/startup_lines';

/** The agents whose own command line can fork a conversation. */
const FORKING_AGENTS = ['claude', 'codex'];

export type ForkShell = 'posix' | 'cmd' | 'powershell';

export interface ForkBlock {
  reason: 'unsupported' | 'noSession' | 'noHook' | 'noAgent';
  /** The agent the pane runs or last ran, when known. */
  agent: string | null;
}

export interface ForkRequest {
  ref: ConversationRef;
  kind: 'local' | 'ssh';
  shell: ForkShell;
  serverId?: string;
  adhoc?: Server;
  password?: string;
  title: string;
  cwd: string;
  program?: string;
  admin: boolean;
  origin: string;
}

export type ForkAnswer = { req: ForkRequest } | { block: ForkBlock } | null;

const refAgent = (ref: ConversationRef) => ref.agent || 'claude';

/** The conversation a pane can fork, a reason it cannot, or null when no agent is known in it. */
export function forkBlockReason(pane: Pane): { ref: ConversationRef } | { block: ForkBlock } | null {
  const proc = pane.agentProc || null;
  if (proc && !FORKING_AGENTS.includes(proc)) return { block: { reason: 'unsupported', agent: proc } };
  const ref = pane.agentSession ?? pane.resumeOffer;
  if (ref && isValidSessionId(ref.sessionId)) {
    if (proc && proc !== refAgent(ref)) return { block: { reason: 'noSession', agent: proc } };
    if (FORKING_AGENTS.includes(refAgent(ref))) return { ref };
    return { block: { reason: 'unsupported', agent: refAgent(ref) } };
  }
  if (!pane.sawAgent && !proc) return null;
  const agent = proc ?? (ref ? refAgent(ref) : null);
  const reason = pane.kind === 'ssh' && !pane.hookSeen ? 'noHook' : 'noSession';
  return { block: { reason, agent } };
}

export interface ForkSource {
  tabs: readonly Tab[];
  servers: readonly Server[];
  settings: Record<string, unknown> | null;
}

/** The fork request for a pane of a tab (its active pane by default). */
export function buildForkRequest(
  source: ForkSource,
  tabId: string,
  paneId?: string | null,
  windows = onWindows(),
): ForkAnswer {
  const tab = source.tabs.find((t) => t.id === tabId);
  const pane = tab && findPane(tab.layout, paneId || tab.activePaneId);
  if (!tab || !pane) return null;
  const found = forkBlockReason(pane);
  if (!found || 'block' in found) return found;
  const { ref } = found;
  const saved = pane.serverId ? source.servers.find((s) => s.id === pane.serverId) : undefined;
  const defaultShell = source.settings?.defaultShell;
  const kind = shellKindOf(typeof defaultShell === 'string' ? defaultShell : '', windows);
  const origin = pane.launchOrigin || pane.launchStartup || '';
  const started = agentOfCommand(origin || (typeof saved?.startup === 'string' ? saved.startup : ''));
  const req: ForkRequest = {
    ref,
    kind: pane.kind,
    shell: pane.kind === 'ssh' ? 'posix' : kind === 'pwsh' ? 'powershell' : kind,
    title: tab.title,
    cwd: ref.cwd || pane.cwd || pane.launchCwd || '',
    admin: pane.admin === true,
    origin,
  };
  if (saved) req.serverId = saved.id;
  else if (pane.adhoc) req.adhoc = pane.adhoc;
  if (pane.password) req.password = pane.password;
  if (started && started.agent === refAgent(ref)) req.program = started.program;
  return { req };
}
