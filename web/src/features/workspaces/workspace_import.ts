// Checking workspace records that come from outside the store file (an
// import file, or the list older versions kept in local storage) and merging
// them into the saved list.

import type { Workspace } from '../../api/records';
import { launchFlags } from '../agents/launch_flags';
import type { AgentKind } from '../../store/tab_types';

type Json = Record<string, unknown>;

const MAX_TABS = 40;
const MAX_DEPTH = 8;
const AGENT_KINDS = new Set(['codex', 'gemini', 'opencode']);
const AGENT_MODES = new Set(['default', 'plan', 'acceptEdits', 'auto', 'dontAsk', 'bypassPermissions']);
const TALK_STYLES = new Set(['free', 'review', 'debate', 'verify', 'brainstorm']);
const SESSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;

/**
 * Keeps the agent flags that may be repeated when a conversation is resumed.
 * Answers "" when none remain.
 */
export type AgentFlagFilter = (flags: string, agent: string) => string;

/**
 * Only the flags the agent's allow-list knows survive, each with a plain
 * value: a flag from a file is later typed into a shell as part of a resume line.
 */
export const keepLaunchFlags: AgentFlagFilter = (flags, agent) =>
  launchFlags(agent as AgentKind, flags.split(/\s+/).filter(Boolean));

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text of at most `max` UTF-16 units without control characters other than tab and line feed. */
function usable(value: unknown, max = 4096): string | undefined {
  if (typeof value !== 'string' || value.length > max) return undefined;
  return /[\u0000-\u0008\u000b-\u001f\u007f]/.test(value) ? undefined : value;
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function sanitizeAgent(raw: unknown, filterFlags: AgentFlagFilter): Json | undefined {
  if (!isObject(raw)) return undefined;
  const sessionId = usable(raw.sessionId, 128);
  if (!sessionId || !SESSION_ID.test(sessionId)) return undefined;
  if (raw.agent !== undefined && raw.agent !== 'claude' && !AGENT_KINDS.has(raw.agent as string))
    return undefined;
  const kind = (raw.agent as string | undefined) ?? 'claude';
  const agent: Json = { sessionId };
  const cwd = usable(raw.cwd);
  if (cwd !== undefined) agent.cwd = cwd;
  agent.at = isFiniteNumber(raw.at) ? raw.at : 0;
  if (kind !== 'claude') agent.agent = kind;
  const flags = usable(raw.flags, 512);
  const kept = flags === undefined ? '' : filterFlags(flags, kind);
  if (kept) agent.flags = kept;
  if (typeof raw.mode === 'string' && AGENT_MODES.has(raw.mode)) agent.mode = raw.mode;
  return agent;
}

function sanitizePane(raw: Json, filterFlags: AgentFlagFilter): Json | undefined {
  if (raw.kind !== 'ssh' && raw.kind !== 'local') return undefined;
  const pane: Json = { type: 'pane' };
  const id = usable(raw.id, 64);
  if (id !== undefined) pane.id = id;
  pane.kind = raw.kind;
  const serverId = usable(raw.serverId, 256);
  if (serverId !== undefined) pane.serverId = serverId;
  const cwd = usable(raw.cwd);
  if (cwd !== undefined) pane.cwd = cwd;
  const startup = usable(raw.startup, 2048);
  if (startup !== undefined && startup.trim() !== '') pane.startup = startup;
  const agent = sanitizeAgent(raw.agent, filterFlags);
  if (agent) pane.agent = agent;
  if (raw.admin === true) pane.admin = true;
  if (Array.isArray(raw.peerLeads)) {
    const leads = raw.peerLeads
      .slice(0, 8)
      .map((lead) => usable(lead, 64))
      .filter((lead): lead is string => !!lead);
    if (leads.length) pane.peerLeads = leads;
  }
  return pane;
}

function sanitizeNode(raw: unknown, depth: number, filterFlags: AgentFlagFilter): Json | undefined {
  if (!isObject(raw) || depth > MAX_DEPTH) return undefined;
  if (raw.type === 'pane') return sanitizePane(raw, filterFlags);
  if (raw.type !== 'split') return undefined;
  const a = sanitizeNode(raw.a, depth + 1, filterFlags);
  const b = sanitizeNode(raw.b, depth + 1, filterFlags);
  if (!a || !b) return a ?? b;
  const ratio = isFiniteNumber(raw.ratio) && raw.ratio > 0.05 && raw.ratio < 0.95 ? raw.ratio : 0.5;
  return { type: 'split', dir: raw.dir === 'col' ? 'col' : 'row', ratio, a, b };
}

function sanitizeTab(raw: unknown, filterFlags: AgentFlagFilter): Json | undefined {
  if (!isObject(raw)) return undefined;
  const layout = sanitizeNode(raw.layout, 0, filterFlags);
  if (!layout) return undefined;
  const tab: Json = { title: usable(raw.title, 200) ?? '' };
  if (raw.titleManual === true) tab.titleManual = true;
  if (raw.pinned === true) tab.pinned = true;
  const linkLead = usable(raw.linkLeadPaneId, 64);
  if (linkLead !== undefined) tab.linkLeadPaneId = linkLead;
  const coordLead = usable(raw.coordLeadPaneId, 64);
  if (coordLead !== undefined) tab.coordLeadPaneId = coordLead;
  tab.layout = layout;
  return tab;
}

function sanitizeTalk(raw: unknown, tabCount: number): Json | undefined {
  if (!isObject(raw)) return undefined;
  const index = (value: unknown) =>
    Number.isInteger(value) && (value as number) >= 0 && (value as number) < tabCount;
  if (!index(raw.a) || !index(raw.b) || raw.a === raw.b) return undefined;
  return {
    a: raw.a,
    b: raw.b,
    topic: usable(raw.topic, 2000) ?? '',
    style: typeof raw.style === 'string' && TALK_STYLES.has(raw.style) ? raw.style : 'free',
    talkOnly: raw.talkOnly === true,
    maxMsgs: isFiniteNumber(raw.maxMsgs) ? Math.min(40, Math.max(2, Math.round(raw.maxMsgs))) : 12,
  };
}

/** A clean workspace record, or null when the value cannot be one. */
export function sanitizeWorkspace(
  raw: unknown,
  filterFlags: AgentFlagFilter = keepLaunchFlags,
  now: number = Date.now(),
): Workspace | null {
  if (!isObject(raw) || !Array.isArray(raw.tabs)) return null;
  const name = usable(raw.name, 120)?.trim();
  if (!name) return null;
  const tabs = raw.tabs
    .slice(0, MAX_TABS)
    .map((tab) => sanitizeTab(tab, filterFlags))
    .filter((tab): tab is Json => !!tab);
  if (!tabs.length) return null;
  const workspace: Json = {
    id: usable(raw.id, 64) ?? '',
    name,
    at: isFiniteNumber(raw.at) ? raw.at : now,
    note: usable(raw.note, 4000) ?? '',
    tabs,
  };
  const talk = sanitizeTalk(raw.talk, tabs.length);
  if (talk) workspace.talk = talk;
  workspace.chatId = '';
  return workspace;
}

/** Two workspaces are the same when their names match in lower case without white space. */
export function foldWorkspaceName(name: unknown): string {
  return typeof name === 'string' ? name.toLowerCase().replace(/\s+/g, '') : '';
}

export function newWorkspaceId(now: number = Date.now()): string {
  let random = '';
  for (let i = 0; i < 4; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `ws-${now.toString(36)}${random}`;
}

/**
 * Merges workspaces into a list: one whose folded name is listed replaces that
 * entry in place and keeps its id and chat; any other is appended with its
 * own id when that is free, else a new one.
 */
export function mergeWorkspaces(list: readonly Workspace[], incoming: readonly Workspace[]): Workspace[] {
  const out = [...list];
  for (const workspace of incoming) {
    const at = out.findIndex((w) => foldWorkspaceName(w.name) === foldWorkspaceName(workspace.name));
    if (at >= 0) {
      out[at] = { ...workspace, id: out[at].id, chatId: out[at].chatId };
    } else {
      const id = typeof workspace.id === 'string' ? workspace.id : '';
      const free = id !== '' && !out.some((w) => w.id === id);
      out.push({ ...workspace, id: free ? id : newWorkspaceId() });
    }
  }
  return out;
}
