// The saved form of tabs: what local storage keeps between starts, what the
// closed-tab history holds, and the clean-up of panes that appear twice.

import type { ConversationRef, Layout, Pane, Tab } from '../../store/tab_types';
import { isHomeFolder } from './pane_rules';
import { paneFolderOf, savedFolderFields } from './pane_folder';

export interface PaneSnapshot {
  type: 'pane';
  id?: string;
  kind: 'local' | 'ssh';
  serverId?: string;
  cwd?: string;
  /** The folder's exact bytes (base64) when its name is not UTF-8; older saves have none. */
  cwdBytes?: string;
  startup?: string;
  agent?: ConversationRef;
  daemonSessionId?: string;
  admin?: boolean;
  pin?: string;
  peerLeads?: string[];
}

export interface SplitSnapshot {
  type: 'split';
  dir: 'row' | 'col';
  ratio: number;
  a: LayoutSnapshot;
  b: LayoutSnapshot;
}

export type LayoutSnapshot = PaneSnapshot | SplitSnapshot;

export interface TabSnapshot {
  title?: string;
  coordLeadPaneId?: string;
  linkLeadPaneId?: string;
  titleManual?: true;
  forkedFrom?: string;
  workspaceId?: string;
  fanout?: { id: string; letter: string };
  peerHelper?: { linkId: string; hostName: string; leadName: string };
  layout?: LayoutSnapshot;
  /** The older flat form, without a layout. */
  kind?: 'local' | 'ssh';
  serverId?: string;
  cwd?: string;
}

/** Drops keys whose values are empty, so the JSON leaves them out. */
function compact<T extends object>(record: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (value === undefined || value === null || value === '' || value === false) continue;
    if (Array.isArray(value) && value.length === 0) continue;
    out[key] = value;
  }
  return out as T;
}

export function paneSnapshot(pane: Pane): PaneSnapshot {
  const localPin =
    pane.kind === 'local' && !pane.serverId
      ? pane.pinKey === 'local' || !pane.launchCwd || isHomeFolder(pane.launchCwd)
        ? 'local'
        : ''
      : undefined;
  const startup = pane.launchOrigin !== undefined ? pane.launchOrigin : pane.launchStartup;
  const snap = compact<PaneSnapshot>({
    type: 'pane',
    id: pane.id,
    kind: pane.kind,
    serverId: pane.serverId,
    ...savedFolderFields(paneFolderOf(pane)),
    startup,
    agent: pane.agentSession ?? pane.resumeOffer,
    daemonSessionId: pane.daemonSessionId,
    admin: pane.admin,
    peerLeads: pane.peerLeads?.slice(0, 8),
  });
  // A local pane without a server always carries its pin, "" included.
  if (localPin !== undefined) snap.pin = localPin;
  return snap;
}

export function layoutSnapshot(node: Layout): LayoutSnapshot {
  if (node.type === 'pane') return paneSnapshot(node.pane);
  return {
    type: 'split',
    dir: node.dir,
    ratio: node.ratio,
    a: layoutSnapshot(node.a),
    b: layoutSnapshot(node.b),
  };
}

export function tabSnapshot(tab: Tab): TabSnapshot {
  return compact<TabSnapshot>({
    title: tab.title,
    coordLeadPaneId: tab.coord?.leadPaneId,
    linkLeadPaneId: tab.link?.leadPaneId,
    titleManual: tab.titleManual ? true : undefined,
    forkedFrom: tab.forkedFrom,
    workspaceId: tab.workspaceId,
    fanout: tab.fanout,
    peerHelper: tab.peerHelper,
    layout: layoutSnapshot(tab.layout),
  });
}

/** A snapshot without background-session ids, as the closed-tab history keeps it. */
export function withoutDaemonSessions(snap: TabSnapshot): TabSnapshot {
  const strip = (node: LayoutSnapshot): LayoutSnapshot => {
    if (node.type === 'split') return { ...node, a: strip(node.a), b: strip(node.b) };
    const { daemonSessionId: _dropped, ...rest } = node;
    return rest;
  };
  return snap.layout ? { ...snap, layout: strip(snap.layout) } : snap;
}

const paneKeys = (node: PaneSnapshot): string[] => {
  const keys: string[] = [];
  if (typeof node.id === 'string' && node.id) keys.push(`p:${node.id}`);
  if (typeof node.daemonSessionId === 'string' && node.daemonSessionId)
    keys.push(`d:${node.daemonSessionId}`);
  return keys;
};

/** The keys of the panes of open tabs, for dropping saved panes that are already shown. */
export function takenKeysOf(tabs: readonly Tab[]): Set<string> {
  const taken = new Set<string>();
  const walk = (node: Layout) => {
    if (node.type === 'split') {
      walk(node.a);
      walk(node.b);
      return;
    }
    for (const key of paneKeys(paneSnapshot(node.pane))) taken.add(key);
  };
  for (const tab of tabs) walk(tab.layout);
  return taken;
}

/**
 * Removes every pane whose id or background session was already taken, in
 * tab and layout order; a split left with one child becomes that child and a
 * tab left with none goes.
 */
export function removeDuplicatePanes(list: readonly TabSnapshot[], taken = new Set<string>()): TabSnapshot[] {
  const prune = (node: LayoutSnapshot): LayoutSnapshot | null => {
    if (!node || typeof node !== 'object') return null;
    if (node.type === 'split') {
      const a = prune(node.a);
      const b = prune(node.b);
      if (a && b) return a === node.a && b === node.b ? node : { ...node, a, b };
      return a ?? b;
    }
    const keys = paneKeys(node);
    if (keys.some((key) => taken.has(key))) return null;
    for (const key of keys) taken.add(key);
    return node;
  };
  const out: TabSnapshot[] = [];
  for (const snap of list) {
    if (!snap || typeof snap !== 'object') continue;
    if (!snap.layout) {
      out.push(snap);
      continue;
    }
    const layout = prune(snap.layout);
    if (layout) out.push(layout === snap.layout ? snap : { ...snap, layout });
  }
  return out;
}

/** Every pane snapshot of a list, in tab and layout order. */
export function snapshotPanes(list: readonly TabSnapshot[]): PaneSnapshot[] {
  const out: PaneSnapshot[] = [];
  const walk = (node: LayoutSnapshot | undefined) => {
    if (!node || typeof node !== 'object') return;
    if (node.type === 'split') {
      walk(node.a);
      walk(node.b);
    } else if (node.type === 'pane') {
      out.push(node);
    }
  };
  for (const snap of list) walk(snap.layout);
  return out;
}

export function firstSnapshotPane(node: LayoutSnapshot | undefined): PaneSnapshot | null {
  if (!node || typeof node !== 'object') return null;
  if (node.type === 'pane') return node;
  return node.type === 'split' ? firstSnapshotPane(node.a) : null;
}
