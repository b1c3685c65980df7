// Keeping a tab in view, for every road that does it: the active tab after
// a switch, and a tab the keyboard focuses in the strip, the helper row or
// the vertical list. The strip's edge arrows show only while something lies
// beyond them and take their room from the strip, so where a tab must go is
// worked out with the arrows the new place will show, not the ones the old
// place showed.

/** A scrolling row of tabs along its own axis. */
export interface StripRoom {
  /** Where the view starts in the content. */
  offset: number;
  /** The room the view and its edge arrows share. */
  room: number;
  /** The content's whole length. */
  total: number;
  /** The arrows at the start and the end that come and go (0: none). */
  arrows: { start: number; end: number };
}

/** Space a tab keeps from the strip's edges, and from its arrows. */
export const KEEP_VISIBLE_MARGIN = 28;

/** An arrow shows while more than this lies beyond its edge. */
const ARROW_SLACK = 2;

/** The arrows shown at an offset and the view they leave. */
export function arrowsAt(strip: StripRoom, offset: number): { start: boolean; end: boolean; view: number } {
  const start = offset > ARROW_SLACK;
  let view = strip.room - (start ? strip.arrows.start : 0);
  const end = strip.total - view - offset > ARROW_SLACK;
  if (end) view -= strip.arrows.end;
  return { start, end, view };
}

/**
 * The offset that shows the span whole with `margin` to spare on both
 * sides, moving as little as it can; the start of a span too long for the
 * view wins over its end.
 */
export function keepVisibleOffset(strip: StripRoom, span: { start: number; end: number }, margin: number): number {
  let offset = strip.offset;
  // Each pass takes the arrows of the place the last one chose; two settle it.
  for (let pass = 0; pass < 4; pass++) {
    const { view } = arrowsAt(strip, offset);
    const most = Math.max(0, strip.total - view);
    const low = span.start - margin;
    const high = span.end + margin - view;
    let next = offset;
    if (offset > low) next = low;
    else if (offset < high) next = Math.min(high, low);
    next = Math.min(Math.max(0, next), most);
    if (Math.abs(next - offset) < 0.5) break;
    offset = next;
  }
  return offset;
}

// Arrow widths last seen, for the arrow a place will show before it is drawn.
const seenArrow = { start: 0, end: 0 };

function arrowsOf(list: HTMLElement, vertical: boolean): { start: number; end: number; shown: number } {
  if (vertical || !list.hasAttribute('data-edge-arrows')) return { start: 0, end: 0, shown: 0 };
  const frame = list.parentElement;
  const width = (side: 'left' | 'right') => frame?.querySelector<HTMLElement>(`:scope > .tab-edge.${side}`)?.getBoundingClientRect().width ?? null;
  const start = width('left');
  const end = width('right');
  if (start !== null) seenArrow.start = start;
  if (end !== null) seenArrow.end = end;
  const guess = Math.max(seenArrow.start, seenArrow.end);
  return {
    start: seenArrow.start || guess,
    end: seenArrow.end || guess,
    shown: (start ?? 0) + (end ?? 0),
  };
}

let lastShown: { tab: HTMLElement; passes: number; from: number } | null = null;

/** Scrolls a tab's row so the tab lies whole in view, clear of the row's arrows. */
export function revealTab(tab: HTMLElement): void {
  const list = tab.closest<HTMLElement>('[role="tablist"]');
  if (!list) return;
  const vertical = list.getAttribute('aria-orientation') === 'vertical';
  lastShown = { tab, passes: 3, from: vertical ? list.scrollTop : list.scrollLeft };
  place(tab, lastShown.from);
}

/** A drawn row as the rule sees it: its room counts the arrows it shows now. */
export function stripRoomOf(list: HTMLElement): StripRoom {
  const vertical = list.getAttribute('aria-orientation') === 'vertical';
  const arrows = arrowsOf(list, vertical);
  return {
    offset: vertical ? list.scrollTop : list.scrollLeft,
    room: (vertical ? list.clientHeight : list.clientWidth) + arrows.shown,
    total: vertical ? list.scrollHeight : list.scrollWidth,
    arrows: { start: arrows.start, end: arrows.end },
  };
}

/** Places the tab as a jump from `from` would, with the arrows as they are drawn now. */
function place(tab: HTMLElement, from: number): void {
  const list = tab.closest<HTMLElement>('[role="tablist"]');
  if (!list) return;
  const vertical = list.getAttribute('aria-orientation') === 'vertical';
  const margin = vertical ? 0 : KEEP_VISIBLE_MARGIN;
  const frame = list.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  const strip = stripRoomOf(list);
  const offset = strip.offset;
  const start = (vertical ? box.top - frame.top - list.clientTop : box.left - frame.left - list.clientLeft) + offset;
  const next = keepVisibleOffset({ ...strip, offset: from }, { start, end: start + (vertical ? box.height : box.width) }, margin);
  if (Math.abs(next - offset) < 0.5) return;
  if (vertical) list.scrollTop = next;
  else list.scrollLeft = next;
}

/**
 * Once a row's arrows are drawn anew: the tab it last showed is placed again
 * with their real widths (a badge's digits can change them).
 */
export function revealAgain(list: HTMLElement): void {
  const shown = lastShown;
  if (!shown || shown.passes <= 0 || !shown.tab.isConnected || !list.contains(shown.tab)) return;
  shown.passes--;
  place(shown.tab, shown.from);
}

/** The person scrolled the row: what was last shown is theirs to move. */
export function forgetShown(): void {
  lastShown = null;
}
