// Which project dialog is open, and the sets of tabs the save dialog starts with.

import { translate } from '../../i18n/translate';
import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';

export interface SaveRequest {
  tabIds: string[];
  chatId?: string;
  name?: string;
}

/** Which project dialog is open: the save dialog's request, or the id of the project being edited. */
export const useProjectDialogs = createStore<{ save: SaveRequest | null; edit: string | null }>(() => ({
  save: null,
  edit: null,
}));

/** Opens the save dialog for the given tabs (every open tab by default). */
export function openSaveProject(request: Partial<SaveRequest> = {}): void {
  const s = useStore.getState();
  const open = s.tabs.filter((t) => !t.chief);
  if (!open.length) {
    s.showToast(translate(s.locale, 'proj.nothing'), 4000, 'warn');
    return;
  }
  const tabIds = request.tabIds?.length ? request.tabIds : open.map((t) => t.id);
  useProjectDialogs.setState({ save: { ...request, tabIds } });
}

/**
 * A tab's group in tab order: the tab, the tab holding its lead pane, and
 * every tab whose lead pane lies in either of those two.
 */
export function tabGroupIds(tabs: readonly Tab[], tabId: string, leadOf: (tab: Tab) => string | undefined) {
  const tab = tabs.find((t) => t.id === tabId);
  if (!tab) return [];
  const holder = (paneId: string | undefined) =>
    paneId ? tabs.find((t) => panesOf(t.layout).some((p) => p.id === paneId)) : undefined;
  const leadTab = holder(leadOf(tab));
  const core = new Set([tab.id, ...(leadTab ? [leadTab.id] : [])]);
  return tabs
    .filter((t) => {
      if (core.has(t.id)) return true;
      const lead = holder(leadOf(t));
      return !!lead && core.has(lead.id);
    })
    .map((t) => t.id);
}

/** The tab's project (its open tabs and name), else the tab's group by its link, else its coordination lead. */
export function saveRequestForTab(tabId: string): SaveRequest {
  const s = useStore.getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  const workspace = tab?.workspaceId ? s.workspaces.find((w) => w.id === tab.workspaceId) : undefined;
  if (tab && workspace)
    return { tabIds: s.workspaceTabIds(String(workspace.id)), name: text(workspace.name) };
  return { tabIds: tabGroupIds(s.tabs, tabId, (t) => t.link?.leadPaneId ?? t.coord?.leadPaneId) };
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
