// The main store of the page: everything the main window shows, with the
// shell's actions, composed from the slices of the store's primitives and
// of the features. Features reach it through store/main_access.

import { createDaemonActions } from '../features/daemon/daemon_actions';
import { createTabFeature, type TabFeature } from '../features/tabs/tab_feature';
import { createWorkspaceActions } from '../features/workspaces/workspace_ops';
import { loadLocale } from '../i18n/translate';
import { loadThemeId } from '../theme/apply_theme';
import { createConfigSlice, type ConfigRuntime } from './config_slice';
import { createStore } from '../store/create_store';
import { readFlag, readNumber, readText, SHELL_KEYS, storageReadable } from '../ipc/local_storage';
import { createLookSlice } from '../store/look_slice';
import { createPanelSlice } from './panel_slice';
import { createServerSlice } from '../features/servers/server_slice';
import { createToastSlice } from '../store/toast_slice';
import { provideMainRoom } from '../store/main_access';
import type { MainState, MainStore } from '../store/types';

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
    startSettled: false,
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

provideMainRoom({ store: main.store, flushPendingSaves });

/** Starts keeping the tab snapshot in local storage (the main window only); answers a tear-down. */
export function startTabSaving(): () => void {
  return main.tabs.startSaving(main.store);
}
