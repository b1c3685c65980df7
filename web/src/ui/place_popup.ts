import { useLayoutEffect, useRef, useState } from 'react';

const EDGE = 6;

/** Where a popup of size w×h opened at (x, y) goes so that it stays inside a W×H window. */
export function popupPlace(
  anchor: { x: number; y: number },
  size: { w: number; h: number },
  win: { W: number; H: number },
): { x: number; y: number } {
  let x = anchor.x + size.w > win.W - EDGE ? anchor.x - size.w : anchor.x;
  let y = anchor.y + size.h > win.H - EDGE ? anchor.y - size.h : anchor.y;
  x = Math.max(EDGE, Math.min(x, win.W - size.w - EDGE));
  y = Math.max(EDGE, Math.min(y, win.H - size.h - EDGE));
  return { x, y };
}

/**
 * Keeps a context menu or card inside the window. Without an anchor nothing is
 * shown; until the popup is laid out it stands at the anchor, and it is placed
 * again whenever its size changes.
 */
export function usePlacePopup<T extends HTMLElement>(anchor: { x: number; y: number } | null) {
  const ref = useRef<T | null>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!anchor || !el) return;
    const update = () => {
      const r = el.getBoundingClientRect();
      const next = popupPlace(
        anchor,
        { w: r.width, h: r.height },
        { W: window.innerWidth, H: window.innerHeight },
      );
      setPlace((cur) => (cur && cur.x === next.x && cur.y === next.y ? cur : next));
    };
    update();
    if (typeof ResizeObserver !== 'function') return;
    const watch = new ResizeObserver(update);
    watch.observe(el);
    return () => watch.disconnect();
  }, [anchor?.x, anchor?.y]);
  const at = place ?? anchor;
  return { ref, visible: anchor !== null, style: at ? { left: at.x, top: at.y } : undefined };
}
