// Gathers the work report: open conversations from the tabs, past ones from
// the conversation lists of this PC and every connected server, their last
// answers, the changes in their folders and the last 24 hours of usage.
// Every outside call may fail; what it would have given is left out.

import type { ConversationEntry, PaneResultQuery, Server } from '../../api/records';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { posixQuote } from '../terminal/startup_lines';
import {
  answerFirstLine,
  checkScript,
  isLive,
  parseCheckOutput,
  type EntryStatus,
  type Report,
  type ReportEntry,
  type ReportKind,
  type ReportRange,
  type UsageItem,
} from './report_model';
import { paneLiveFolder } from '../tabs/coord_names';

export interface ReportDeps {
  now(): number;
  tabs(): readonly Tab[];
  servers(): readonly Server[];
  remoteUsage(): boolean;
  claudeSessionsLocal(): Promise<ConversationEntry[]>;
  claudeSessionsRemote(serverId: string): Promise<ConversationEntry[]>;
  assistantPaneResult(q: PaneResultQuery): Promise<string | null>;
  probeExec(serverId: string | null, script: string): Promise<string>;
  usageReport(projects: string[]): Promise<{ total: unknown }>;
  usageRemote(serverId: string): Promise<{ total: unknown }>;
}

const PAST_CAP = 40;
const ANSWERS_IN_FLIGHT = 4;
const STATUS_ORDER: Record<EntryStatus, number> = { waiting: 0, working: 1, done: 2, ended: 3 };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function serverPlace(server: Server | undefined, pane?: Pane): string {
  return server?.name || server?.host || pane?.host || 'ssh';
}

function paneAgent(p: Pane): string | undefined {
  return text(p.agentSession?.agent) || text(p.agentProc) || (p.sawAgent ? 'agent' : undefined);
}

function paneStatus(p: Pane): EntryStatus {
  if (!p.agentLive) return 'done';
  if (p.agentState === 'waiting') return 'waiting';
  if (p.agentState === 'working' || p.agentState === 'stalled') return 'working';
  return 'done';
}

function openEntries(tabs: readonly Tab[], servers: readonly Server[], now: number): ReportEntry[] {
  const out: ReportEntry[] = [];
  for (const tab of tabs)
    for (const p of panesOf(tab.layout)) {
      const agent = paneAgent(p);
      if (!agent) continue;
      const ssh = p.kind === 'ssh';
      const server = ssh ? servers.find((s) => s.id === p.serverId) : undefined;
      const cwd = paneLiveFolder(p);
      out.push({
        title: tab.title,
        tab: tab.title,
        agent,
        place: ssh ? serverPlace(server, p) : '',
        ...(cwd ? { cwd } : {}),
        status: paneStatus(p),
        at: now,
        ...(p.agentSession?.sessionId ? { sessionId: p.agentSession.sessionId } : {}),
        lastLine: '',
        ...(ssh && p.serverId ? { serverId: p.serverId } : {}),
        ssh,
      });
    }
  return out;
}

interface Listed extends ConversationEntry {
  serverId?: string;
}

async function listConversations(deps: ReportDeps, serverIds: readonly string[]): Promise<Listed[]> {
  const quiet = async (p: Promise<ConversationEntry[]>, serverId?: string): Promise<Listed[]> => {
    try {
      const list = await p;
      return Array.isArray(list) ? list.map((c) => ({ ...c, ...(serverId ? { serverId } : {}) })) : [];
    } catch {
      return [];
    }
  };
  const lists = await Promise.all([
    quiet(deps.claudeSessionsLocal()),
    ...serverIds.map((id) => quiet(deps.claudeSessionsRemote(id), id)),
  ]);
  return lists.flat();
}

