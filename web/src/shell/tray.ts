// The tray icon of the main window: it exists while at least one pane is
// connected, counts the running panes (or the agents waiting), and its menu
// opens the window or quits. Tray operations run one after another.

import { translate } from '../i18n/translate';
import { subscribe } from '../ipc/events';
import { invokeCommand } from '../ipc/invoke';
import { currentWindow } from '../ipc/window';
import type { useStore } from '../app/main_store';
import { waitingAgentCount } from '../store/tab_types';
import { flushBeforeClose } from '../store/quit_flushers';
import { useShellState } from './shell_state';

const TRAY_ID = 'main';

let queue: Promise<unknown> = Promise.resolve();
let trayExists = false;

function queued<T>(op: () => Promise<T>): Promise<T | undefined> {
  const next = queue.then(op, op).catch(() => undefined);
  queue = next;
  return next;
}

/** Un-minimise, show and focus the main window; each failure ignored. */
export async function showMainWindow(win = currentWindow): Promise<void> {
  await win.unminimize().catch(() => {});
  await win.show().catch(() => {});
  await win.setFocus().catch(() => {});
}

export function updateTray(openLabel: string, quitLabel: string, tooltip: string): Promise<unknown> {
  const menu = [
    { id: 'open', text: openLabel },
    { id: 'quit', text: quitLabel },
  ];
  return queued(async () => {
    if (trayExists) {
      await invokeCommand('plugin:tray|set_menu', { id: TRAY_ID, menu });
      await invokeCommand('plugin:tray|set_tooltip', { id: TRAY_ID, tooltip });
      return;
    }
    await invokeCommand('plugin:tray|new', { id: TRAY_ID, tooltip, menu });
    trayExists = true;
  });
}

export function removeTray(): Promise<unknown> {
  return queued(async () => {
    if (!trayExists) return;
    trayExists = false;
    await invokeCommand('plugin:tray|remove_by_id', { id: TRAY_ID }).catch(() => {});
  });
}

/** Whether hiding the window leaves a way back: a tray icon shown by a tray host. */
export async function trayCanBringBack(): Promise<boolean> {
  await queue;
  if (!trayExists) return false;
  try {
    const record = await invokeCommand<{ hostAvailable?: boolean } | null>('plugin:tray|get_by_id', {
      id: TRAY_ID,
    });
    return record?.hostAvailable === true;
  } catch {
    return false;
  }
}

/** The tray's quit: asks first while panes are connected and `confirmQuit` is on. */
export async function trayQuit(store: typeof useStore, win = currentWindow): Promise<void> {
  const state = store.getState();
  const count = state.connectedSessionIds().length;
  if (count > 0 && state.settings?.confirmQuit !== false) {
    await showMainWindow(win);
    useShellState.setState({ quitConfirm: count });
    return;
  }
  await flushBeforeClose();
  await win.destroy().catch(() => {});
}

/** Keeps the tray in step with the connected panes, waiting agents and language; answers a tear-down. */
export function startTrayUpkeep(store: typeof useStore): () => void {
  let last = '';
  const upkeep = () => {
    const s = store.getState();
    const connected = s.connectedSessionIds().length;
    const waiting = waitingAgentCount(s.tabs, s.settings?.notifyAgentsOnly !== false);
    const key = `${connected}|${waiting}|${s.locale}`;
    if (key === last) return;
    last = key;
    if (connected === 0) {
      void removeTray();
      return;
    }
    const t = (k: string, n?: number) => translate(s.locale, k, n === undefined ? undefined : { n });
    const tooltip = waiting > 0 ? t('app.trayWaiting', waiting) : t('app.trayRunning', connected);
    void updateTray(t('app.trayOpen'), t('app.quit'), tooltip);
  };
  upkeep();
  const unsubscribe = store.subscribe(upkeep);
  const stopMenu = subscribe<{ id?: string; item?: string }>('corvella://tray-menu', (p) => {
    if (p?.item === 'open') void showMainWindow();
    else if (p?.item === 'quit') void trayQuit(store);
  });
  return () => {
    unsubscribe();
    stopMenu();
    void removeTray();
  };
}

export function resetTrayForTests(): void {
  queue = Promise.resolve();
  trayExists = false;
}
