// What the conversations panel computes from its lists and the panes: the
// hosts it offers, filtering, grouping and paging of a host's
// conversations, resume commands, the fork request of a listed
// conversation, and the rows and columns of the agents view.

import type { ConversationEntry, Server } from '../../api/records';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { ForkAnswer, ForkRequest } from '../fork/fork_request';
import { agentOfCommand, effectiveFlags, isValidSessionId } from '../terminal/startup_lines';
import { agentLabel } from '../usage/usage_model';

export const PAGE = 20;
export const FRESH_MS = 60_000;
export const AGENT_KINDS = ['claude', 'codex', 'gemini', 'opencode'] as const;

const FORK_AGENT_NAMES: Record<string, string> = {
  claude: 'Claude',
  codex: 'Codex',
  gemini: 'Gemini CLI',
  opencode: 'OpenCode',
};

export { agentLabel };
/** The agent's name in fork texts ("agent" when none is known). */
export const forkAgentName = (agent: string | null | undefined): string =>
  agent ? (FORK_AGENT_NAMES[agent] ?? agent) : 'agent';

const CONTROL = /[\u0000-\u001f\u007f]/;
export const hasControl = (text: string): boolean => CONTROL.test(text);

/** Backslashes made "/", trailing "/" removed, lower-cased after a drive letter. */
export function folderKey(path: string): string {
  const key = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return /^[A-Za-z]:/.test(key) ? key.toLowerCase() : key;
}

/** The last component of a folder (split at "/" or "\"), or "". */
export function lastFolderPart(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

/** Whole minutes, hours or days since `ms`, as the list shows them. */
export function relativeAge(ms: number, now: number): { key: string; n?: number } {
  const minutes = Math.floor((now - ms) / 60_000);
  if (minutes < 1) return { key: 'sessions.justNow' };
  if (minutes < 60) return { key: 'sessions.minAgo', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'sessions.hourAgo', n: hours };
  return { key: 'sessions.dayAgo', n: Math.floor(hours / 24) };
}

export interface ListFilter {
  search: string;
  scope: 'all' | 'cwd';
  /** The active pane's folder, for the "Current folder" scope. */
  activeFolder: string;
  agent: string;
}

export interface ConversationGroup {
  key: string;
  label: string;
  firstCwd: string;
  entries: ConversationEntry[];
}

export interface FilteredList {
  /** Agents of the entries before the agent filter, in order of first occurrence, with counts. */
  agents: Array<{ agent: string; count: number }>;
  /** The agent filter in effect ("all" when the chosen agent no longer occurs). */
  agent: string;
  total: number;
  groups: ConversationGroup[];
}

/** Scope, search and agent filter applied, then grouped by folder in order of first occurrence. */
export function filterConversations(list: readonly ConversationEntry[], f: ListFilter): FilteredList {
  let rows = list.slice();
  if (f.scope === 'cwd' && f.activeFolder) {
    const key = folderKey(f.activeFolder);
    rows = rows.filter((e) => !!e.cwd && folderKey(e.cwd) === key);
  }
  const needle = f.search.trim().toLowerCase();
  if (needle)
    rows = rows.filter(
      (e) => (e.title ?? '').toLowerCase().includes(needle) || (e.cwd ?? '').toLowerCase().includes(needle),
    );
  const counts = new Map<string, number>();
  for (const e of rows) counts.set(e.agent, (counts.get(e.agent) ?? 0) + 1);
  const agents = [...counts].map(([agent, count]) => ({ agent, count }));
  const agent = f.agent !== 'all' && counts.has(f.agent) ? f.agent : 'all';
  if (agent !== 'all') rows = rows.filter((e) => e.agent === agent);
  const groups = new Map<string, ConversationGroup>();
  for (const e of rows) {
    const key = e.cwd ? folderKey(e.cwd) : '?';
    let g = groups.get(key);
    if (!g) {
      g = { key, label: (e.cwd && lastFolderPart(e.cwd)) || '?', firstCwd: e.cwd ?? '', entries: [] };
      groups.set(key, g);
    }
    g.entries.push(e);
  }
  return { agents, agent, total: rows.length, groups: [...groups.values()] };
}

export interface PagedGroup {
  group: ConversationGroup;
  collapsed: boolean;
  shown: ConversationEntry[];
}

/** The groups drawn while any of the visible count is left; a collapsed group uses none. */
export function pageGroups(
  groups: readonly ConversationGroup[],
  collapsed: ReadonlySet<string>,
  visible: number,
) {
  const out: PagedGroup[] = [];
  let left = visible;
  for (const group of groups) {
    if (left <= 0) break;
    if (collapsed.has(group.key)) {
      out.push({ group, collapsed: true, shown: [] });
      continue;
    }
    const shown = group.entries.slice(0, left);
    left -= shown.length;
    out.push({ group, collapsed: false, shown });
  }
  return out;
}

/** The agent a listed conversation resumes with: one of the four, else Claude. */
export const resumeAgent = (agent: string): string =>
  (AGENT_KINDS as readonly string[]).includes(agent) ? agent : 'claude';

/**
 * The first known reference to a conversation: the open panes' first, then
 * the references of the tab layouts kept for restoring.
 */
export function knownRef(
  sessionId: string,
  tabs: readonly Tab[],
  savedRefs: readonly ConversationRef[] = [],
): ConversationRef | undefined {
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout))
      for (const ref of [pane.agentSession, pane.resumeOffer])
        if (ref && ref.sessionId === sessionId) return ref;
  return savedRefs.find((ref) => ref.sessionId === sessionId);
}

