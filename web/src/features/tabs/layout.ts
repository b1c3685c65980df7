// The split tree of a tab: pure functions that never change their input.
// Subtrees off the changed path keep their identity, so the views of
// untouched panes are not re-rendered.

import type { Layout, Pane, SplitDir } from '../../store/tab_types';

export { panesOf as leaves } from '../../store/tab_types';

export const RATIO_MIN = 0.1;
export const RATIO_MAX = 0.9;

export const clampRatio = (ratio: number, min = RATIO_MIN, max = RATIO_MAX) =>
  Math.min(max, Math.max(min, Number.isFinite(ratio) ? ratio : 0.5));

export function findPane(node: Layout, paneId: string): Pane | undefined {
  if (node.type === 'pane') return node.pane.id === paneId ? node.pane : undefined;
  return findPane(node.a, paneId) ?? findPane(node.b, paneId);
}

export function firstPane(node: Layout): Pane {
  return node.type === 'pane' ? node.pane : firstPane(node.a);
}

/** The tree with the pane replaced by `update(pane)`; the same tree when nothing changed. */
export function mapPane(node: Layout, paneId: string, update: (pane: Pane) => Pane): Layout {
  if (node.type === 'pane') {
    if (node.pane.id !== paneId) return node;
    const next = update(node.pane);
    return next === node.pane ? node : { type: 'pane', pane: next };
  }
  const a = mapPane(node.a, paneId, update);
  const b = a === node.a ? mapPane(node.b, paneId, update) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function patchPane(node: Layout, paneId: string, fields: Partial<Pane>): Layout {
  return mapPane(node, paneId, (pane) => ({ ...pane, ...fields }));
}

/** The pane's leaf replaced by a split: the old leaf as `a`, the new pane as `b`. */
export function splitAt(node: Layout, paneId: string, pane: Pane, dir: SplitDir, splitId: string): Layout {
  if (node.type === 'pane') {
    if (node.pane.id !== paneId) return node;
    return { type: 'split', id: splitId, dir, ratio: 0.5, a: node, b: { type: 'pane', pane } };
  }
  const a = splitAt(node.a, paneId, pane, dir, splitId);
  const b = a === node.a ? splitAt(node.b, paneId, pane, dir, splitId) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/** The tree without the pane, its sibling taking the parent's place; null when nothing is left. */
export function removePane(node: Layout, paneId: string): Layout | null {
  if (node.type === 'pane') return node.pane.id === paneId ? null : node;
  const a = removePane(node.a, paneId);
  if (a === null) return node.b;
  const b = removePane(node.b, paneId);
  if (b === null) return node.a;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function setRatio(node: Layout, splitId: string, ratio: number): Layout {
  if (node.type === 'pane') return node;
  if (node.id === splitId) {
    const value = clampRatio(ratio);
    return value === node.ratio ? node : { ...node, ratio: value };
  }
  const a = setRatio(node.a, splitId, ratio);
  const b = a === node.a ? setRatio(node.b, splitId, ratio) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Divider {
  splitId: string;
  dir: SplitDir;
  ratio: number;
  /** The split's whole area. */
  box: Rect;
  /** A zero-width (row) or zero-height (col) line at the split. */
  line: Rect;
}

/** Half the gap between two panes, in percent of the container's side. */
const HALF_GAP = 0.35;

/**
 * Rectangles of every pane and the dividers, in percent of the pane area.
 * `overrides` holds ratios being dragged, by split id.
 */
export function layoutRects(
  node: Layout,
  overrides: Record<string, number> = {},
  box: Rect = { x: 0, y: 0, w: 100, h: 100 },
): { panes: Array<{ pane: Pane; rect: Rect }>; dividers: Divider[] } {
  if (node.type === 'pane') return { panes: [{ pane: node.pane, rect: box }], dividers: [] };
  const ratio = clampRatio(overrides[node.id] ?? node.ratio, 0.05, 0.95);
  let a: Rect;
  let b: Rect;
  let line: Rect;
  if (node.dir === 'row') {
    const gap = (HALF_GAP * box.w) / 100;
    const at = box.x + ratio * box.w;
    a = { x: box.x, y: box.y, w: ratio * box.w - gap, h: box.h };
    b = { x: at + gap, y: box.y, w: box.w - ratio * box.w - gap, h: box.h };
    line = { x: at, y: box.y, w: 0, h: box.h };
  } else {
    const gap = (HALF_GAP * box.h) / 100;
    const at = box.y + ratio * box.h;
    a = { x: box.x, y: box.y, w: box.w, h: ratio * box.h - gap };
    b = { x: box.x, y: at + gap, w: box.w, h: box.h - ratio * box.h - gap };
    line = { x: box.x, y: at, w: box.w, h: 0 };
  }
  const first = layoutRects(node.a, overrides, a);
  const second = layoutRects(node.b, overrides, b);
  return {
    panes: [...first.panes, ...second.panes],
    dividers: [{ splitId: node.id, dir: node.dir, ratio, box, line }, ...first.dividers, ...second.dividers],
  };
}
