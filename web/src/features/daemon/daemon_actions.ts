// The main store's actions for background sessions: the look for orphans,
// taking one back into a new tab, ending one, and dismissing the card. The
// page never shows an error for these: a failed call is nothing to show.

import { textOf } from '../../api/exact';
import type { SessionInfo } from '../../api/records';
import type { BackendApi } from '../../generated/backendApi';
import { backendApi } from '../../ipc/backend_api';
import { panesOf } from '../../store/tab_types';
import type { GetMain, SetMain } from '../../store/types';
import { savedFolderOf } from '../tabs/pane_folder';
import { adoptTitle, nextOrphanList } from './orphans';

export interface DaemonActions {
  findOrphanSessions(): Promise<void>;
  /** Takes a listed session back in a new tab, in its folder by the folder rule. */
  adoptDaemonSession(session: SessionInfo): void;
  closeDaemonSession(id: string): void;
  dismissOrphans(): void;
}

type DaemonApi = Pick<BackendApi, 'daemonSessions' | 'daemonClose'>;

export function createDaemonActions(set: SetMain, get: GetMain, api: DaemonApi = backendApi): DaemonActions {
  const withoutRow = (id: string) => set({ orphanSessions: get().orphanSessions.filter((s) => s.id !== id) });

  return {
    async findOrphanSessions() {
      const sessions = await api.daemonSessions().catch(() => []);
      const shown = new Set(
        get()
          .tabs.flatMap((t) => panesOf(t.layout))
          .map((p) => p.daemonSessionId)
          .filter((id): id is string => typeof id === 'string' && id.length > 0),
      );
      const next = nextOrphanList(sessions ?? [], shown);
      if (next) set({ orphanSessions: next });
    },

    adoptDaemonSession(session) {
      const { id } = session;
      withoutRow(id);
      // Bytes and all: a split or duplicate of the pane later opens in the same folder.
      const cwd = savedFolderOf(session);
      const tabId = get().openLocalTab(adoptTitle(cwd && textOf(cwd)), cwd ? { cwd } : {});
      const tab = get().tabs.find((t) => t.id === tabId);
      const first = tab ? panesOf(tab.layout)[0] : undefined;
      // The terminal view reattaches a pane that names its daemon session;
      // a session that has ended meanwhile gives a fresh shell in its folder.
      if (first) get().setPane(tabId, first.id, { daemonSessionId: id });
    },

    closeDaemonSession(id) {
      withoutRow(id);
      api.daemonClose(id).catch(() => {});
    },

    dismissOrphans() {
      set({ orphanSessions: [] });
    },
  };
}