/** The conversation references in the saved tab layouts ("corvella.tabs"), read leniently. */
export function savedTabRefs(raw: string | null): ConversationRef[] {
  let value: unknown;
  try {
    value = JSON.parse(raw ?? '[]');
  } catch {
    return [];
  }
  const out: ConversationRef[] = [];
  const walk = (node: unknown) => {
    if (typeof node !== 'object' || node === null) return;
    const n = node as Record<string, unknown>;
    if (n.type === 'split') return void (walk(n.a), walk(n.b));
    const ref = n.agent as ConversationRef | undefined;
    if (ref && typeof ref === 'object' && typeof ref.sessionId === 'string') out.push(ref);
  };
  for (const tab of Array.isArray(value) ? value : []) walk((tab as { layout?: unknown } | null)?.layout);
  return out;
}

/** The command that resumes a listed conversation, or "" for a refused identifier. */
export function resumeCommand(entry: ConversationEntry, ref?: ConversationRef): string {
  if (!isValidSessionId(entry.sessionId)) return '';
  const agent = resumeAgent(entry.agent);
  const own = ref && (ref.agent || 'claude') === agent ? ref : undefined;
  const flags = own ? effectiveFlags(own).join(' ') : '';
  const f = flags ? ` ${flags}` : '';
  const id = entry.sessionId;
  if (agent === 'codex') return `codex${f} resume ${id}`;
  if (agent === 'opencode') return `opencode --session ${id}${f}`;
  return `${agent} --resume ${id}${f}`;
}

/** The entry's folder when it is usable in a command line, else "". */
export const usableFolder = (entry: ConversationEntry): string =>
  entry.cwd && !hasControl(entry.cwd) ? entry.cwd : '';

/** The resume command with a change into the folder first (tooltip and copy). */
export function fullResumeCommand(entry: ConversationEntry, command: string, host: string): string {
  if (!command) return '';
  const folder = usableFolder(entry);
  if (!folder) return command;
  if (host === 'local' && /^[A-Za-z]:[\\/]/.test(folder))
    return `cd '${folder.replace(/'/g, "''")}'; ${command}`;
  return `cd '${folder.replace(/'/g, "'\\''")}' && ${command}`;
}

/** The title of a tab opened for a listed conversation. */
export const entryTabTitle = (entry: ConversationEntry): string =>
  lastFolderPart(usableFolder(entry)) || agentLabel(entry.agent) || entry.agent;

/** The fork request for a listed conversation, or the reason it cannot fork. */
export function entryForkRequest(
  entry: ConversationEntry,
  host: string,
  servers: readonly Server[],
  ref: ConversationRef | undefined,
  localShell: ForkRequest['shell'],
): ForkAnswer {
  const server = host === 'local' ? undefined : servers.find((s) => s.id === host);
  if (host !== 'local' && !server) return { block: { reason: 'noAgent', agent: null } };
  const agent = entry.agent;
  if (agent !== 'claude' && agent !== 'codex') return { block: { reason: 'unsupported', agent } };
  if (!isValidSessionId(entry.sessionId)) return { block: { reason: 'noSession', agent } };
  const folder = usableFolder(entry);
  const own = ref && (ref.agent || 'claude') === agent ? ref : undefined;
  const merged: ConversationRef = { ...(own ?? {}), sessionId: entry.sessionId, agent, at: 0 };
  if (folder) merged.cwd = folder;
  const req: ForkRequest = {
    ref: merged,
    kind: server ? 'ssh' : 'local',
    shell: server ? 'posix' : localShell,
    title: entryTabTitle(entry),
    cwd: merged.cwd ?? '',
    admin: false,
    origin: '',
  };
  if (server) {
    req.serverId = server.id;
    const started = agentOfCommand(typeof server.startup === 'string' ? server.startup : '');
    if (started && started.agent === agent) req.program = started.program;
  }
  return { req };
}

