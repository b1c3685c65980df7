// The chief's own small store, apart from the main store: its configuration
// as last read or written, the board's look (folded, size, dock, columns,
// hidden), the request history and the marks on panes it handed work to.
// The board's look and the marks are kept in local storage and read back
// with rules that let no odd stored value through.

import type { ChiefConfig } from '../../api/records';
import { readJson, writeJson } from '../../ipc/local_storage';
import { createStore } from '../../store/create_store';

export const BOARD_KEY = 'corvella.chiefBoard';
export const MARKS_KEY = 'corvella.chiefAssigned';

export const HISTORY_MAX = 30;
export const MARK_MAX_AGE_MS = 86_400_000;
export const DEFAULT_COLS: [number, number] = [48, 28];
export const DEFAULT_SIDE_W = 560;

/** A mark of the chief on a pane it handed work to. */
export interface ChiefMark {
  at: number;
  text: string;
  started?: boolean;
  doneAt?: number;
}

export type Dock = 'top' | 'right';

export interface BoardSettings {
  open: boolean;
  pct: number;
  hidden: boolean;
  cols: [number, number];
  history: string[];
  dock: Dock;
  sideW: number;
}

export interface ChiefState {
  config: ChiefConfig | null;
  boardOpen: boolean;
  boardPct: number;
  setupOpen: boolean;
  assigned: Record<string, ChiefMark>;
  hidden: boolean;
  cols: [number, number];
  draft: string;
  history: string[];
  dock: Dock;
  sideW: number;
}

/** Talk and work column widths in percent, each at least 14, together at most 86. */
export function normaliseCols(talk: number, work: number): [number, number] {
  const t = Math.round(Math.min(72, Math.max(14, talk)));
  const w = Math.round(Math.min(86 - t, Math.max(14, work)));
  return [t, w];
}

/** The board's width when docked right, from a dragged width and the window's inner width. */
export function sideWidth(width: number, windowWidth: number): number {
  return Math.round(Math.min(Math.max(320, width), Math.max(360, windowWidth * 0.7)));
}

/** The board settings as stored, each value read on its own rule; anything unreadable gives the defaults. */
export function readBoardSettings(stored: unknown): BoardSettings {
  const o =
    stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const pct =
    typeof o.pct === 'number' && Number.isFinite(o.pct) ? Math.min(80, Math.max(20, Math.round(o.pct))) : 45;
  const cols =
    Array.isArray(o.cols) &&
    o.cols.length === 2 &&
    o.cols.every((n) => typeof n === 'number' && Number.isFinite(n))
      ? normaliseCols(o.cols[0] as number, o.cols[1] as number)
      : DEFAULT_COLS;
  const history = Array.isArray(o.history)
    ? o.history.filter((h): h is string => typeof h === 'string').slice(-HISTORY_MAX)
    : [];
  return {
    open: o.open === true,
    pct,
    hidden: o.hidden === true,
    cols,
    history,
    dock: o.dock === 'right' ? 'right' : 'top',
    sideW: typeof o.sideW === 'number' && Number.isFinite(o.sideW) ? o.sideW : DEFAULT_SIDE_W,
  };
}

/** The stored marks younger than a day; malformed entries are left out. */
export function readMarks(stored: unknown, now: number): Record<string, ChiefMark> {
  const out: Record<string, ChiefMark> = {};
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const [sid, raw] of Object.entries(stored as Record<string, unknown>)) {
    if (!raw || typeof raw !== 'object') continue;
    const m = raw as Record<string, unknown>;
    if (typeof m.at !== 'number' || !Number.isFinite(m.at) || now - m.at >= MARK_MAX_AGE_MS) continue;
    const mark: ChiefMark = { at: m.at, text: typeof m.text === 'string' ? m.text : '' };
    if (m.started === true) mark.started = true;
    if (typeof m.doneAt === 'number' && Number.isFinite(m.doneAt)) mark.doneAt = m.doneAt;
    out[sid] = mark;
  }
  return out;
}

function initialState(now: number): ChiefState {
  const board = readBoardSettings(readJson(BOARD_KEY));
  return {
    config: null,
    boardOpen: board.open,
    boardPct: board.pct,
    setupOpen: false,
    assigned: readMarks(readJson(MARKS_KEY), now),
    hidden: board.hidden,
    cols: board.cols,
    draft: '',
    history: board.history,
    dock: board.dock,
    sideW: board.sideW,
  };
}

export const chiefStore = createStore<ChiefState>(initialState(Date.now()));

/** Reads the stored board and marks again (tests; a page starts with them read). */
export function reloadChiefStore(now = Date.now()): void {
  chiefStore.setState(initialState(now), true);
}

const boardOf = (s: ChiefState): BoardSettings => ({
  open: s.boardOpen,
  pct: s.boardPct,
  hidden: s.hidden,
  cols: s.cols,
  history: s.history,
  dock: s.dock,
  sideW: s.sideW,
});

// Every change of the board's look or of the marks is written at once.
chiefStore.subscribe((s, prev) => {
  if (
    s.boardOpen !== prev.boardOpen ||
    s.boardPct !== prev.boardPct ||
    s.hidden !== prev.hidden ||
    s.cols !== prev.cols ||
    s.history !== prev.history ||
    s.dock !== prev.dock ||
    s.sideW !== prev.sideW
  )
    writeJson(BOARD_KEY, boardOf(s));
  if (s.assigned !== prev.assigned) writeJson(MARKS_KEY, s.assigned);
});
