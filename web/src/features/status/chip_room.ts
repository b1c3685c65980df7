// Which chips of the status bar's right group give way when the row is too
// narrow for them all. They go in one set order, the least needed first,
// until the rest fit; the left group (the pane's name and state) keeps its
// room, and a chip not named here never goes.

import { useLayoutEffect, type RefObject } from 'react';

/** The chips' marking classes, the first to go first. */
export const DROP_ORDER = [
  'status-dims',
  'paste-pick',
  'paste-toggle',
  'fwd-chip',
  'usage',
  'cwd',
  'assist-item',
  'status-palette',
  'app-mouse-box',
  'agent-chip',
  'broadcast-live',
  'attn-bell-wrap',
];

export interface ChipBox {
  /** The chip's place in DROP_ORDER, or -1 for one that never goes. */
  rank: number;
  width: number;
}

/** The chips (by index) to leave out so that the others, `gap` apart, fit in `room`. */
export function chipsToDrop(chips: readonly ChipBox[], gap: number, room: number): Set<number> {
  const shown = chips.filter((c) => c.width > 0);
  let total = shown.reduce((sum, c) => sum + c.width, 0) + gap * Math.max(0, shown.length - 1);
  const drop = new Set<number>();
  const order = chips
    .map((c, i) => ({ ...c, i }))
    .filter((c) => c.rank >= 0 && c.width > 0)
    .sort((a, b) => a.rank - b.rank || b.i - a.i);
  for (const c of order) {
    if (total <= room) break;
    drop.add(c.i);
    total -= c.width + gap;
  }
  return drop;
}

const rankOf = (el: Element) => DROP_ORDER.findIndex((name) => el.classList.contains(name));

/** Lays the group's chips out again: every chip back, measured, and those that do not fit left out. */
export function fitChips(group: HTMLElement): void {
  const chips = [...group.children] as HTMLElement[];
  for (const el of chips) el.style.removeProperty('display');
  const gap = parseFloat(getComputedStyle(group).columnGap) || 0;
  const drop = chipsToDrop(
    chips.map((el) => ({ rank: rankOf(el), width: el.getBoundingClientRect().width })),
    gap,
    group.clientWidth,
  );
  chips.forEach((el, i) => {
    if (drop.has(i)) el.style.display = 'none';
  });
}

/** Keeps the group's chips fitted as the bar, the chips or their texts change. */
export function useChipRoom(group: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    if (group.current) fitChips(group.current);
  });
  useLayoutEffect(() => {
    const el = group.current;
    if (!el) return;
    const refit = () => fitChips(el);
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(refit);
    sizes?.observe(el.parentElement ?? el);
    // The chips' own changes (one appears, a count grows); not the display this sets.
    const texts = new MutationObserver(refit);
    texts.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      sizes?.disconnect();
      texts.disconnect();
    };
  }, [group]);
}
