import { backendApi } from '../ipc/backend_api';
import type { useStore } from '../store/main_store';
import { contextMenuLabels } from '../store/settings_rules';
import { translate } from '../i18n/translate';
import { applyTheme } from '../theme/apply_theme';
import { getTheme } from '../theme/themes';

/** Whether the page runs on the system whose file manager offers the folder entries. */
const onWindows = () => navigator.userAgent.includes('Windows');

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
 * The main window's start-up work, one step after the other; a failing step
 * skips the rest and the window runs on with what it has. Steps of features
 * not yet in the page (pane listeners, tab restore, chief, start folder,
 * scrollback clean-up, update checks) join here in their places.
 */
export async function runStartupChain(store: typeof useStore): Promise<void> {
  try {
    applyTheme(getTheme(store.getState().themeId));
    await store.getState().loadConfig();
    if (store.getState().settings) store.getState().applyDefaultsMigration();
    if (onWindows()) await offerContextMenu(store);
    const hotkey = store.getState().settings?.globalHotkey;
    backendApi.setGlobalHotkey(typeof hotkey === 'string' ? hotkey : null).catch(() => {});
  } catch (err) {
    console.error('loadConfig', err);
  }
}
