// How the saved servers are laid out in the sidebar: search, quick connect,
// the shortcut sections, groups, families (one level of nesting) and machine
// blocks (entries that are different folders on one server), and the order
// in which keys and range selection walk the rows. Pure functions of the
// store's data.

import type { Server } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';
import { panesOf, type Tab } from '../../store/tab_types';
import { effectiveParents, ownGroupOf } from './server_drop';

export const COLLAPSE_OPEN = '\u0001open';
export const COLLAPSE_FAV = '\u0001fav';
export const COLLAPSE_RECENT = '\u0001recent';
export const COLLAPSE_OTHER = '\u0001other';
export const familyKey = (id: string) => `\u0002fam\u0000${id}`;
export const machineBlockKey = (group: string | null, key: string) => `\u0002${group ?? ''}\u0000${key}`;
export const isSectionKey = (key: string) => key.startsWith('\u0001');

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export const displayName = (s: Server) => text(s.name) || text(s.host) || text(s.path);
export const isLocal = (s: Server) => s.kind === 'local';

/** user@host:port (and ">jump") of an SSH entry with a host; null otherwise. */
export function machineKey(s: Server): string | null {
  if (isLocal(s)) return null;
  const host = text(s.host).trim().toLowerCase();
  if (!host) return null;
  const port = typeof s.port === 'number' ? s.port : 22;
  const jump = text(s.jump);
  return `${text(s.user).trim()}@${host}:${port}${jump ? `>${jump}` : ''}`;
}

export type Activity = { tabs: number; working: number; need: number; done: number };
export type LinkState = 'connected' | 'connecting' | 'idle';
export const NO_ACTIVITY: Activity = { tabs: 0, working: 0, need: 0, done: 0 };

/** Open tabs, agents at work, waiting and done, and the connection state per server id. */
export function serverActivity(tabs: readonly Tab[]): Map<string, { activity: Activity; link: LinkState }> {
  const out = new Map<string, { activity: Activity; link: LinkState; tabIds: Set<string> }>();
  for (const tab of tabs) {
    for (const pane of panesOf(tab.layout)) {
      if (!pane.serverId) continue;
      let entry = out.get(pane.serverId);
      if (!entry) {
        entry = { activity: { ...NO_ACTIVITY }, link: 'idle', tabIds: new Set() };
        out.set(pane.serverId, entry);
      }
      entry.tabIds.add(tab.id);
      entry.activity.tabs = entry.tabIds.size;
      if (pane.status === 'connected') {
        entry.link = 'connected';
        if (pane.agentState === 'working') entry.activity.working++;
        else if (pane.agentState === 'waiting' || pane.agentState === 'stalled') entry.activity.need++;
        else if (pane.agentState === 'done') entry.activity.done++;
      } else if (pane.status === 'connecting' && entry.link === 'idle') {
        entry.link = 'connecting';
      }
    }
  }
  return new Map([...out].map(([id, { activity, link }]) => [id, { activity, link }]));
}

export function sumActivity(list: readonly Activity[]): Activity {
  return list.reduce(
    (a, b) => ({
      tabs: a.tabs + b.tabs,
      working: a.working + b.working,
      need: a.need + b.need,
      done: a.done + b.done,
    }),
    { ...NO_ACTIVITY },
  );
}

const CHOSEONG = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
const hasChoseong = (s: string) => /[ㄱ-ㅎ]/.test(s);

/** Every Hangul syllable replaced by its initial consonant. */
export function initialConsonants(s: string): string {
  let out = '';
  for (const ch of s) {
    const code = ch.codePointAt(0) ?? 0;
    out += code >= 0xac00 && code <= 0xd7a3 ? CHOSEONG[Math.floor((code - 0xac00) / 588)] : ch;
  }
  return out;
}

/** Whether every word of the search text occurs in the entry's name, host, user, path, group and tags. */
export function matchServer(s: Server, query: string): boolean {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const tags = Array.isArray(s.tags) ? s.tags.filter((t): t is string => typeof t === 'string') : [];
  const hay = [text(s.name), text(s.host), text(s.user), text(s.path), ownGroupOf(s) ?? '', ...tags]
    .join(' ')
    .toLowerCase();
  const initials = hasChoseong(query) ? initialConsonants(hay.replace(/[ \t]/g, '')) : '';
  return words.every((w) => hay.includes(w) || (hasChoseong(w) && initials.includes(initialConsonants(w))));
}

