// What the chief's views show, computed from the tabs, the marks and the
// configuration: a pane's state text and dot, the tab map's tree, the tabs
// handed out, the time since a mark and the setup dialog's first choices.

import type { ChiefConfig, Server } from '../../api/records';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import type { ChiefMark } from './chief_store';

export type Dot = 'off' | 'bad' | 'work' | 'wait' | 'idle' | 'ok';

/** A pane's state text key and dot: the first row of the table that holds. */
export function chiefPaneStatus(pane: Pane | undefined): { key: string; dot: Dot } {
  if (!pane) return { key: 'chief.stOff', dot: 'off' };
  if (pane.status === 'connecting') return { key: 'chief.stConnecting', dot: 'off' };
  if (pane.status !== 'connected') return { key: 'chief.stClosed', dot: 'bad' };
  if (pane.agentState === 'working') return { key: 'chief.stWorking', dot: 'work' };
  if (pane.agentState === 'waiting') return { key: 'chief.stWaiting', dot: 'wait' };
  if (pane.agentState === 'stalled') return { key: 'chief.stStalled', dot: 'bad' };
  return { key: 'chief.stIdle', dot: 'idle' };
}

export interface MapRow {
  tab: Tab;
  depth: number;
}

/** Levels shown below a root in the tab map. */
const MAP_DEPTH = 3;

/**
 * The tab map: a tab tied to a lead pane in another open tab sits under that
 * tab, every other tab is a root; tab order throughout. Tabs on a loop of
 * ties have no root to hang from and are shown as roots.
 */
export function chiefTabTree(tabs: readonly Tab[]): MapRow[] {
  const open = tabs.filter((x) => !x.chief);
  const tabOfPane = new Map<string, string>();
  for (const tab of open) for (const pane of panesOf(tab.layout)) tabOfPane.set(pane.id, tab.id);
  const parent = new Map<string, string>();
  for (const tab of open) {
    const lead = tab.link?.leadPaneId ?? tab.coord?.leadPaneId;
    const owner = lead ? tabOfPane.get(lead) : undefined;
    if (owner && owner !== tab.id) parent.set(tab.id, owner);
  }
  const children = new Map<string, Tab[]>();
  for (const tab of open) {
    const p = parent.get(tab.id);
    if (p) children.set(p, [...(children.get(p) ?? []), tab]);
  }
  const rows: MapRow[] = [];
  const placed = new Set<string>();
  const walk = (tab: Tab, depth: number) => {
    placed.add(tab.id);
    rows.push({ tab, depth });
    for (const child of children.get(tab.id) ?? [])
      if (!placed.has(child.id)) {
        if (depth < MAP_DEPTH) walk(child, depth + 1);
        else markPlaced(child);
      }
  };
  const markPlaced = (tab: Tab) => {
    placed.add(tab.id);
    for (const child of children.get(tab.id) ?? []) if (!placed.has(child.id)) markPlaced(child);
  };
  for (const tab of open) if (!parent.has(tab.id)) walk(tab, 0);
  for (const tab of open) if (!placed.has(tab.id)) walk(tab, 0);
  return rows;
}

/** The tabs other than the chief's with a pane whose session carries a mark, and each one's first marked session. */
export function handedOutTabs(
  tabs: readonly Tab[],
  marks: Record<string, ChiefMark>,
): Array<{ tab: Tab; sessionId: string; mark: ChiefMark }> {
  const out: Array<{ tab: Tab; sessionId: string; mark: ChiefMark }> = [];
  for (const tab of tabs) {
    if (tab.chief) continue;
    const pane = panesOf(tab.layout).find((p) => p.sessionId && marks[p.sessionId]);
    if (pane?.sessionId) out.push({ tab, sessionId: pane.sessionId, mark: marks[pane.sessionId] });
  }
  return out;
}

/** The tabs other than the chief's still at work it handed out: a marked session not yet done. */
export const workingTabs = (tabs: readonly Tab[], marks: Record<string, ChiefMark>): Tab[] =>
  tabs.filter(
    (tab) =>
      !tab.chief &&
      panesOf(tab.layout).some(
        (p) => p.sessionId && marks[p.sessionId] && marks[p.sessionId].doneAt === undefined,
      ),
  );

/** The marked sessions of one tab. */
export const markedSessionsOf = (tab: Tab, marks: Record<string, ChiefMark>): string[] =>
  panesOf(tab.layout)
    .map((p) => p.sessionId)
    .filter((sid): sid is string => !!sid && !!marks[sid]);

/** The time since a mark as a text key and its values. */
export function agoText(ms: number): { key: string; params?: Record<string, number> } {
  const minutes = Math.floor(Math.max(0, ms) / 60_000);
  if (minutes < 1) return { key: 'chief.agoNow' };
  if (minutes < 60) return { key: 'chief.agoMin', params: { n: minutes } };
  return { key: 'chief.agoHour', params: { h: Math.floor(minutes / 60), m: minutes % 60 } };
}

export interface SetupChoices {
  place: 'local' | 'server';
  serverId: string | null;
  tmux: boolean;
  trust: boolean;
}

/** The setup dialog's choices each time it opens, from the configuration and the saved SSH servers. */
export function setupChoices(config: ChiefConfig | null, servers: readonly Server[]): SetupChoices {
  const ssh = servers.filter((s) => s.kind === 'ssh');
  const wantsServer = config?.place === 'server' || (!config?.place && ssh.length > 0);
  const saved = ssh.find((s) => s.id === config?.serverId);
  return {
    place: wantsServer && ssh.length > 0 ? 'server' : 'local',
    serverId: saved?.id ?? ssh[0]?.id ?? null,
    tmux: config ? config.tmux !== false : true,
    trust: config ? config.trust === true : true,
  };
}

/** The name a server is shown by: its name, else its host, else "?". */
export const serverLabel = (server: Server | undefined): string => server?.name || server?.host || '?';
