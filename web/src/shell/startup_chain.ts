import { prefetchPalette } from '../features/palette/palette_host';
import { startAutomations } from '../features/snippets/automations';
import { startUpdateChecks } from '../features/updates/update_wiring';
import { registerSnippetKeys } from '../features/snippets/snippet_keys';
import { startPaneEvents } from '../features/terminal/transport';
import { loadChief } from '../features/chief/chief_logic';
import { backendApi } from '../ipc/backend_api';
import { noteStartStage } from '../ipc/bridge';
import { dropEarlyAnswers } from '../ipc/invoke';
import { panesOf } from '../store/tab_types';
import type { useStore } from '../app/main_store';
import { contextMenuLabels } from '../store/settings_rules';
import { translate } from '../i18n/translate';
import { applyTheme } from '../theme/apply_theme';
import { getTheme } from '../theme/themes';
import { showStoreUnreadable } from './store_unreadable';
import { watchSetAside } from './set_aside_notice';
import { takeLaunchFolder } from './launch_folder';
import { exactOf } from '../api/exact';

/** Whether the page runs on the system whose file managers get the folder entries. */
const onLinux = () => navigator.userAgent.includes('Linux');

/**
 * The first start adds the folder context-menu entries once; later starts
 * only refresh their labels in the current language. Failures end the step
 * quietly (a failed first offer is made again at the next start).
 */
export async function offerContextMenu(store: typeof useStore): Promise<void> {
  const state = store.getState();
  const t = (key: string) => translate(state.locale, key);
  try {
    if (state.settings?.contextMenuOffered !== true) {
      await backendApi.setContextMenu(true, contextMenuLabels(t));
      state.updateSettings({ contextMenuOffered: true });
      state.showToast(t('ctxMenu.added'), 8000, 'info');
    } else if (await backendApi.contextMenuInstalled()) {
      await backendApi.setContextMenu(true, contextMenuLabels(t));
    }
  } catch {
    // Offered again next time.
  }
}

/**
 * Opens a local tab for the folder the program was started with. A start
 * with a blank folder still asked for a tab, which then opens in the home
 * folder; only a start without the folder argument answers nothing.
 */
export async function openInitialFolder(store: typeof useStore): Promise<void> {
  const launch = await takeLaunchFolder();
  if (launch) store.getState().openLocalTabInFolder(exactOf(launch, 'cwd'), launch.agent);
}

/**
 * The main window's start-up work, one step after the other; a failing step
 * skips the rest and the window runs on with what it has. Steps of features
 * not yet in the page (chief, update checks) join here in their places.
 */
export async function runStartupChain(store: typeof useStore): Promise<void> {
  try {
    applyTheme(getTheme(store.getState().themeId));
    // The pane listeners are up before the first pane opens.
    startPaneEvents();
    await store
      .getState()
      .readConfig()
      .catch((err: unknown) => {
        showStoreUnreadable(store.getState(), err);
        throw err;
      });
    noteStartStage('config-loaded');
    // In the language the settings name.
    watchSetAside(() => store.getState());
    if (store.getState().settings) store.getState().applyDefaultsMigration();
    await store.getState().restoreTabs();
    // What the start asked for early and did not use is stale from here on.
    dropEarlyAnswers();
    noteStartStage('tabs-restored');
    await openInitialFolder(store);
    // The first start's saves come once its first pane is open: before, each
    // was a round trip through a page busy with its first frame.
    await store.getState().settleConfig();
    store.setState({ startSettled: true });
    await loadChief();
    if (onLinux()) await offerContextMenu(store);
    const keep = store.getState().tabs.flatMap((tab) => panesOf(tab.layout).map((pane) => pane.id));
    backendApi.scrollbackGc(keep).catch(() => {});
    // Seeding and healing the lead snippet ran with the load; schedules see the healed list.
    startAutomations(store);
    registerSnippetKeys();
    const hotkey = store.getState().settings?.globalHotkey;
    backendApi.setGlobalHotkey(typeof hotkey === 'string' ? hotkey : null).catch(() => {});
    prefetchPalette();
    await startUpdateChecks(store);
  } catch (err) {
    dropEarlyAnswers();
    store.setState({ startSettled: true });
    console.error('loadConfig', err);
  }
}
