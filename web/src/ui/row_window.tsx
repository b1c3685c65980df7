// Long lists draw only the rows their scroll box shows and a few either
// side, so a folder of ten thousand entries costs what a screenful does.
// The unseen rows are two spacers that keep the scroll bar true to the
// whole list; the drawn rows stay in the box's own flow, so its styles
// and its click-on-empty-space handlers work as they did.

import type { ReactNode, RefObject } from 'react';
import { observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';

export type RowWindow = Virtualizer<HTMLElement, Element>;

/** What a drawn row spreads onto its outer element, so its real height is learnt. */
export interface RowMeasure {
  'data-index': number;
  ref: (node: Element | null) => void;
}

/**
 * The size a box is taken for while it reads 0 high: one not laid out yet,
 * or hidden, draws a screenful of rows rather than none, so its first rows
 * are there the moment it shows.
 */
const UNLAID_BOX = { width: 0, height: 800 };

/** Rows drawn beyond each edge: a key held down scrolls into rows already there. */
const OVERSCAN = 8;

export function useRowWindow(opts: {
  count: number;
  scroller: RefObject<HTMLElement | null>;
  /** The guess for a row not yet drawn; drawn rows are measured. */
  rowHeight: number;
  /** A row's lasting name, so a learnt height follows it through a filter or a sort. */
  keyOf?: (index: number) => string;
  /** The box's gap between rows, so the unseen rows take the room they would. */
  gap?: number;
}): RowWindow {
  return useVirtualizer<HTMLElement, Element>({
    count: opts.count,
    getScrollElement: () => opts.scroller.current,
    estimateSize: () => opts.rowHeight,
    getItemKey: opts.keyOf,
    overscan: OVERSCAN,
    gap: opts.gap,
    initialRect: UNLAID_BOX,
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : UNLAID_BOX)),
  });
}

/** The drawn rows of `rows` between the spacers that stand for the others. */
export function WindowRows(props: {
  rows: RowWindow;
  children: (index: number, measure: RowMeasure) => ReactNode;
}) {
  const { rows, children } = props;
  const items = rows.getVirtualItems();
  const first = items[0];
  const last = items[items.length - 1];
  const before = first ? first.start - rows.options.scrollMargin : 0;
  const after = last ? rows.getTotalSize() - last.end : 0;
  return (
    <>
      {before > 0 && <div aria-hidden data-row-spacer style={{ height: before }} />}
      {items.map((item) => children(item.index, { 'data-index': item.index, ref: rows.measureElement }))}
      {after > 0 && <div aria-hidden data-row-spacer style={{ height: after }} />}
    </>
  );
}
