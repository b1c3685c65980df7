// Everything the main window's root starts when it mounts, in order. Work of
// features that are not part of the page yet (assistant and review links,
// watchers) joins here in its place.

import { initAssistant } from '../features/assistant/assistant_store';
import { installTypeAhead } from '../features/palette/type_ahead';
import { backendApi } from '../ipc/backend_api';
import { noteStartStage } from '../ipc/bridge';
import { holdEvents } from '../ipc/events';
import { currentWindow } from '../ipc/window';
import { startTabSaving, useStore } from '../app/main_store';
import { installEditMenu } from '../ui/edit_menu';
import { installTooltips } from '../ui/tooltips';
import { installAutomationHooks } from './automation_hooks';
import { installCloseHandler } from './close_request';
import { installFileDrop } from './file_drop';
import { LATER_LAYER_EVENTS } from './later_layers_events';
import { installSftpXdrop } from '../features/sftp/sftp_xdrop_listener';
import { installDragRegion } from '../ui/drag_region';
import { installContextMenuSuppression, installWindowKeys } from './window_input';
import { startTrayUpkeep } from './tray';
import { followOsTheme } from './follow_os_theme';
import { startSettingsSync } from './settings_sync';
import { useShellState } from './shell_state';
import { runStartupChain } from './startup_chain';
import { watchMainWindowGeometry } from './window_geometry';
import { watchWindowTitle } from './window_title';
import { followOpenCwd } from './open_cwd';

export function startMainWindow(store = useStore): () => void {
  const teardowns: Array<() => void> = [];
  teardowns.push(holdEvents(LATER_LAYER_EVENTS));
  teardowns.push(startTabSaving());
  teardowns.push(startSettingsSync(store));
  teardowns.push(followOsTheme(store));
  void runStartupChain(store);
  teardowns.push(followOpenCwd(store));
  // The backend forgets the coordination registry of the page's previous life.
  backendApi.coordReset().catch(() => {});
  teardowns.push(installFileDrop(store));
  teardowns.push(installSftpXdrop(store));
  teardowns.push(installContextMenuSuppression());
  teardowns.push(installEditMenu(false));
  teardowns.push(installTooltips());
  teardowns.push(installDragRegion());

  // The window was shown when the page started; the first paint comes
  // with the first frames after the root mounted and is marked two frames later.
  noteStartStage('root-mounted');
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      noteStartStage('first-paint');
      useShellState.setState({ firstPaint: true });
    });
  });
  teardowns.push(() => cancelAnimationFrame(frame));
  teardowns.push(installCloseHandler(store));
  teardowns.push(watchMainWindowGeometry());
  teardowns.push(startTrayUpkeep(store));
  teardowns.push(watchWindowTitle(store));
  teardowns.push(installWindowKeys(store));
  teardowns.push(installTypeAhead(store));
  teardowns.push(markViewedPanes(store));
  teardowns.push(installAutomationHooks(store));
  teardowns.push(initAssistant());
  return () => teardowns.splice(0).forEach((teardown) => teardown());
}

/** The active tab's active pane counts as seen whenever it is on screen in the focused window. */
function markViewedPanes(store: typeof useStore): () => void {
  const mark = () => {
    if (!document.hasFocus()) return;
    const { tabs, activeTabId, markAttnRead } = store.getState();
    const tab = tabs.find((t) => t.id === activeTabId);
    if (tab) markAttnRead([tab.activePaneId]);
  };
  const unsubscribe = store.subscribe((s, prev) => {
    if (s.tabs !== prev.tabs || s.activeTabId !== prev.activeTabId) mark();
  });
  const stopFocus = currentWindow.onFocus(mark);
  return () => {
    unsubscribe();
    stopFocus();
  };
}
