import { translate } from '../i18n/translate';
import { currentWindow } from '../ipc/window';
import type { useStore } from '../app/main_store';
import { flushBeforeClose } from '../store/quit_flushers';
import { useShellState } from './shell_state';
import { trayCanBringBack } from './tray';

const on = (value: unknown) => value !== false;

/** Saves what waits, then closes the main window (which ends the program). */
export async function quitNow(win = currentWindow): Promise<void> {
  await flushBeforeClose();
  await win.destroy().catch(() => {});
}

/**
 * Decides what closing the main window does: with nothing connected it quits;
 * otherwise it hides to the tray or asks, as the settings say (both default on).
 * Without a tray host showing the icon, hiding would leave nothing to bring
 * the window back, so the window then asks or quits instead.
 */
export async function handleCloseRequest(store: typeof useStore, win = currentWindow): Promise<void> {
  const state = store.getState();
  const connected = state.connectedSessionIds().length;
  if (connected === 0) return quitNow(win);
  if (on(state.settings?.closeToTray) && (await trayCanBringBack())) {
    await win.hide().catch(() => {});
    void flushBeforeClose();
    if (!useShellState.getState().hidToTrayShown) {
      useShellState.setState({ hidToTrayShown: true });
      state.showToast(translate(state.locale, 'app.hidToTray'), 6000, 'success');
    }
    return;
  }
  if (on(state.settings?.confirmQuit)) {
    useShellState.setState({ quitConfirm: connected });
    return;
  }
  return quitNow(win);
}

/** Takes over the window's close requests; answers a tear-down. */
export function installCloseHandler(store: typeof useStore, win = currentWindow): () => void {
  return win.onCloseRequested(() => void handleCloseRequest(store, win));
}
