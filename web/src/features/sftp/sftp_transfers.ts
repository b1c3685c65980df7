// The transfer side of the file window: the rows of the Transfers panel as
// progress and file-done events arrive, the speed estimate, the progress
// line, and the batch that copies items one call at a time.

import type { FileEntry } from '../../api/records';
import { formatBytes } from '../../ui/format_bytes';
import type { Exact } from '../../api/exact';

export type Direction = 'up' | 'down';

export interface SftpProgress {
  id: string;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  index: number;
  count: number;
}

export interface SftpFileDone {
  id: string;
  name: string;
  dir: Direction;
  size: number;
  ok: boolean;
  error?: string;
}

export interface TransferRow {
  key: number;
  name: string;
  dir: Direction;
  done: number;
  total: number;
  status: 'running' | 'ok' | 'error';
  error: string | null;
}

export interface TransferRows {
  rows: TransferRow[];
  next: number;
}

export const NO_ROWS: TransferRows = { rows: [], next: 0 };
export const MAX_TRANSFER_ROWS = 300;

function append(list: TransferRows, row: Omit<TransferRow, 'key'>): TransferRows {
  const rows = [...list.rows, { ...row, key: list.next }];
  return { rows: rows.slice(Math.max(0, rows.length - MAX_TRANSFER_ROWS)), next: list.next + 1 };
}

/** A progress payload updates the running last row of the same file, or starts a row. */
export function rowsOnProgress(list: TransferRows, p: SftpProgress): TransferRows {
  const last = list.rows[list.rows.length - 1];
  if (last && last.status === 'running' && last.name === p.name && last.dir === p.dir) {
    const rows = [...list.rows];
    rows[rows.length - 1] = { ...last, done: p.done, total: p.total };
    return { ...list, rows };
  }
  return append(list, {
    name: p.name,
    dir: p.dir,
    done: p.done,
    total: p.total,
    status: 'running',
    error: null,
  });
}

/** A file's end finishes the newest running row of that file, or adds a finished row. */
export function rowsOnFileDone(list: TransferRows, d: SftpFileDone): TransferRows {
  const status = d.ok ? 'ok' : 'error';
  const error = d.error ? d.error : null;
  for (let i = list.rows.length - 1; i >= 0; i--) {
    const row = list.rows[i];
    if (row.status !== 'running' || row.name !== d.name || row.dir !== d.dir) continue;
    const rows = [...list.rows];
    rows[i] = {
      ...row,
      status,
      error,
      done: d.ok ? Math.max(row.done, row.total) : row.done,
      total: row.total === 0 ? d.size : row.total,
    };
    return { ...list, rows };
  }
  return append(list, { name: d.name, dir: d.dir, done: d.ok ? d.size : 0, total: d.size, status, error });
}

export interface SpeedMeter {
  at: number;
  bytes: number;
  name: string | null;
  rate: number;
}

export const IDLE_SPEED: SpeedMeter = { at: 0, bytes: 0, name: null, rate: 0 };
const SAMPLE_MS = 250;

/** The smoothed speed after a progress payload at time `now` (ms). */
export function speedOnProgress(meter: SpeedMeter, now: number, name: string, done: number): SpeedMeter {
  if (name !== meter.name || done < meter.bytes) return { at: now, bytes: done, name, rate: meter.rate };
  if (now - meter.at <= SAMPLE_MS) return meter;
  const rate = ((done - meter.bytes) * 1000) / (now - meter.at);
  return { at: now, bytes: done, name, rate: meter.rate > 0 ? 0.7 * meter.rate + 0.3 * rate : rate };
}

/** Done × 100 / total, rounded and at most 100; 0 without a total. */
export function percentOf(done: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((done * 100) / total)) : 0;
}

/** The status bar's progress line. */
export function progressLine(
  p: SftpProgress,
  batch: { item: number; count: number } | null,
  speed: number,
): string {
  let text = '';
  if (batch && batch.count > 1) text += `[${batch.item}/${batch.count}] `;
  text += p.name;
  if (p.count > 1) text += ` (${p.index}/${p.count})`;
  text += ` — ${formatBytes(p.done)}`;
  if (p.total > 0) text += ` / ${formatBytes(p.total)}`;
  if (speed > 0) text += ` · ${formatBytes(Math.round(speed))}/s`;
  return text;
}

/** The source names that the destination folder already holds. */
export function clashingNames(names: readonly string[], destination: readonly FileEntry[]): string[] {
  const taken = new Set(destination.map((e) => e.name));
  return names.filter((n) => taken.has(n));
}

export interface BatchItem {
  /** The source path, as the call takes it. */
  path: Exact;
  /** Its name, joined onto the target folder. */
  name: Exact;
}

export interface BatchHooks {
  /** Copies one item; rejects with the error text. */
  copy(item: BatchItem): Promise<unknown>;
  /** Called as each item starts, numbered from 1. */
  starting(item: BatchItem, position: number, count: number): void;
  cancelRequested(): boolean;
}

export interface BatchOutcome {
  done: number;
  cancelled: boolean;
  lastError: string | null;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Copies the items one at a time. A failure is remembered and the next item
 * follows, except a cancel, which ends the batch; a cancel asked for between
 * items starts no further item.
 */
export async function runBatch(items: readonly BatchItem[], hooks: BatchHooks): Promise<BatchOutcome> {
  const outcome: BatchOutcome = { done: 0, cancelled: false, lastError: null };
  for (let i = 0; i < items.length; i++) {
    if (hooks.cancelRequested()) {
      outcome.cancelled = true;
      break;
    }
    hooks.starting(items[i], i + 1, items.length);
    try {
      await hooks.copy(items[i]);
      outcome.done++;
    } catch (e) {
      const text = errorText(e);
      outcome.lastError = text;
      if (text.includes('cancelled')) {
        outcome.cancelled = true;
        break;
      }
    }
  }
  return outcome;
}
