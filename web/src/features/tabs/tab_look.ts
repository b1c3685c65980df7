// How a tab is drawn: its display title, the state its dot shows, the agent
// of its active pane, and the arrangement of leads and helpers.

import type { Server, Settings } from '../../api/records';
import type { AgentState, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { findPane, firstPane } from './layout';
import { folderName, programBase, shellLabel, splitWords } from './pane_rules';

const AGENTS = ['claude', 'codex', 'gemini', 'opencode'];
const SHELLISH = ['pwsh', 'powershell', 'cmd', 'bash', 'zsh', 'fish', 'sh', 'nu', 'wsl', 'local', 'shell'];

export const isPlaceholder = (text: string | undefined | null) => {
  const t = (text ?? '').trim();
  return t === '' || t === '~' || /^[-–—_.·•|]+$/.test(t);
};

export const activePaneOf = (tab: Tab): Pane =>
  findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);

/** The shell label of a local pane: its WSL distribution, else its shell's name. */
export function paneShellLabel(pane: Pane, settings: Settings | null): string | null {
  const words = pane.launchStartup ? splitWords(pane.launchStartup) : [];
  if (words.length && programBase(words[0]) === 'wsl') {
    const i = words.findIndex((w) => w === '-d' || w === '--distribution');
    return i >= 0 && words[i + 1] ? words[i + 1] : 'WSL';
  }
  const shell =
    typeof pane.localShell === 'string' && pane.localShell
      ? pane.localShell
      : String(settings?.defaultShell ?? '');
  return shellLabel(shell);
}

/** The agent running in the pane, by the process table or a live conversation. */
export function paneAgent(pane: Pane): string | null {
  if (pane.agentProc && AGENTS.includes(pane.agentProc)) return pane.agentProc;
  if (pane.agentLive === true && pane.agentSession) {
    const agent = pane.agentSession.agent || 'claude';
    return AGENTS.includes(agent) ? agent : null;
  }
  return null;
}

export const AGENT_MARKS: Record<string, { mark: string; title: string }> = {
  claude: { mark: 'Cl', title: 'Claude Code' },
  codex: { mark: 'Cx', title: 'Codex' },
  gemini: { mark: 'Gm', title: 'Gemini' },
  opencode: { mark: 'Oc', title: 'OpenCode' },
};

/** The title the bar shows; `thisPc` is the text for a tab without any name. */
export function tabDisplayTitle(
  tab: Tab,
  servers: readonly Server[],
  settings: Settings | null,
  thisPc: string,
): string {
  const pane = activePaneOf(tab);
  const entry = servers.find((s) => s.id === pane.serverId);
  const label = pane.kind === 'local' ? paneShellLabel(pane, settings) : null;
  const shellLike = (t: string) => {
    const x = t.trim().toLowerCase();
    return (label !== null && x === label.toLowerCase()) || SHELLISH.includes(x);
  };
  let base: string;
  if (tab.titleManual || tab.layout.type === 'split' || paneAgent(pane)) {
    base = tab.title;
  } else {
    const loose = isPlaceholder(tab.title) || (pane.kind === 'local' && shellLike(tab.title));
    const folder = pane.cwd || (loose ? pane.launchCwd : undefined);
    if (!folder) {
      base = tab.title;
    } else {
      const n = folderName(folder);
      if (pane.kind === 'ssh') {
        const s = entry?.name || tab.title;
        base = isPlaceholder(s) ? n : n === s ? s : `${n} · ${s}`;
      } else if (loose) {
        base = n;
      } else if (entry?.name && entry.name === tab.title) {
        base = n === entry.name ? n : `${n} · ${entry.name}`;
      } else {
        base = tab.title;
      }
    }
  }
  if (!isPlaceholder(base)) return base;
  const candidates = [
    pane.cwd && folderName(pane.cwd),
    pane.launchCwd && folderName(pane.launchCwd),
    entry?.name,
    label,
  ];
  return candidates.find((c): c is string => typeof c === 'string' && !isPlaceholder(c)) ?? thisPc;
}

const STATE_ORDER: AgentState[] = ['stalled', 'waiting', 'working', 'done'];

export interface TabLook {
  connected: boolean;
  agentState: AgentState;
  dot: string;
  attention: boolean;
}

export function tabLook(tab: Tab): TabLook {
  const panes = panesOf(tab.layout);
  const connected = panes.some((p) => p.status === 'connected');
  const agentState = STATE_ORDER.find((s) => panes.some((p) => p.agentState === s)) ?? 'idle';
  const dot = connected ? `agent-${agentState}` : activePaneOf(tab).status || 'connecting';
  return {
    connected,
    agentState,
    dot,
    attention: connected && (agentState === 'waiting' || agentState === 'stalled'),
  };
}

export interface Arrangement {
  /** Top tabs in drawing order: a paired tab right after its partner. */
  top: Tab[];
  /** The top entries: a single tab, or the two tabs of a talk drawn as a pair. */
  items: Tab[][];
  helpersOf: Map<string, Tab[]>;
  rootOf: Map<string, string>;
  /** Top tab id → its talk partner's tab id. */
  pairOf: Map<string, string>;
  colour: Map<string, number>;
  /** Every entry's tab(s), each followed by its helpers. */
  visual: string[];
}

/** FNV-1a (32 bits) over UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash;
}

/** A running talk between two panes, by pane id. */
export type TalkPair = readonly [string, string];

/**
 * The one tree the strip, the vertical list, the tab list and the helper row
 * draw: every tab's root, the helpers of each root, the talk pairs among top
 * tabs, family colours and the visual order. The chief's tab is left out.
 */
