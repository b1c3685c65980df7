import { currentWindow } from '../ipc/window';
import { restoreMainWindowGeometry } from './window_geometry';

const SHOW_FALLBACK_MS = 3000;
const RESTORE_LIMIT_MS = 1500;

/**
 * Shows the hidden main window once: after the first paint, or after 3 s
 * when painting takes longer. The saved geometry is put back first, waiting
 * at most 1.5 s for it. Answers a tear-down and a trigger for the first paint.
 */
export function scheduleMainWindowShow(win = currentWindow): { firstPaint(): void; cancel(): void } {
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
    firstPaint: () => void show(),
    cancel: () => clearTimeout(fallback),
  };
}
