// The errands a window keeps, as stored, and which panes they hold. Talks
// ask it too: a pane takes part in one talk or one errand at a time.

import { createStore } from '../../store/create_store';
import { readJsonList, writeJson } from '../../ipc/local_storage';

export const ERRANDS_KEY = 'corvella.errands.v1';
export const ERRANDS_KEPT = 30;

export type ErrandStatus = 'queued' | 'running' | 'returning' | 'done' | 'failed';
const STATUSES: readonly ErrandStatus[] = ['queued', 'running', 'returning', 'done', 'failed'];

export interface Errand {
  id: string;
  from: string;
  to: string;
  fromName: string;
  toName: string;
  task: string;
  status: ErrandStatus;
  at: number;
  sentAt?: number;
  doneAt?: number;
  result?: string;
  fromScreen?: boolean;
  delivered?: boolean;
  seen?: boolean;
  reason?: string;
}

interface ErrandState {
  errands: Errand[];
  draft: { from: string; to: string | null } | null;
  listOpen: boolean;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/**
 * The stored errands as the window starts with them: an errand that was
 * queued or running was cut off, and an answer that was on its way back
 * is kept for the person to read.
 */
export function loadErrands(stored: readonly unknown[]): Errand[] {
  const out: Errand[] = [];
  for (const entry of stored) {
    if (typeof entry !== 'object' || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (!str(e.id) || !str(e.from) || !str(e.to) || !STATUSES.includes(e.status as ErrandStatus)) continue;
    const errand: Errand = {
      id: str(e.id),
      from: str(e.from),
      to: str(e.to),
      fromName: str(e.fromName),
      toName: str(e.toName),
      task: str(e.task),
      status: e.status as ErrandStatus,
      at: num(e.at) ?? 0,
      ...(num(e.sentAt) !== undefined ? { sentAt: num(e.sentAt) } : {}),
      ...(num(e.doneAt) !== undefined ? { doneAt: num(e.doneAt) } : {}),
      ...(typeof e.result === 'string' ? { result: e.result } : {}),
      fromScreen: e.fromScreen === true,
      delivered: e.delivered === true,
      seen: e.seen === true,
      ...(typeof e.reason === 'string' ? { reason: e.reason } : {}),
    };
    if (errand.status === 'queued' || errand.status === 'running') {
      errand.status = 'failed';
      errand.reason = 'errand.reason.restart';
    } else if (errand.status === 'returning') {
      errand.status = 'done';
      errand.delivered = false;
    }
    out.push(errand);
  }
  return out.slice(-ERRANDS_KEPT);
}

export const useErrandStore = createStore<ErrandState>(() => ({
  errands: loadErrands(readJsonList(ERRANDS_KEY)),
  draft: null,
  listOpen: false,
}));

useErrandStore.subscribe((s, prev) => {
  if (s.errands !== prev.errands) writeJson(ERRANDS_KEY, s.errands.slice(-ERRANDS_KEPT));
});

export const isActiveErrand = (e: Errand) =>
  e.status === 'queued' || e.status === 'running' || e.status === 'returning';

/** The pane does an errand now (one queued for it or running in it). */
export const doesErrand = (errands: readonly Errand[], paneId: string) =>
  errands.some((e) => e.to === paneId && (e.status === 'queued' || e.status === 'running'));

/** The pane takes part in an errand: does one, or waits for one's answer. */
export const inErrand = (errands: readonly Errand[], paneId: string) =>
  doesErrand(errands, paneId) || errands.some((e) => e.from === paneId && e.status === 'returning');
