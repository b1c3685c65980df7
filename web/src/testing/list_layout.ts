// jsdom lays nothing out: every box is 0 pixels high and scrolling does
// nothing, so a windowed list would draw no rows at all. This gives each
// test of a long list the same small screen: a scroll box of VIEW_HEIGHT
// pixels, rows of ROW_HEIGHT (a drawn row carries `data-index`), spacers of
// the height they set, and a scroll position that moves when set and tells
// the list so, as a page does.

import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

export const VIEW_HEIGHT = 300;
export const ROW_HEIGHT = 20;

const heightOf = (el: Element) => (el.hasAttribute('data-index') ? ROW_HEIGHT : VIEW_HEIGHT);

/** What a box holds, laid out one child under the other: a spacer its set height, anything else a row. */
const contentHeight = (el: Element) =>
  [...el.children].reduce((sum, child) => {
    const set = child instanceof HTMLElement ? parseFloat(child.style.height) : NaN;
    return sum + (Number.isNaN(set) ? ROW_HEIGHT : set);
  }, 0);

/** Lays out every long list of the calling test file as on a small screen. */
export function useListLayout(): void {
  const plainScrollTo = Element.prototype.scrollTo;
  beforeEach(() => {
    const offsets = new WeakMap<Element, number>();
    const setTop = (el: Element, top: number) => {
      offsets.set(el, Math.max(0, Math.min(top, contentHeight(el) - VIEW_HEIGHT)));
      // A page tells of a scroll after the script that made it, never inside it.
      setTimeout(() => el.dispatchEvent(new Event('scroll')), 0);
    };
    vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
      return heightOf(this);
    });
    vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(400);
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
      return contentHeight(this);
    });
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return heightOf(this);
    });
    vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
      return offsets.get(this) ?? 0;
    });
    vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, top: number) {
      setTop(this, top);
    });
    Element.prototype.scrollTo = function (this: Element, to?: ScrollToOptions | number) {
      if (typeof to === 'object' && to.top !== undefined) setTop(this, to.top);
    } as Element['scrollTo'];
  });
  afterEach(() => {
    // A windowed list left mounted keeps its scroll-end timer, which would
    // fire after the file's page is gone; unmounting cancels it.
    cleanup();
    vi.restoreAllMocks();
    Element.prototype.scrollTo = plainScrollTo;
  });
}