export function buildTabTree(
  tabs: readonly Tab[],
  collectLinkedHelpers: boolean,
  talks: readonly TalkPair[] = [],
): Arrangement {
  const shown = tabs.filter((t) => !t.chief);
  const tabOfPane = new Map<string, Tab>();
  for (const tab of shown) for (const pane of panesOf(tab.layout)) tabOfPane.set(pane.id, tab);
  const holder = (paneId: string | undefined) => (paneId ? tabOfPane.get(paneId) : undefined);
  const leadOf = (tab: Tab): Tab | undefined => {
    let lead = collectLinkedHelpers ? holder(tab.link?.leadPaneId) : undefined;
    if (!lead || lead === tab) lead = holder(tab.coord?.leadPaneId);
    return lead && lead !== tab ? lead : undefined;
  };
  const rootOf = new Map<string, string>();
  for (const tab of shown) {
    const seen = new Set([tab.id]);
    let root = tab;
    let lead = leadOf(root);
    for (; lead && !seen.has(lead.id); lead = leadOf(root)) {
      seen.add(lead.id);
      root = lead;
    }
    // Leads that lead each other in a ring have no root: each stays a top
    // tab, so that none of them drops out of the bar.
    rootOf.set(tab.id, lead ? tab.id : root.id);
  }
  const isTop = (tab: Tab) => rootOf.get(tab.id) === tab.id;
  const helpersOf = new Map<string, Tab[]>();
  for (const tab of shown) {
    const root = rootOf.get(tab.id) as string;
    if (root === tab.id) continue;
    if (!helpersOf.has(root)) helpersOf.set(root, []);
    helpersOf.get(root)?.push(tab);
  }
  const pairOf = new Map<string, string>();
  for (const [a, b] of talks) {
    const ta = holder(a);
    const tb = holder(b);
    if (!ta || !tb || ta === tb || !isTop(ta) || !isTop(tb)) continue;
    if (pairOf.has(ta.id) || pairOf.has(tb.id)) continue;
    pairOf.set(ta.id, tb.id);
    pairOf.set(tb.id, ta.id);
  }
  const items: Tab[][] = [];
  const placed = new Set<string>();
  for (const tab of shown) {
    if (!isTop(tab) || placed.has(tab.id)) continue;
    const partner = pairOf.has(tab.id) ? shown.find((t) => t.id === pairOf.get(tab.id)) : undefined;
    const item = partner ? [tab, partner] : [tab];
    for (const t of item) placed.add(t.id);
    items.push(item);
  }
  const top = items.flat();
  const colour = new Map<string, number>();
  const taken = new Set<number>();
  const pick = (key: string) => {
    let c = fnv1a(key) % 8;
    if (taken.size < 8) while (taken.has(c)) c = (c + 1) % 8;
    taken.add(c);
    return c;
  };
  for (const tab of top)
    if (helpersOf.has(tab.id)) colour.set(tab.id, pick(panesOf(tab.layout)[0]?.id ?? tab.id));
  // A fan-out's members share one colour, so that the bundle reads as one.
  const bundles = new Map<string, number>();
  for (const tab of top) {
    const bundle = tab.fanout?.id;
    if (!bundle || helpersOf.has(tab.id)) continue;
    if (!bundles.has(bundle)) bundles.set(bundle, pick(bundle));
    colour.set(tab.id, bundles.get(bundle) as number);
  }
  const visual = top.flatMap((t) => [t.id, ...(helpersOf.get(t.id) ?? []).map((h) => h.id)]);
  return { top, items, helpersOf, rootOf, pairOf, colour, visual };
}

export interface TabGroup {
  key: string;
  /** A text, or a message key when `labelKey` is set. */
  label: string;
  labelKey?: boolean;
  colour?: string;
  tabs: Tab[];
}

const groupFolder = (path: string) => {
  let p = path.replace(/\\/g, '/');
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return /^[a-z]:/i.test(p) ? p.toLowerCase() : p;
};

/** The group of a tab by its first pane: its project folder, or its host. */
export function tabGroupOf(
  tab: Tab,
  by: 'host' | 'project',
  servers: readonly Server[],
): Omit<TabGroup, 'tabs'> {
  const pane = firstPane(tab.layout);
  const entry = servers.find((s) => s.id === pane.serverId);
  const colour = typeof entry?.color === 'string' && entry.color ? entry.color : undefined;
  const folder = pane.cwd || pane.launchCwd;
  if (by === 'project') {
    if (!folder) return { key: 'other', label: 'tab.groupOther', labelKey: true };
    return { key: `d:${groupFolder(folder)}`, label: folderName(folder), colour };
  }
  if (pane.kind === 'ssh') {
    return {
      key: `s:${pane.serverId || pane.host || 'ssh'}`,
      label: entry?.name || pane.host || 'SSH',
      colour,
    };
  }
  if (entry)
    return entry.name
      ? { key: `ls:${entry.id}`, label: entry.name, colour }
      : { key: `ls:${entry.id}`, label: 'tab.groupLocal', labelKey: true, colour };
  if (folder) return { key: `ld:${groupFolder(folder)}`, label: folderName(folder) };
  return { key: 'local', label: 'tab.groupLocal', labelKey: true };
}

/** The top tabs in groups, in order of first appearance; each group named as its first tab names it. */
export function groupTabs(
  top: readonly Tab[],
  by: 'host' | 'project',
  servers: readonly Server[],
): TabGroup[] {
  const groups = new Map<string, TabGroup>();
  for (const tab of top) {
    const g = tabGroupOf(tab, by, servers);
    const found = groups.get(g.key);
    if (found) found.tabs.push(tab);
    else groups.set(g.key, { ...g, tabs: [tab] });
  }
  return [...groups.values()];
}
