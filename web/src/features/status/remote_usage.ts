// Usage on servers: connected SSH panes of saved servers grouped by the
// account they reach (user, host and port), each group read once with the
// folders its saved entries name, and turned into the usage window's rows.

import type { Server } from '../../api/records';
import { panesOf, type Tab } from '../../store/tab_types';
import { combineUsage, tokensOf, usageTotalOf, type UsageTotal } from './status_model';
import { toCents } from '../usage/money';

export interface ServerGroup {
  key: string;
  servers: Server[];
  folders: Array<{ path: string; server: Server }>;
}

export interface RemoteRow {
  key: string;
  name: string;
  folder: string;
  usage: UsageTotal;
  rest?: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const trimFolder = (p: string) => p.trim().replace(/[\\/]+$/, '');
const serverName = (s: Server, fallback: string) => text(s.name) || text(s.host) || fallback;

/** Groups in the order their first pane appears; folders compared exactly. */
export function serverGroups(tabs: readonly Tab[], servers: readonly Server[]): ServerGroup[] {
  const groups = new Map<string, ServerGroup>();
  for (const tab of tabs) {
    if (tab.chief) continue;
    for (const pane of panesOf(tab.layout)) {
      if (pane.kind !== 'ssh' || pane.status !== 'connected') continue;
      const server = servers.find((s) => s.id === pane.serverId);
      if (!server) continue;
      const key = `${text(server.user).toLowerCase()}@${text(server.host).toLowerCase()}:${Number(server.port) || 22}`;
      let group = groups.get(key);
      if (!group) groups.set(key, (group = { key, servers: [], folders: [] }));
      if (group.servers.includes(server)) continue;
      group.servers.push(server);
      const folder = trimFolder(text(server.cwd));
      if (folder && !group.folders.some((f) => f.path === folder))
        group.folders.push({ path: folder, server });
    }
  }
  return [...groups.values()];
}

const minus = (a: UsageTotal, b: UsageTotal): UsageTotal => ({
  input: Math.max(0, a.input - b.input),
  output: Math.max(0, a.output - b.output),
  cacheRead: Math.max(0, a.cacheRead - b.cacheRead),
  cacheWrite: Math.max(0, a.cacheWrite - b.cacheWrite),
  costUsd: Math.max(0, a.costUsd - b.costUsd),
  messages: Math.max(0, a.messages - b.messages),
  found: a.found,
});

/** A group's rows from its answer: one per folder with usage, and what the folders leave over. */
export function groupRows(group: ServerGroup, total: UsageTotal, byProject: unknown[]): RemoteRow[] {
  const first = group.servers[0];
  if (group.folders.length === 0)
    return [{ key: first.id, name: serverName(first, first.id), folder: text(first.host), usage: total }];
  const rows: RemoteRow[] = [];
  let covered: UsageTotal | null = null;
  group.folders.forEach((f, i) => {
    const usage = usageTotalOf(byProject[i]);
    if (!usage) return;
    rows.push({ key: f.server.id, name: serverName(f.server, f.path), folder: f.path, usage });
    covered = combineUsage(covered, usage);
  });
  const rest = covered ? minus(total, covered) : total;
  if (toCents(rest.costUsd) > 0 || tokensOf(rest) > 0) {
    const bare = group.servers.find((s) => !trimFolder(text(s.cwd)));
    const from = bare ?? first;
    rows.push({
      key: bare ? bare.id : `${group.key}:rest`,
      name: serverName(from, from.id),
      folder: text(from.host),
      usage: rest,
      ...(bare ? {} : { rest: true }),
    });
  }
  return rows;
}
