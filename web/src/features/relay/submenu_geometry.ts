// Geometry of the tab menu's connect cascade: where a submenu stands next to
// its row, and whether the pointer is on its way into an open submenu (so
// that crossing other rows on the way does not switch it).

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Point {
  x: number;
  y: number;
}

/** The pointer's last positions kept for the heading test. */
export const KEPT_POINTS = 4;

const inside = (p: Point, b: Box) => p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;

function inTriangle(p: Point, a: Point, b: Point, c: Point): boolean {
  const side = (p1: Point, p2: Point, p3: Point) =>
    (p1.x - p3.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p3.y);
  const d1 = side(p, a, b);
  const d2 = side(p, b, c);
  const d3 = side(p, c, a);
  const neg = d1 < 0 || d2 < 0 || d3 < 0;
  const pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

/**
 * Whether the pointer, seen at `points` (oldest first), heads into `sub`:
 * it is inside it, or it has not moved away from it horizontally since the
 * oldest point and lies in the triangle from the oldest point to the
 * submenu's near edge, stretched 6 pixels up and down.
 */
export function headingInto(points: readonly Point[], sub: Box): boolean {
  if (points.length < 2) return false;
  const oldest = points[0];
  const newest = points[points.length - 1];
  if (inside(newest, sub)) return true;
  const toRight = sub.left >= oldest.x;
  const edge = toRight ? sub.left : sub.right;
  const away = toRight ? oldest.x - newest.x : newest.x - oldest.x;
  if (away > 1) return false;
  return inTriangle(newest, oldest, { x: edge, y: sub.top - 6 }, { x: edge, y: sub.bottom + 6 });
}

/** A submenu's place beside its row, and its height when it must scroll. */
export function placeSubmenu(
  row: Box,
  size: { width: number; height: number },
  win: { width: number; height: number },
): { x: number; y: number; height: number } {
  const room = Math.max(80, win.height - 16);
  const height = Math.min(size.height, room);
  const w = size.width;
  const right = row.right + 2;
  const left = row.left - 2 - w;
  let x: number;
  if (right + w <= win.width - 8) x = right;
  else if (left >= 8) x = left;
  else x = win.width - row.right > row.left ? win.width - 8 - w : 8;
  x = Math.max(8, Math.min(x, win.width - 8 - w));
  let y = row.top - 4;
  if (y + height > win.height - 8) y = row.bottom + 4 - height;
  y = Math.max(8, Math.min(y, win.height - 8 - height));
  return { x, y, height };
}
