// The conversations panel's state, kept for as long as the window lives so
// that the panel finds its view, host, filters and lists again when it
// reopens; and the loading of a host's list with its one-minute cache.

import type { ConversationEntry } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { createStore } from '../../store/create_store';
import { readText, writeText } from '../../ipc/local_storage';
import { FRESH_MS, PAGE } from './sessions_rules';

export type PanelView = 'sessions' | 'files' | 'agents' | 'activity';
export const LAYOUT_KEY = 'corvella.agentsLayout';

export interface SessionsPanelState {
  view: PanelView;
  host: string;
  cache: Record<string, { list: ConversationEntry[]; at: number }>;
  loading: Record<string, boolean>;
  error: Record<string, string>;
  search: string;
  scope: 'all' | 'cwd';
  agent: string;
  visible: number;
  collapsed: string[];
  layout: 'list' | 'board';
  drafts: Record<string, string>;
}

const storedLayout = (): 'list' | 'board' => (readText(LAYOUT_KEY) === 'board' ? 'board' : 'list');

export const initialPanelState = (): SessionsPanelState => ({
  view: 'sessions',
  host: 'local',
  cache: {},
  loading: {},
  error: {},
  search: '',
  scope: 'all',
  agent: 'all',
  visible: PAGE,
  collapsed: [],
  layout: storedLayout(),
  drafts: {},
});

export const useSessionsPanel = createStore<SessionsPanelState>(initialPanelState);

const set = (patch: Partial<SessionsPanelState>) => useSessionsPanel.setState(patch);

/** Changing what the list shows starts it at one page again. */
export const setListFilter = (
  patch: Partial<Pick<SessionsPanelState, 'host' | 'search' | 'scope' | 'agent'>>,
) => set({ ...patch, visible: PAGE });

export function setAgentsLayout(layout: 'list' | 'board'): void {
  set({ layout });
  writeText(LAYOUT_KEY, layout);
}

/** Loads a host's list unless one younger than a minute is cached (or `force`). */
export async function loadConversations(host: string, force = false, now = Date.now): Promise<void> {
  const cached = useSessionsPanel.getState().cache[host];
  if (!force && cached && now() - cached.at < FRESH_MS) return;
  const state = useSessionsPanel.getState();
  set({ loading: { ...state.loading, [host]: true }, error: { ...state.error, [host]: '' } });
  try {
    const list =
      host === 'local' ? await backendApi.claudeSessionsLocal() : await backendApi.claudeSessionsRemote(host);
    set({ cache: { ...useSessionsPanel.getState().cache, [host]: { list, at: now() } } });
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    set({ error: { ...useSessionsPanel.getState().error, [host]: text } });
  } finally {
    set({ loading: { ...useSessionsPanel.getState().loading, [host]: false } });
  }
}
