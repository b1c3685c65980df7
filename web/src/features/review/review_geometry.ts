// Where the floating review panel sits in the main window: the stored place
// fitted into the window, pulled back when it was left off screen, moved
// and resized by its grips without shrinking below its minimum.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Grip = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const MARGIN = 4;
export const MIN_W = 560;
export const MIN_H = 360;
const VISIBLE = 160;
const BOTTOM_KEEP = 56;
export const RECT_KEY = 'corvella.review.rect';

/** The stored place: a usable rect (finite numbers, positive size, rounded) and the maximized flag. */
export function readStoredRect(raw: string | null): { rect: Rect | null; max: boolean } {
  try {
    const v = JSON.parse(raw ?? 'null') as { rect?: Partial<Rect> | null; max?: unknown } | null;
    const r = v?.rect;
    const nums = r ? [r.x, r.y, r.w, r.h] : [];
    const ok = nums.length === 4 && nums.every((n) => typeof n === 'number' && Number.isFinite(n));
    const rect =
      ok && (r!.w as number) > 0 && (r!.h as number) > 0
        ? { x: Math.round(r!.x!), y: Math.round(r!.y!), w: Math.round(r!.w!), h: Math.round(r!.h!) }
        : null;
    // Without a usable rect the panel counts as maximized.
    return { rect, max: rect ? v?.max === true : true };
  } catch {
    return { rect: null, max: true };
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

function fitSize(w: number, h: number, W: number, H: number) {
  return {
    w: Math.max(MIN_W, Math.min(w, W - 2 * MARGIN)),
    h: Math.max(MIN_H, Math.min(h, H - 2 * MARGIN)),
  };
}

/** The centred default rect fitted into a W x H window. */
export function defaultRect(W: number, H: number): Rect {
  const { w, h } = fitSize(Math.min(1100, Math.round(0.75 * W)), Math.min(720, Math.round(0.8 * H)), W, H);
  const x = clamp(Math.round((W - w) / 2), MARGIN, Math.max(MARGIN, W - MARGIN - w));
  const y = clamp(Math.round((H - h) / 2), MARGIN, Math.max(MARGIN, H - MARGIN - h));
  return { x, y, w, h };
}

/** The rect in use: the default without a stored one, else the stored one fitted and kept visible. */
export function rectInUse(stored: Rect | null, W: number, H: number): Rect {
  if (!stored) return defaultRect(W, H);
  const { w, h } = fitSize(stored.w, stored.h, W, H);
  return {
    w,
    h,
    x: clamp(stored.x, VISIBLE - w, W - VISIBLE),
    y: clamp(stored.y, MARGIN, Math.max(MARGIN, H - BOTTOM_KEEP)),
  };
}

/** The rect after dragging grip `g` by (dx, dy): never below the minimum nor past the margin. */
export function resizeRect(
  r: Rect,
  g: Grip,
  dx: number,
  dy: number,
  W: number,
  H: number,
  min: { w: number; h: number } = { w: MIN_W, h: MIN_H },
): Rect {
  let { x, y, w, h } = r;
  if (g.includes('e')) w = clamp(w + dx, min.w, W - MARGIN - x);
  if (g.includes('s')) h = clamp(h + dy, min.h, H - MARGIN - y);
  if (g.includes('w')) {
    const right = x + w;
    x = clamp(x + dx, MARGIN, right - min.w);
    w = right - x;
  }
  if (g.includes('n')) {
    const bottom = y + h;
    y = clamp(y + dy, MARGIN, bottom - min.h);
    h = bottom - y;
  }
  return { x, y, w, h };
}

/** The rect after moving it by (dx, dy), kept visible. */
export function moveRect(r: Rect, dx: number, dy: number, W: number, H: number): Rect {
  return rectInUse({ ...r, x: r.x + dx, y: r.y + dy }, W, H);
}
