// What the file window keeps in this web view's local storage: column
// widths, the divider, whether hidden names show, and the last remote folder
// of each server (which the main window reads as a drop destination).

import { readJson, readText, writeJson, writeText } from '../../ipc/local_storage';

export const SFTP_KEYS = {
  cols: 'corvella.sftpCols',
  split: 'corvella.sftpSplit',
  hidden: 'corvella.sftpHidden',
  lastPath: 'corvella.sftpLastPath',
} as const;

export interface ColumnWidths {
  size: number;
  mtime: number;
}

export const DEFAULT_COLUMNS: ColumnWidths = { size: 64, mtime: 112 };
export const COLUMN_MIN = 48;
export const COLUMN_MAX = 240;
export const SPLIT_MIN = 25;
export const SPLIT_MAX = 75;
const LAST_PATH_SERVERS = 50;

export function loadColumns(): ColumnWidths {
  const value = readJson(SFTP_KEYS.cols) as Partial<ColumnWidths> | undefined;
  if (value && typeof value.size === 'number' && typeof value.mtime === 'number') {
    return { size: value.size, mtime: value.mtime };
  }
  return DEFAULT_COLUMNS;
}

export const saveColumns = (cols: ColumnWidths) => writeJson(SFTP_KEYS.cols, cols);

export function loadSplit(): number {
  const text = readText(SFTP_KEYS.split);
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return value >= SPLIT_MIN && value <= SPLIT_MAX ? value : 50;
}

export const saveSplit = (percent: number) => writeText(SFTP_KEYS.split, String(percent));

/** The divider at a pointer position, in percent of the pane area, to 0.1 and kept in range. */
export function splitAt(pointerX: number, areaLeft: number, areaWidth: number): number {
  const percent = Math.round(((pointerX - areaLeft) / areaWidth) * 1000) / 10;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, percent));
}

/** A column's width after its left-edge handle moved by `dx` from where the drag began. */
export function columnAfterDrag(start: number, dx: number): number {
  return Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, start - dx));
}

export const loadHidden = () => readText(SFTP_KEYS.hidden) === '1';
export const saveHidden = (on: boolean) => writeText(SFTP_KEYS.hidden, on ? '1' : '0');

/** Server id → last remote folder; entries that are not non-empty texts read as absent. */
export function loadLastPaths(): Record<string, string> {
  const value = readJson(SFTP_KEYS.lastPath);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((kv): kv is [string, string] => typeof kv[1] === 'string' && kv[1] !== ''),
  );
}

/** Records a server's folder as the newest, keeping the newest 50 servers. */
export function saveLastPath(serverId: string, folder: string): void {
  const all = loadLastPaths();
  delete all[serverId];
  all[serverId] = folder;
  const keys = Object.keys(all);
  for (const old of keys.slice(0, Math.max(0, keys.length - LAST_PATH_SERVERS))) delete all[old];
  writeJson(SFTP_KEYS.lastPath, all);
}
