// The main window's place and size, kept in local storage across starts.

import { currentWindow, type Monitor } from '../ipc/window';
import { readJson, SHELL_KEYS, writeJson } from '../ipc/local_storage';

export interface MainWindowRecord {
  max: boolean;
  x?: number;
  y?: number;
  w?: number;
  h?: number;
}

const MIN_W = 820;
const MIN_H = 500;
export const GEOMETRY_SAVE_DELAY_MS = 500;

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The stored record; one without a boolean `max` counts as none. */
export function readMainWindowRecord(): MainWindowRecord | null {
  const value = readJson(SHELL_KEYS.mainWindow);
  if (typeof value !== 'object' || value === null || typeof (value as MainWindowRecord).max !== 'boolean')
    return null;
  return value as MainWindowRecord;
}

/** Whether a saved corner lies on a connected screen with room for the title bar. */
export function positionFitsMonitors(x: number, y: number, monitors: readonly Monitor[]): boolean {
  return monitors.some(
    ({ position: p, size: s }) =>
      x + 120 > p.x && x < p.x + s.width - 60 && y >= p.y - 8 && y < p.y + s.height - 40,
  );
}

/** Puts the window back where it was; any failure ends the restore quietly. */
export async function restoreMainWindowGeometry(win = currentWindow): Promise<void> {
  const record = readMainWindowRecord();
  if (!record) return;
  try {
    if (isNumber(record.w) && isNumber(record.h) && record.w >= MIN_W && record.h >= MIN_H) {
      await win.setSize({ width: record.w, height: record.h });
    }
    if (
      isNumber(record.x) &&
      isNumber(record.y) &&
      positionFitsMonitors(record.x, record.y, await win.availableMonitors())
    ) {
      await win.setPosition({ x: record.x, y: record.y });
    }
    if (record.max) await win.maximize();
  } catch {
    // The window keeps its configured size and place.
  }
}

/**
 * Writes the record for the window as it is now: nothing while minimized or
 * hidden; while maximized only `max`, so the last normal place survives.
 */
export async function saveMainWindowGeometry(win = currentWindow): Promise<void> {
  try {
    if (await win.isMinimized()) return;
    if (await win.isMaximized()) {
      writeJson(SHELL_KEYS.mainWindow, { ...(readMainWindowRecord() ?? {}), max: true });
      return;
    }
    if (!(await win.isVisible())) return;
    const [position, size, scale] = await Promise.all([
      win.outerPosition(),
      win.innerSize(),
      win.scaleFactor(),
    ]);
    const factor = scale > 0 ? scale : 1;
    writeJson(SHELL_KEYS.mainWindow, {
      max: false,
      x: position.x,
      y: position.y,
      w: Math.round(size.width / factor),
      h: Math.round(size.height / factor),
    });
  } catch {
    // A window that cannot be asked keeps its last record.
  }
}

/** Saves the geometry 500 ms after the watch starts and after the last move or resize; answers a tear-down. */
export function watchMainWindowGeometry(win = currentWindow): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const later = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveMainWindowGeometry(win);
    }, GEOMETRY_SAVE_DELAY_MS);
  };
  const stopMoved = win.onMoved(later);
  const stopResized = win.onResized(later);
  // The window is shown before the page watches it, so the moves and sizes
  // of its showing have passed: the place it has now is saved once.
  later();
  return () => {
    if (timer) clearTimeout(timer);
    stopMoved();
    stopResized();
  };
}
