// Everything the main window's root starts when it mounts, in order. Work of
// features that are not part of the page yet (assistant and review links,
// watchers, the tray, key handling, file drops) joins here in its place.

import { backendApi } from '../ipc/backend_api';
import { useStore } from '../store/main_store';
import { installEditMenu } from '../ui/edit_menu';
import { installTooltips } from '../ui/tooltips';
import { installCloseHandler } from './close_request';
import { followOsTheme } from './follow_os_theme';
import { startSettingsSync } from './settings_sync';
import { useShellState } from './shell_state';
import { scheduleMainWindowShow } from './show_main_window';
import { runStartupChain } from './startup_chain';
import { watchMainWindowGeometry } from './window_geometry';
import { watchWindowTitle } from './window_title';

export function startMainWindow(store = useStore): () => void {
  const teardowns: Array<() => void> = [];
  teardowns.push(startSettingsSync(store));
  teardowns.push(followOsTheme(store));
  void runStartupChain(store);
  // The backend forgets the coordination registry of the page's previous life.
  backendApi.coordReset().catch(() => {});
  teardowns.push(installEditMenu(false));
  teardowns.push(installTooltips());

  const show = scheduleMainWindowShow();
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      useShellState.setState({ firstPaint: true });
      show.firstPaint();
    });
  });
  teardowns.push(() => {
    cancelAnimationFrame(frame);
    show.cancel();
  });
  teardowns.push(installCloseHandler(store));
  teardowns.push(watchMainWindowGeometry());
  teardowns.push(watchWindowTitle(store));
  return () => teardowns.splice(0).forEach((teardown) => teardown());
}
