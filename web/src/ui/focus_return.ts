// Where the keyboard goes when a menu, a dialog or a card closes: back to
// the element that had it when the layer opened. Every layer road (the
// dialog stack, the menu stack, numbered menus and the cards that hold
// neither) takes its opener here, so a close by Escape, by a choice or by a
// press outside never leaves the focus on the page body, where keys reach
// nothing.

import { useEffect, useRef } from 'react';

interface Held {
  opener: HTMLElement | null;
  /** The layer the opener sat in, when it sat in one: its own opener is next in line. */
  parent: Held | null;
  container: () => HTMLElement | null;
}

const held = new Set<Held>();

let home: () => void = () => {};

/** Where the focus goes when no opener is left (the active pane's terminal). */
export function setFocusHome(focus: () => void): () => void {
  home = focus;
  return () => {
    if (home === focus) home = () => {};
  };
}

const focusedElement = (): HTMLElement | null => {
  const el = document.activeElement;
  return el instanceof HTMLElement && el !== document.body ? el : null;
};

/** Remembers the focus as a layer opens; read before the layer's content can take it. */
function take(container: () => HTMLElement | null): Held {
  const opener = focusedElement();
  let parent: Held | null = null;
  if (opener)
    for (const h of held) if (h.container()?.contains(opener)) parent = h;
  const entry = { opener, parent, container };
  held.add(entry);
  return entry;
}

/** Once the layer is gone: the focus back to the nearest opener still in the page, when the close lost it. */
function give(entry: Held, container: HTMLElement | null): void {
  held.delete(entry);
  const now = focusedElement();
  if (now && now.isConnected && !(container && container.contains(now))) return;
  for (let h: Held | null = entry; h; h = h.parent) {
    const to = h.opener;
    if (to?.isConnected && !(container && container.contains(to))) {
      to.focus({ preventScroll: true });
      if (document.activeElement === to) return;
    }
  }
  home();
}

/** For layers built outside the component tree: answers the release to call once the layer is gone. */
export function holdFocus(container: () => HTMLElement | null = () => null): () => void {
  const entry = take(container);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const box = container();
    // After the layer's own removal has run.
    queueMicrotask(() => give(entry, box?.isConnected ? box : null));
  };
}

/**
 * While `open` holds, the component is a layer whose close gives the focus
 * back. The opener is read while rendering, before any of the layer's own
 * effects (a field focused on mount) can move the focus.
 */
export function useFocusReturn(open: boolean, container?: () => HTMLElement | null): void {
  const entry = useRef<Held | null>(null);
  const latest = useRef(container);
  latest.current = container;
  if (open && !entry.current) entry.current = take(() => latest.current?.() ?? null);
  useEffect(() => {
    if (!open) return;
    if (!entry.current) entry.current = take(() => latest.current?.() ?? null);
    const mine = entry.current;
    return () => {
      if (entry.current === mine) entry.current = null;
      const box = mine.container();
      give(mine, box?.isConnected ? box : null);
    };
  }, [open]);
}

export const focusHoldCount = () => held.size;
