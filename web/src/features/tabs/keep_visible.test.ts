// @vitest-environment node
// Where a row of tabs scrolls to show a tab, over generated strips: the
// view is judged with the arrows the chosen place shows (the layout is
// computed from the given widths, as the page would lay it out).
import { describe, expect, test } from 'vitest';
import { arrowsAt, KEEP_VISIBLE_MARGIN, keepVisibleOffset, type StripRoom } from './keep_visible';

interface Case {
  name: string;
  strip: StripRoom;
  span: { start: number; end: number };
  margin: number;
}

const ORIENTATIONS = [
  // The strip: 184 px tabs, arrows of their own widths that come and go.
  { axis: 'horizontal', size: 184, arrows: [{ start: 35, end: 35 }, { start: 22, end: 31 }, { start: 40, end: 18 }], margin: KEEP_VISIBLE_MARGIN },
  // The tab column: 30 px rows, no arrows, nearest.
  { axis: 'vertical', size: 30, arrows: [{ start: 0, end: 0 }], margin: 0 },
] as const;

function cases(): Case[] {
  const out: Case[] = [];
  for (const o of ORIENTATIONS)
    for (const room of [o.size * 2 + 120, o.size * 3 + 17, o.size * 5.5, o.size * 9])
      for (const count of [1, 2, 4, 7, 16, 40])
        for (const arrows of o.arrows) {
          const total = count * o.size;
          for (const at of new Set([0, 1, Math.floor(count / 2), count - 2, count - 1].filter((i) => i >= 0 && i < count))) {
            // From the start, from the end, and from a place in between.
            const ends = [0, Math.max(0, total - room + arrows.start), Math.max(0, Math.round(total / 3))];
            for (const offset of new Set(ends)) {
              // Only places the browser can scroll to.
              const strip = { offset, room, total, arrows: { ...arrows } };
              if (offset > Math.max(0, total - arrowsAt(strip, offset).view)) continue;
              out.push({
                name: `${o.axis} room ${room}, ${count} tabs, arrows ${arrows.start}/${arrows.end}, tab ${at} from ${offset}`,
                strip,
                span: { start: at * o.size, end: (at + 1) * o.size },
                margin: o.margin,
              });
            }
          }
        }
  return out;
}

const ALL = cases();

describe('keep-visible over strips × tab counts × positions × orientations', () => {
  test.each(ALL.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const offset = keepVisibleOffset(c.strip, c.span, c.margin);
    const shown = arrowsAt(c.strip, offset);
    const most = Math.max(0, c.strip.total - shown.view);
    expect(offset).toBeGreaterThanOrEqual(0);
    expect(offset).toBeLessThanOrEqual(most + 0.5);
    // Clear of the start (and its arrow, which `view` leaves out) unless at the very start.
    if (offset > 0.5) expect(c.span.start - offset).toBeGreaterThanOrEqual(c.margin - 0.5);
    // Clear of the end and of the end arrow, unless the strip is at its end.
    if (c.span.end - c.span.start + 2 * c.margin <= shown.view && offset < most - 0.5)
      expect(offset + shown.view - c.span.end).toBeGreaterThanOrEqual(c.margin - 0.5);
    // The tab is in view at all.
    expect(c.span.start).toBeGreaterThanOrEqual(offset - 0.5);
    if (c.span.end - c.span.start <= shown.view) expect(c.span.end).toBeLessThanOrEqual(offset + shown.view + 0.5);
    // A tab already shown clear of the edges leaves the strip where it is.
    const before = arrowsAt(c.strip, c.strip.offset);
    const clear =
      (c.span.start - c.strip.offset >= c.margin || c.strip.offset === 0) &&
      (c.strip.offset + before.view - c.span.end >= c.margin ||
        c.strip.offset >= c.strip.total - before.view);
    if (clear) expect(offset).toBe(c.strip.offset);
  });

  test('the first jump off the start leaves the tab clear of the end arrow once the start arrow takes its room', () => {
    const strip: StripRoom = { offset: 0, room: 700, total: 16 * 184, arrows: { start: 35, end: 35 } };
    const span = { start: 4 * 184, end: 5 * 184 };
    const offset = keepVisibleOffset(strip, span, KEEP_VISIBLE_MARGIN);
    const { start, end, view } = arrowsAt(strip, offset);
    expect([start, end]).toEqual([true, true]);
    expect(offset + view - span.end).toBe(KEEP_VISIBLE_MARGIN);
  });
});