/** Runs `work` over `items` with at most `limit` at a time. */
async function eachLimited<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>) {
  let next = 0;
  const lane = async () => {
    while (next < items.length) await work(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
}

async function fillLastLines(entries: ReportEntry[], deps: ReportDeps) {
  const asked = entries.filter((e) => e.sessionId);
  await eachLimited(asked, ANSWERS_IN_FLIGHT, async (e) => {
    try {
      const answer = await deps.assistantPaneResult({
        kind: e.ssh ? 'ssh' : 'local',
        serverId: e.serverId ?? '',
        agent: e.agent === 'agent' ? '' : e.agent,
        agentSession: e.sessionId ?? '',
        cwd: e.cwd ?? '',
      });
      e.lastLine = answerFirstLine(answer);
    } catch {
      e.lastLine = '';
    }
  });
}

// One script per place (this PC or a server), numbering that place's folders.
async function fillChanges(entries: ReportEntry[], range: ReportRange, live: boolean, deps: ReportDeps) {
  const places = new Map<string, string[]>();
  for (const e of entries) {
    if (!e.cwd) continue;
    const key = e.serverId ?? '';
    const folders = places.get(key) ?? [];
    if (!folders.includes(e.cwd)) folders.push(e.cwd);
    places.set(key, folders);
  }
  await Promise.all(
    [...places].map(async ([place, folders]) => {
      const script = checkScript(folders, range, live);
      let out: string;
      try {
        out = place
          ? await deps.probeExec(place, `sh -c ${posixQuote(script)}`)
          : await deps.probeExec(null, script);
      } catch {
        return;
      }
      const counts = parseCheckOutput(String(out));
      for (const e of entries) {
        if ((e.serverId ?? '') !== place || !e.cwd) continue;
        const c = counts.get(folders.indexOf(e.cwd));
        if (c) {
          e.files = c.files;
          e.commits = c.commits;
        }
      }
    }),
  );
}

function foundTotal(answer: { total: unknown }): { costUsd: number; messages: number } | null {
  const t = answer?.total as Record<string, unknown> | null | undefined;
  if (!t || t.found !== true) return null;
  // The backend sends a sum past what a number holds as null: too large, not nothing.
  const costUsd = t.costUsd === null ? Infinity : Number(t.costUsd) || 0;
  return { costUsd, messages: Number(t.messages) || 0 };
}

async function usageItems(deps: ReportDeps, serverIds: readonly string[]): Promise<UsageItem[]> {
  const servers = deps.servers();
  const ask = async (place: string, p: () => Promise<{ total: unknown }>): Promise<UsageItem | null> => {
    try {
      const total = foundTotal(await p());
      return total ? { place, ...total } : null;
    } catch {
      return null;
    }
  };
  const items = await Promise.all([
    ask('', () => deps.usageReport([])),
    ...(deps.remoteUsage()
      ? serverIds.map((id) => ask(serverPlace(servers.find((s) => s.id === id)), () => deps.usageRemote(id)))
      : []),
  ]);
  return items.filter((i): i is UsageItem => i !== null);
}

export async function buildReport(range: ReportRange, kind: ReportKind, deps: ReportDeps): Promise<Report> {
  const now = deps.now();
  const live = isLive(range, now);
  const tabs = deps.tabs();
  const servers = deps.servers();
  const open = live ? openEntries(tabs, servers, now) : [];
  const serverIds = [
    ...new Set(
      tabs
        .flatMap((t) => panesOf(t.layout))
        .filter((p) => p.kind === 'ssh' && p.status === 'connected' && p.serverId)
        .map((p) => p.serverId as string),
    ),
  ];
  const [listed, usage] = await Promise.all([
    listConversations(deps, serverIds),
    usageItems(deps, serverIds),
  ]);
  const byId = new Map(listed.map((c) => [c.sessionId, c]));
  for (const e of open) {
    const c = e.sessionId ? byId.get(e.sessionId) : undefined;
    if (!c) continue;
    if (c.title) e.title = c.title;
    if (e.status !== 'working') e.at = c.mtimeMs;
  }
  const openIds = new Set(open.map((e) => e.sessionId).filter(Boolean));
  const inRange = listed.filter(
    (c) => c.mtimeMs >= range.from && c.mtimeMs <= range.to && !openIds.has(c.sessionId),
  );
  const past: ReportEntry[] = inRange
    .sort((a, b) => b.mtimeMs - a.mtimeMs)
    .slice(0, PAST_CAP)
    .map((c) => ({
      title: c.title,
      agent: c.agent,
      place: c.serverId ? serverPlace(servers.find((s) => s.id === c.serverId)) : '',
      ...(c.cwd ? { cwd: c.cwd } : {}),
      status: 'ended' as const,
      at: c.mtimeMs,
      sessionId: c.sessionId,
      lastLine: '',
      ...(c.serverId ? { serverId: c.serverId } : {}),
      ssh: !!c.serverId,
    }));
  const entries = [...open, ...past];
  await Promise.all([fillLastLines(entries, deps), fillChanges(entries, range, live, deps)]);
  entries.sort((a, b) => STATUS_ORDER[a.status] - STATUS_ORDER[b.status] || b.at - a.at);
  const total = open.length + inRange.length;
  return { range, kind, entries, usage, generatedAt: now, ...(total > entries.length ? { total } : {}) };
}
