// Ties the fan-out store and the checkpoints to the main window: the backend
// commands, the main store's tabs, the spawn event, and the agent-state
// watcher with its two duties (a checkpoint before each agent turn, and the
// notice when every agent of a fan-out has finished).

import { backendApi } from '../../ipc/backend_api';
import { emitEvent } from '../../ipc/events';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { countFeature } from '../stats/count_feature';
import { notifyUser } from '../alerts/notify_user';
import { watch_agent_states, type TakeOptions } from './checkpoints';
import { newly_finished, set_fanout_deps, workedPanes, type FanoutPort } from './fanout_store';

export const backendGitPort: FanoutPort = {
  fanoutGit: (serverId, cwd, args, timeoutSecs) => backendApi.fanoutGit(serverId, cwd, args, timeoutSecs),
  fanoutSnapshot: (serverId, cwd, restore, guard) => backendApi.fanoutSnapshot(serverId, cwd, restore, guard),
  fanoutRun: (serverId, cwd, line, timeoutSecs) => backendApi.fanoutRun(serverId, cwd, line, timeoutSecs),
};

export const takeOptions: TakeOptions = { port: backendGitPort };

function announceFinished(): void {
  for (const group of newly_finished()) {
    const s = useStore.getState();
    const text = translate(s.locale, 'fanout.allDone', { n: group.members.length });
    s.showToast(text, 6000, 'success');
    notifyUser('Corvella', text, `fanout:${group.id}`);
  }
}

/** Started once with the main window; answers the tear-down. */
export function startGitWorkflows(): () => void {
  set_fanout_deps({
    port: backendGitPort,
    tabs: () => useStore.getState().tabs,
    activeTab: () => {
      const s = useStore.getState();
      return s.tabs.find((t) => t.id === s.activeTabId);
    },
    closeTabs: (ids) => useStore.getState().closeTabs(ids),
    spawn: (request) => emitEvent('coord-spawn', request),
    paneResult: ({ sessionId, ...rest }) =>
      backendApi.assistantPaneResult({ ...rest, agentSession: sessionId }),
    countUse: countFeature,
    now: Date.now,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  const stop = watch_agent_states({
    take: takeOptions,
    subscribe: (listener) => useStore.subscribe(listener),
    tabs: () => useStore.getState().tabs,
    checkpointsOn: () => useStore.getState().settings?.checkpoints === true,
    worked: workedPanes,
    fanoutChanged: announceFinished,
  });
  return () => {
    stop();
    set_fanout_deps(null);
  };
}