let adhocCounter = 0;

/** The unsaved SSH record a search text of user@host[:port] connects to; null for any other text. */
export function quickConnectTarget(search: string): { user: string; host: string; port: number } | null {
  const m = /^([^@\s]+)@([^@:\s]+)(?::(\d+))?$/.exec(search.trim());
  if (!m) return null;
  const port = m[3] === undefined ? 22 : Number(m[3]);
  return { user: m[1], host: m[2], port };
}

export function quickConnectServer(target: { user: string; host: string; port: number }): Server {
  adhocCounter += 1;
  return {
    ...NEW_SERVER_TEMPLATE,
    id: `adhoc-${adhocCounter}-${target.host}`,
    name: `${target.user}@${target.host}`,
    host: target.host,
    port: target.port,
    user: target.user,
    tags: [],
  };
}

const rank = (a: Activity) => (a.need > 0 ? 0 : a.working > 0 ? 1 : a.done > 0 ? 2 : 3);
const recentTime = (recent: Record<string, unknown>, id: string) =>
  typeof recent[id] === 'number' ? (recent[id] as number) : 0;

/** Servers with an open tab: the most urgent activity first, then the most recently used. */
export function openNowList(
  servers: readonly Server[],
  activity: Map<string, { activity: Activity }>,
  recent: Record<string, unknown>,
): Server[] {
  return servers
    .filter((s) => (activity.get(s.id)?.activity.tabs ?? 0) > 0)
    .map((s, i) => ({ s, i, r: rank(activity.get(s.id)!.activity), t: recentTime(recent, s.id) }))
    .sort((a, b) => a.r - b.r || b.t - a.t || a.i - b.i)
    .map((x) => x.s);
}

/** Up to 5 recently used servers that are neither favourites nor open, newest first. */
export function recentList(
  servers: readonly Server[],
  activity: Map<string, { activity: Activity }>,
  recent: Record<string, unknown>,
): Server[] {
  return servers
    .filter((s) => recentTime(recent, s.id) > 0 && !s.favorite && !(activity.get(s.id)?.activity.tabs ?? 0))
    .sort((a, b) => recentTime(recent, b.id) - recentTime(recent, a.id))
    .slice(0, 5);
}

/** One drawn item inside the ungrouped block or a group. */
export type TreeItem =
  | { kind: 'row'; server: Server }
  | { kind: 'family'; head: Server; children: Server[]; collapsed: boolean }
  | { kind: 'machine'; key: string; base: Server; members: Server[]; collapsed: boolean };

export interface TreeBlock {
  /** null: the ungrouped block. */
  group: string | null;
  items: TreeItem[];
  count: number;
  collapsed: boolean;
}

export interface ServerTree {
  shown: Server[];
  ungrouped: TreeBlock;
  groups: TreeBlock[];
  /** Rows in keyboard and range order. */
  order: Server[];
  parents: Map<string, string | null>;
}

/** The group an entry is drawn in: its effective parent's, else its own. */
export function effectiveGroupOf(s: Server, byId: Map<string, Server>, parents: Map<string, string | null>) {
  const parent = parents.get(s.id) ?? null;
  const p = parent === null ? undefined : byId.get(parent);
  return ownGroupOf(p ?? s);
}

/** The servers `ids` may be put under: none when one of them heads others; else every top-level entry outside them. */
export function nestCandidates(servers: readonly Server[], ids: readonly string[]): Server[] {
  const parents = effectiveParents(servers);
  const set = new Set(ids);
  const heads = servers.some((s) => {
    const p = parents.get(s.id) ?? null;
    return p !== null && set.has(p) && !set.has(s.id);
  });
  if (heads) return [];
  return servers.filter((s) => !set.has(s.id) && (parents.get(s.id) ?? null) === null);
}

