// Open panels and dialogs, broadcast input, session logging and the
// coordination activity log.

import { countFeature } from '../features/stats/count_feature';
import { panesOf } from '../store/tab_types';
import { connectedSessionIdsOf } from '../store/tab_types';
import { SHELL_KEYS, writeText } from '../ipc/local_storage';
import type { GetMain, PanelActions, SetMain } from '../store/types';

const ACTIVITY_LIMIT = 500;

export function createPanelSlice(set: SetMain, get: GetMain): PanelActions {
  const flip = (current: boolean, wanted?: boolean) => wanted ?? !current;
  return {
    togglePalette: (open) => {
      const was = get().paletteOpen;
      const now = flip(was, open);
      set({ paletteOpen: now });
      if (now && !was) countFeature('palette_open');
    },
    toggleWorktreeModal: (open) => set((s) => ({ worktreeModal: flip(s.worktreeModal, open) })),
    openWorktreeCleanup: (value) => set({ worktreeCleanup: value }),
    openForkDialog: (value) => set({ forkDialog: value }),
    toggleSettings: (open, section) =>
      set((s) => ({
        settingsOpen: flip(s.settingsOpen, open),
        settingsSection: section !== undefined ? section : s.settingsSection,
      })),
    toggleSessions: (open) => set((s) => ({ sessionsOpen: flip(s.sessionsOpen, open) })),
    toggleChangelog: (open) => set((s) => ({ changelogOpen: flip(s.changelogOpen, open) })),
    setJustUpdated: (version) => set({ justUpdatedTo: version }),
    toggleOnboard(open) {
      const next = flip(get().onboardOpen, open);
      if (!next) writeText(SHELL_KEYS.onboarded, '1');
      set({ onboardOpen: next });
    },
    hideQuickBarForNow: () => set({ quickBarHidden: true }),
    toggleBroadcast: (on) => set((s) => ({ broadcast: flip(s.broadcast, on) })),
    setBroadcastScope: (scope) => set({ broadcastScope: scope }),

    broadcastTargets() {
      const { tabs, activeTabId, broadcastScope } = get();
      const reached = broadcastScope === 'tab' ? tabs.filter((t) => t.id === activeTabId) : tabs;
      return reached
        .flatMap((tab) => panesOf(tab.layout))
        .filter((pane) => pane.sessionId && pane.status === 'connected' && !pane.readOnly)
        .map((pane) => pane.sessionId as string);
    },

    connectedSessionIds: () => connectedSessionIdsOf(get().tabs),

    setSessionLogging(sessionId, on) {
      set((s) => {
        const has = s.loggingSessions.includes(sessionId);
        if (on === has) return s;
        return {
          loggingSessions: on
            ? [...s.loggingSessions, sessionId]
            : s.loggingSessions.filter((id) => id !== sessionId),
        };
      });
    },

    noteActivity: (entry) => set((s) => ({ coordLog: [...s.coordLog, entry].slice(-ACTIVITY_LIMIT) })),
    clearActivity: () => set({ coordLog: [] }),
    requestWarmAll: () => set((s) => ({ warmAllNonce: s.warmAllNonce + 1 })),
  };
}
