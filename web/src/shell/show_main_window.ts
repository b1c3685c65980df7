import { currentWindow } from '../ipc/window';
import { restoreMainWindowGeometry } from './window_geometry';

const SHOW_FALLBACK_MS = 3000;
const RESTORE_LIMIT_MS = 1500;

/**
 * Shows the hidden main window once: when the page's first render is in the
 * document, or after 3 s when rendering takes longer. The saved geometry is
 * put back first, waiting at most 1.5 s for it. Answers the trigger for the
 * first render and a tear-down.
 *
 * A hidden web view runs no animation frames, so waiting for frames before
 * showing would always end in the fallback: the view paints its first frame
 * only once the window is shown, and the native view's background (the
 * default theme's) is all that can be seen until then.
 */
export function scheduleMainWindowShow(win = currentWindow): { rendered(): void; cancel(): void } {
  let shown = false;
  const show = async () => {
    if (shown) return;
    shown = true;
    clearTimeout(fallback);
    await Promise.race([
      restoreMainWindowGeometry(win),
      new Promise((resolve) => setTimeout(resolve, RESTORE_LIMIT_MS)),
    ]);
    await win.show().catch(() => {});
    await win.setFocus().catch(() => {});
  };
  const fallback = setTimeout(() => void show(), SHOW_FALLBACK_MS);
  return {
    rendered: () => void show(),
    cancel: () => clearTimeout(fallback),
  };
}
