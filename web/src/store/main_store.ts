// The main store of the page: everything the main window shows, with the
// shell's actions. Tab and pane actions join it with the tab model.

import { createDaemonActions } from '../features/daemon/daemon_actions';
import { buildForkRequest, type ForkAnswer } from '../features/fork/fork_request';
import { knownAgentRef as findKnownAgentRef } from '../features/tabs/tab_saver';
import { createTabFeature, type TabFeature } from '../features/tabs/tab_feature';
import { createWorkspaceActions } from '../features/workspaces/workspace_ops';
import { loadLocale } from '../i18n/translate';
import { loadThemeId } from '../theme/apply_theme';
import { createConfigSlice, type ConfigRuntime } from './config_slice';
import { createStore } from './create_store';
import { readFlag, readNumber, readText, SHELL_KEYS, storageReadable } from './local_storage';
import { createLookSlice } from './look_slice';
import { createPanelSlice } from './panel_slice';
import { createServerSlice } from './server_slice';
import { createToastSlice } from './toast_slice';
import type { ConversationRef } from './tab_types';
import type { MainState, MainStore } from './types';

/** The state a page starts with, partly read from local storage. */
export function initialMainState(): MainState {
  return {
    config: null,
    settings: null,
    servers: [],
    folders: [],
    snippets: [],
    projects: [],
    workspaces: [],
    recipes: [],
    tabs: [],
    activeTabId: null,
    zoomedPaneId: null,
    copyModePane: null,
    closedTabs: [],
    attnRead: {},
    resumeCard: false,
    editing: null,
    secretCopySrc: null,
    passwordPrompt: null,
    themeId: loadThemeId(),
    locale: loadLocale(),
    sidebarMode: readText(SHELL_KEYS.sidebarMode) === 'rail' ? 'rail' : 'full',
    sidebarWidth: readNumber(SHELL_KEYS.sidebarWidth, 252),
    rightPanelWidth: readNumber(SHELL_KEYS.rightPanelWidth, 300),
    autoHide: readFlag(SHELL_KEYS.autoHide),
    paletteOpen: false,
    quickBarHidden: false,
    worktreeModal: false,
    worktreeCleanup: null,
    forkDialog: null,
    settingsOpen: false,
    settingsSection: null,
    settingsFind: null,
    settingsSnippetAdd: false,
    sessionsOpen: false,
    changelogOpen: false,
    justUpdatedTo: null,
    // Without readable storage the first-run wizard would open at every start.
    onboardOpen: storageReadable() && !readFlag(SHELL_KEYS.onboarded),
    broadcast: false,
    broadcastScope: 'all',
    loggingSessions: [],
    coordLog: [],
    warmAllNonce: 0,
    toastMsg: null,
    toastVariant: 'plain',
    toastAction: null,
    orphanSessions: [],
    localShellName: '',
    restoring: false,
  };
}

export function createMainStore() {
  let runtime: ConfigRuntime | undefined;
  let tabs: TabFeature | undefined;
  const store = createStore<MainStore>((set, get) => {
    const config = createConfigSlice(set, get);
    runtime = config.runtime;
    tabs = createTabFeature(set, get);
    return {
      ...initialMainState(),
      ...config.actions,
      ...createLookSlice(set, get),
      ...createPanelSlice(set, get),
      ...createToastSlice(set, get),
      ...createServerSlice(set, get),
      ...tabs.actions,
      ...createDaemonActions(set, get),
      ...createWorkspaceActions(set, get),
    };
  });
  return { store, runtime: runtime as ConfigRuntime, tabs: tabs as TabFeature };
}

const main = createMainStore();

export const useStore = main.store;

/** Writes now what waits on a timer (the tab snapshot, a settings save) and settles when done. */
export function flushPendingSaves(): Promise<void> {
  main.tabs.flush();
  return Promise.all([main.runtime.flushSettings(), main.runtime.flushLists()]).then(() => {});
}

/** Starts keeping the tab snapshot in local storage (the main window only); answers a tear-down. */
export function startTabSaving(): () => void {
  return main.tabs.startSaving(main.store);
}

export function localDefaultShell(): string {
  return main.runtime.localDefaultShell();
}

/** The fork request for a tab's active pane, or the given pane; a block reason; null without an agent. */
export function forkRequestFor(tabId: string, paneId?: string | null): ForkAnswer {
  return buildForkRequest(useStore.getState(), tabId, paneId);
}

/** The last known reference to a conversation, from the open panes first, then the saved tabs. */
export function knownAgentRef(conversationId: string): ConversationRef | null {
  return findKnownAgentRef(useStore.getState().tabs, conversationId);
}