// ---- agents view ----

const STATE_ORDER = ['waiting', 'stalled', 'working', 'done', 'idle'];

export interface AgentRow {
  tab: Tab;
  pane: Pane;
  state: string;
}

/** Every connected pane that showed an agent, outside the chief's tab, most urgent first. */
export function agentRows(tabs: readonly Tab[]): AgentRow[] {
  const rows: AgentRow[] = [];
  for (const tab of tabs) {
    if (tab.chief) continue;
    for (const pane of panesOf(tab.layout))
      if (pane.status === 'connected' && (pane.sawAgent || pane.agentState))
        rows.push({ tab, pane, state: pane.agentState || 'idle' });
  }
  const rank = (s: string) => {
    const i = STATE_ORDER.indexOf(s);
    return i < 0 ? STATE_ORDER.length : i;
  };
  // Array.prototype.sort is stable: tab and pane order stay within a state.
  return rows.sort((a, b) => rank(a.state) - rank(b.state));
}

/** The badge of the Agents button: panes waiting plus stalled. */
export const needsYouCount = (tabs: readonly Tab[]): number =>
  agentRows(tabs).filter((r) => r.state === 'waiting' || r.state === 'stalled').length;

/** How long a pane has been in its state, as a text key with its values, or null without a time. */
export function stateDuration(
  at: number | undefined,
  now: number,
): { key: string; n?: number; h?: number; m?: number } | null {
  if (!at) return null;
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return { key: 'agents.justNow' };
  if (minutes < 60) return { key: 'agents.forMin', n: minutes };
  return { key: 'agents.forHour', h: Math.floor(minutes / 60), m: minutes % 60 };
}

export type BoardColumn = 'working' | 'need' | 'review' | 'idle';
export const BOARD_COLUMNS: BoardColumn[] = ['working', 'need', 'review', 'idle'];

export const boardColumnOf = (state: string): BoardColumn =>
  state === 'working'
    ? 'working'
    : state === 'waiting' || state === 'stalled'
      ? 'need'
      : state === 'done'
        ? 'review'
        : 'idle';

/** The board's columns, each oldest first by the time its state began. */
export function boardColumns(rows: readonly AgentRow[]): Record<BoardColumn, AgentRow[]> {
  const out: Record<BoardColumn, AgentRow[]> = { working: [], need: [], review: [], idle: [] };
  for (const r of rows) out[boardColumnOf(r.state)].push(r);
  for (const c of BOARD_COLUMNS)
    out[c].sort((a, b) => (a.pane.agentStateAt ?? 0) - (b.pane.agentStateAt ?? 0));
  return out;
}

/** Whether a board card is marked "new": an attention call not yet seen. */
export function unseenCall(
  pane: Pane,
  attnRead: Readonly<Record<string, string>>,
  agentsOnly: boolean,
): boolean {
  if (pane.status !== 'connected' || pane.muteNotify) return false;
  if (agentsOnly && !pane.sawAgent && !pane.agentProc) return false;
  const state = pane.agentState ?? '';
  if (state !== 'waiting' && state !== 'stalled' && state !== 'done') return false;
  return attnRead[pane.id] !== `${state}@${pane.agentStateAt ?? 0}`;
}

/** A pane's host as the agents view names it. */
export function paneHostLabel(pane: Pane, servers: readonly Server[], localLabel: string): string {
  if (pane.kind !== 'ssh') return localLabel;
  const saved = pane.serverId ? servers.find((s) => s.id === pane.serverId) : undefined;
  return saved?.name || pane.host || 'ssh';
}

/** The agent a row's badge names. */
export const paneAgentName = (pane: Pane): string => pane.agentProc || pane.agentSession?.agent || 'claude';
