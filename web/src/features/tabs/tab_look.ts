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
  /** Top tabs in tab order. */
  top: Tab[];
  helpersOf: Map<string, Tab[]>;
  rootOf: Map<string, string>;
  colour: Map<string, number>;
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

/** Leads and helpers: every tab's root, the helpers of each root, family colours and the visual order. */
export function arrangeTabs(tabs: readonly Tab[], collectLinkedHelpers: boolean): Arrangement {
  const shown = tabs.filter((t) => !t.chief);
  const holder = (paneId: string | undefined) =>
    paneId ? shown.find((t) => findPane(t.layout, paneId)) : undefined;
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
  const top = shown.filter((t) => rootOf.get(t.id) === t.id);
  const helpersOf = new Map<string, Tab[]>();
  for (const tab of shown) {
    const root = rootOf.get(tab.id) as string;
    if (root === tab.id) continue;
    if (!helpersOf.has(root)) helpersOf.set(root, []);
    helpersOf.get(root)?.push(tab);
  }
  const colour = new Map<string, number>();
  const taken = new Set<number>();
  for (const tab of top) {
    if (!helpersOf.has(tab.id)) continue;
    let c = fnv1a(firstPane(tab.layout).id) % 8;
    if (taken.size < 8) while (taken.has(c)) c = (c + 1) % 8;
    taken.add(c);
    colour.set(tab.id, c);
  }
  const visual = top.flatMap((t) => [t.id, ...(helpersOf.get(t.id) ?? []).map((h) => h.id)]);
  return { top, helpersOf, rootOf, colour, visual };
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
