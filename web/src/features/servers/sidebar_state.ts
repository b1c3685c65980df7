// What the sidebar keeps while the page lives: the search text, the keyboard
// highlight, the selection, the collapse keys (also stored), the hover card,
// the drop-target mark and the join menu. Nothing here reaches the backend.

import type { Server } from '../../api/records';
import { createStore } from '../../store/create_store';
import { readText, SHELL_KEYS, writeJson } from '../../ipc/local_storage';

/** One end of a join: a saved entry or a tab. */
export interface JoinEnd {
  kind: 'server' | 'tab';
  id: string;
  name: string;
  host: 'local' | 'ssh';
  serverId: string | null;
  hasTab: boolean;
}

export interface CardAnchor {
  id: string;
  x: number;
  y: number;
  rail: boolean;
}

export interface SidebarState {
  search: string;
  highlight: number;
  selection: string[];
  anchor: string | null;
  collapsed: string[];
  card: CardAnchor | null;
  dropMark: string | null;
  join: { dragged: JoinEnd; target: JoinEnd; at: { x: number; y: number } } | null;
  /** Paths of local entries found missing on this PC, and those asked already. */
  missing: Record<string, boolean>;
  creatingGroup: boolean;
}

function readCollapsed(): string[] {
  try {
    const parsed: unknown = JSON.parse(readText(SHELL_KEYS.collapsedFolders) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

export const useSidebar = createStore<SidebarState>(() => ({
  search: '',
  highlight: -1,
  selection: [],
  anchor: null,
  collapsed: readCollapsed(),
  card: null,
  dropMark: null,
  join: null,
  missing: {},
  creatingGroup: false,
}));

export function setCollapsed(keys: string[]): void {
  useSidebar.setState({ collapsed: keys });
  writeJson(SHELL_KEYS.collapsedFolders, keys);
}

export function toggleCollapsed(key: string): void {
  const keys = useSidebar.getState().collapsed;
  setCollapsed(keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key]);
}

export const clearSelection = () => useSidebar.setState({ selection: [], anchor: null });

/** The end of a join that a saved entry makes. */
export function serverEnd(server: Server, hasTab: boolean): JoinEnd {
  return {
    kind: 'server',
    id: server.id,
    name: (typeof server.name === 'string' && server.name) || server.host || server.id,
    host: server.kind === 'local' ? 'local' : 'ssh',
    serverId: server.id,
    hasTab,
  };
}