/** The entries of one block in drawing order: families, machine blocks and single rows. */
function buildItems(
  members: Server[],
  parents: Map<string, string | null>,
  group: string | null,
  collapsed: (key: string) => boolean,
): TreeItem[] {
  const here = new Set(members.map((s) => s.id));
  const childrenOf = new Map<string, Server[]>();
  for (const s of members) {
    const p = parents.get(s.id) ?? null;
    if (p !== null && here.has(p)) childrenOf.set(p, [...(childrenOf.get(p) ?? []), s]);
  }
  const isChild = (s: Server) => {
    const p = parents.get(s.id) ?? null;
    return p !== null && here.has(p);
  };
  const plain = members.filter((s) => !isChild(s) && !childrenOf.has(s.id));
  const byMachine = new Map<string, Server[]>();
  for (const s of plain) {
    const key = machineKey(s);
    if (key) byMachine.set(key, [...(byMachine.get(key) ?? []), s]);
  }
  const items: TreeItem[] = [];
  const placed = new Set<string>();
  for (const s of members) {
    if (placed.has(s.id) || isChild(s)) continue;
    const children = childrenOf.get(s.id);
    if (children) {
      items.push({ kind: 'family', head: s, children, collapsed: collapsed(familyKey(s.id)) });
      placed.add(s.id);
      continue;
    }
    const key = machineKey(s);
    const same = key ? byMachine.get(key) : undefined;
    if (key && same && same.length > 1) {
      const base = same.find((m) => !text(m.cwd).trim()) ?? same[0];
      items.push({
        kind: 'machine',
        key,
        base,
        members: same,
        collapsed: collapsed(machineBlockKey(group, key)),
      });
      same.forEach((m) => placed.add(m.id));
      continue;
    }
    items.push({ kind: 'row', server: s });
    placed.add(s.id);
  }
  return items;
}

function itemRows(item: TreeItem): Server[] {
  if (item.kind === 'row') return [item.server];
  if (item.kind === 'family') return item.collapsed ? [item.head] : [item.head, ...item.children];
  return item.collapsed ? [] : item.members;
}

/** The list as the sidebar draws it. While a search text is entered nothing is collapsed. */
export function buildServerTree(
  servers: readonly Server[],
  folders: readonly string[],
  search: string,
  collapsedKeys: ReadonlySet<string>,
): ServerTree {
  const searching = search.trim() !== '';
  const collapsed = (key: string) => !searching && collapsedKeys.has(key);
  const parents = effectiveParents(servers);
  const byId = new Map(servers.map((s) => [s.id, s]));
  const shown = searching ? servers.filter((s) => matchServer(s, search)) : [...servers];
  const groupOf = (s: Server) => effectiveGroupOf(s, byId, parents);

  const names: string[] = searching ? [] : [...folders];
  for (const s of shown) {
    const g = groupOf(s);
    if (g !== null && !names.includes(g)) names.push(g);
  }
  const groupNames = searching ? names.filter((g) => shown.some((s) => groupOf(s) === g)) : names;

  const block = (group: string | null, key: string): TreeBlock => {
    const members = shown.filter((s) => groupOf(s) === group);
    return {
      group,
      items: buildItems(members, parents, group, collapsed),
      count: members.length,
      collapsed: collapsed(key),
    };
  };
  const ungrouped = block(null, COLLAPSE_OTHER);
  const groups = groupNames.map((g) => block(g, g));
  // Only a headed ungrouped block can be collapsed, and it has a head only beside groups.
  if (groups.length === 0) ungrouped.collapsed = false;

  const order: Server[] = [];
  for (const b of [ungrouped, ...groups]) {
    if (b.collapsed) continue;
    for (const item of b.items) order.push(...itemRows(item));
  }
  return { shown, ungrouped, groups, order, parents };
}

/** The rows from the anchor to `id` in keyboard order (only `id` without an anchor). */
export function rangeBetween(order: readonly Server[], anchor: string | null, id: string): string[] {
  const to = order.findIndex((s) => s.id === id);
  const from = anchor === null ? -1 : order.findIndex((s) => s.id === anchor);
  if (to < 0) return [];
  if (from < 0) return [id];
  const [a, b] = from <= to ? [from, to] : [to, from];
  return order.slice(a, b + 1).map((s) => s.id);
}

/** The machine label of a family child: an entry on the same machine with no folder and a name, else the host. */
export function machineLabel(s: Server, servers: readonly Server[]): string {
  const key = machineKey(s);
  const named = key
    ? servers.find((o) => machineKey(o) === key && !text(o.cwd).trim() && text(o.name).trim())
    : undefined;
  return named ? text(named.name) : text(s.host);
}

/** The collapse keys after "Collapse all groups": every shown group, the section keys kept. */
export function collapseAllGroups(keys: readonly string[], groups: readonly string[]): string[] {
  return [...keys.filter(isSectionKey), ...groups];
}

/** The collapse keys after "Expand all groups": only the section keys stay. */
export const expandAllGroups = (keys: readonly string[]) => keys.filter(isSectionKey);
