// Where the assistant's floating panel sits in the main window: docked at
// the bottom right above the status bar (beside an open talk panel when
// there is room), or where the person moved it, always inside the window.

import { resizeRect, type Grip, type Rect } from '../review/review_geometry';

export type { Grip, Rect };

export const MIN = { w: 300, h: 260 };
export const DEFAULT_SIZE = { w: 400, h: 540 };
const EDGE = 16;
const TALK_GAP = 12;
export const STATUS_BAR = 44;
const BOTTOM_ROOM = 56;
const DRAG_MARGIN = 4;
const TALK_OPEN = 420;
const TALK_FOLDED = 110;

export const SIZE_KEY = 'corvella.assistant.size';
export const POS_KEY = 'corvella.assistant.pos';

export interface Size {
  w: number;
  h: number;
}
export interface Pos {
  x: number;
  y: number;
}

/** What an open talk panel takes from the right edge. */
export function talkInset(talkOpen: boolean, talkFolded: boolean): number {
  if (!talkOpen) return 0;
  return talkFolded ? TALK_FOLDED : TALK_OPEN;
}

function parse(raw: string | null): Record<string, unknown> | null {
  try {
    const v = JSON.parse(raw ?? 'null');
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A stored size with numeric w and h, else the default. */
export function readSize(raw: string | null): Size {
  const v = parse(raw);
  return v && typeof v.w === 'number' && typeof v.h === 'number' ? { w: v.w, h: v.h } : { ...DEFAULT_SIZE };
}

/** A stored position with numeric x and y, else null (docked). */
export function readPos(raw: string | null): Pos | null {
  const v = parse(raw);
  return v && typeof v.x === 'number' && typeof v.y === 'number' ? { x: v.x, y: v.y } : null;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export interface Placed extends Rect {
  /** Docked over the talk panel, for lack of room beside it. */
  over: boolean;
}

/** The docked panel: its size fitted to the window, its corner beside the talk panel when it fits. */
export function dockedRect(size: Size, vw: number, vh: number, inset: number): Placed {
  const w = Math.round(Math.min(Math.max(size.w, MIN.w), Math.max(MIN.w, vw - 2 * EDGE)));
  const h = Math.round(Math.min(Math.max(size.h, MIN.h), Math.max(MIN.h, vh - STATUS_BAR - BOTTOM_ROOM)));
  let right = EDGE;
  let over = false;
  if (inset > 0) {
    const beside = EDGE + inset + TALK_GAP;
    if (beside + w + EDGE <= vw) right = beside;
    else over = true;
  }
  return { x: vw - right - w, y: vh - STATUS_BAR - h, w, h, over };
}

/** A moved panel kept inside the window. */
export function movedRect(r: Rect, vw: number, vh: number): Rect {
  const w = Math.round(clamp(r.w, MIN.w, Math.max(MIN.w, vw - 2 * DRAG_MARGIN)));
  const h = Math.round(clamp(r.h, MIN.h, Math.max(MIN.h, vh - 2 * DRAG_MARGIN)));
  const x = Math.round(clamp(r.x, DRAG_MARGIN, Math.max(DRAG_MARGIN, vw - w - DRAG_MARGIN)));
  const y = Math.round(clamp(r.y, DRAG_MARGIN, Math.max(DRAG_MARGIN, vh - h - DRAG_MARGIN)));
  return { x, y, w, h };
}

/** The panel in use: moved when a position is stored, else docked. */
export function panelRect(size: Size, pos: Pos | null, vw: number, vh: number, inset: number): Placed {
  if (!pos) return dockedRect(size, vw, vh, inset);
  return { ...movedRect({ ...pos, ...size }, vw, vh), over: false };
}

export interface Frame {
  size: Size;
  pos: Pos | null;
}

/** The frame after dragging the head from `start` by (dx, dy). */
export function dragHead(start: Rect, dx: number, dy: number, vw: number, vh: number): Frame {
  const r = movedRect({ ...start, x: start.x + dx, y: start.y + dy }, vw, vh);
  return { size: { w: r.w, h: r.h }, pos: { x: r.x, y: r.y } };
}

/**
 * The frame after dragging grip `g` from `start` by (dx, dy). A docked
 * panel pulled by a grip that leaves its bottom right corner in place
 * stays docked; any other resize moves it.
 */
export function dragGrip(
  start: Rect,
  docked: boolean,
  g: Grip,
  dx: number,
  dy: number,
  vw: number,
  vh: number,
): Frame {
  const r = resizeRect(start, g, dx, dy, vw, vh, MIN);
  const size = { w: r.w, h: r.h };
  const keepsCorner = !g.includes('s') && !g.includes('e');
  return { size, pos: docked && keepsCorner ? null : { x: r.x, y: r.y } };
}

/** The folded pill's distance from the bottom edge. */
export function pillBottom(over: boolean): number {
  return over ? STATUS_BAR + 40 : STATUS_BAR;
}
