// What opens the usage window, apart from the window itself: the status
// bar, the palette and the limit alerts open it from the first screen,
// while the window's code loads only when it is first shown.

import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import type { GroupBy, Period, SavedServerLike } from './usage_model';
import { openUsageWindow, type UsageDetailAnswer, type UsageLoadDeps } from './usage_store';

function distinctFolders(list: (string | undefined | null)[]): string[] {
  const out: string[] = [];
  for (const f of list) {
    if (!f) continue;
    const trimmed = f.replace(/\/+$/, '');
    if (trimmed && !out.includes(trimmed)) out.push(trimmed);
  }
  return out;
}

/** The page's loader: the saved lists of the main store and the backend's commands. */
export const pageUsageDeps: UsageLoadDeps = {
  remoteUsage: () => useStore.getState().settings?.remoteUsage !== false,
  connectedServers: () => {
    const s = useStore.getState();
    const live = new Set<string>();
    for (const tab of s.tabs)
      for (const p of panesOf(tab.layout))
        if (p.kind === 'ssh' && p.status === 'connected' && p.serverId) live.add(p.serverId);
    return s.servers.filter((v) => live.has(v.id)) as unknown as SavedServerLike[];
  },
  localFolders: () => {
    const s = useStore.getState();
    const localServers = s.servers.filter((v) => v.kind === 'local').map((v) => v.cwd as string | undefined);
    const panes = s.tabs.flatMap((t) => panesOf(t.layout)).filter((p) => p.kind !== 'ssh');
    return distinctFolders([
      ...s.projects.map((p) => p.path),
      ...localServers,
      ...panes.map((p) => p.cwd ?? p.launchCwd),
    ]);
  },
  usageDetail: (fromMs, toMs, projects) =>
    backendApi.usageDetail(fromMs, toMs, projects) as unknown as Promise<UsageDetailAnswer>,
  usageDetailRemote: (serverId, fromMs, toMs, projects) =>
    backendApi.usageDetailRemote(serverId, fromMs, toMs, projects) as unknown as Promise<UsageDetailAnswer>,
  now: () => Date.now(),
  warn: (text) => useStore.getState().showToast(text, 6000, 'warn'),
};

export function openUsage(period?: Period, by?: GroupBy) {
  void openUsageWindow(pageUsageDeps, period, by);
}
