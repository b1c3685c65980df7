// The update functions with the window's real backend, store and cards.

import { coordText } from '../coord/coord_texts';
import { translate } from '../../i18n/translate';
import { appVersion } from '../../ipc/app_info';
import { backendApi } from '../../ipc/backend_api';
import { invokeCommand } from '../../ipc/invoke';
import { openUrl } from '../../ipc/shell_dialogs';
import { flushBeforeClose } from '../../store/quit_flushers';
import { readText, writeText } from '../../ipc/local_storage';
import type { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { justUpdatedVersion, LAST_VERSION_KEY } from './release_notes';
import {
  checkForUpdate,
  installRequestedUpdate,
  type OfferedUpdate,
  type UpdateDeps,
  type UpdateRequest,
} from './update_flow';

export function windowUpdateDeps(store: typeof useStore): UpdateDeps {
  const state = () => store.getState();
  return {
    check: () => invokeCommand<OfferedUpdate | null>('plugin:updater|check'),
    downloadAndInstall: () => invokeCommand<void>('plugin:updater|download_and_install'),
    flushBeforeClose,
    restart: () => invokeCommand<void>('plugin:process|restart'),
    selfUpdateUnsupported: () => backendApi.selfUpdateUnsupported(),
    askConfirm,
    openUrl,
    showToast: (text, duration, variant) => state().showToast(text, duration, variant),
    hideToast: () => state().hideToast(),
    // Panes the daemon keeps survive the restart; the others end with it.
    endingPanes: () =>
      state().tabs.flatMap((tab) =>
        panesOf(tab.layout)
          .filter((p) => p.sessionId && !p.daemonSessionId)
          .map((p) => p.title || p.id),
      ),
    translate: (key, vars) =>
      key.startsWith('coord.') ? coordText(state().locale, key, vars) : translate(state().locale, key, vars),
  };
}

export const checkForUpdateNow = (store: typeof useStore, silent: boolean) =>
  checkForUpdate(windowUpdateDeps(store), silent);

export const installUpdateFor = (store: typeof useStore, request: UpdateRequest) =>
  installRequestedUpdate(windowUpdateDeps(store), request);

/** Sets the updated banner after the first start of a new version. */
export async function noteJustUpdated(store: typeof useStore): Promise<void> {
  try {
    const current = await appVersion();
    const shown = justUpdatedVersion(readText(LAST_VERSION_KEY), current);
    if (shown) store.getState().setJustUpdated(shown);
    writeText(LAST_VERSION_KEY, current);
  } catch {
    // No banner this time; nothing else depends on it.
  }
}

export const START_CHECK_DELAY_MS = 4000;

/** The start's last steps: the banner, then a silent check a little later. */
export async function startUpdateChecks(store: typeof useStore): Promise<void> {
  await noteJustUpdated(store);
  setTimeout(() => {
    if (store.getState().settings?.updateCheckOnStart !== false) void checkForUpdateNow(store, true);
  }, START_CHECK_DELAY_MS);
}
