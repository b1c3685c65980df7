import { currentWindow } from '../ipc/window';
import { restoreMainWindowGeometry } from './window_geometry';

const RESTORE_LIMIT_MS = 1500;

/**
 * Shows the hidden main window: the saved geometry is put back first,
 * waiting at most 1.5 s for it, then the window is shown and focused.
 *
 * Called as soon as the page's first module runs, before the root renders: a
 * hidden web view paints nothing, so waiting for the first render gains no
 * picture and only holds the window back by the render's whole time. The
 * window maps with the native view's background (the default theme's
 * colour) while the page builds its first frame, as a browser window does.
 */
export async function showMainWindow(win = currentWindow): Promise<void> {
  await Promise.race([
    restoreMainWindowGeometry(win),
    new Promise((resolve) => setTimeout(resolve, RESTORE_LIMIT_MS)),
  ]);
  await win.show().catch(() => {});
  await win.setFocus().catch(() => {});
}
