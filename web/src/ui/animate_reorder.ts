import { useLayoutEffect, useRef, type RefObject } from 'react';

const SLIDE_MS = 160;

function offsetWithin(el: HTMLElement, container: HTMLElement): { x: number; y: number } {
  let x = 0;
  let y = 0;
  for (
    let node: HTMLElement | null = el;
    node && node !== container;
    node = node.offsetParent as HTMLElement | null
  ) {
    x += node.offsetLeft;
    y += node.offsetTop;
  }
  return { x, y };
}

/** After each render, rows of the list slide from their old place to the new one. */
export function useAnimateReorder(containerRef: RefObject<HTMLElement | null>): void {
  const positions = useRef(new Map<string, { x: number; y: number }>());
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const next = new Map<string, { x: number; y: number }>();
    for (const el of container.querySelectorAll<HTMLElement>('[data-reorder-id]')) {
      const id = el.dataset.reorderId as string;
      const now = offsetWithin(el, container);
      next.set(id, now);
      const before = positions.current.get(id);
      if (!before || typeof el.animate !== 'function') continue;
      const dx = before.x - now.x;
      const dy = before.y - now.y;
      if (Math.abs(dx) < 1 && Math.abs(dy) < 1) continue;
      for (const running of el.getAnimations?.() ?? []) running.cancel();
      el.style.pointerEvents = 'none';
      const slide = el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], {
        duration: SLIDE_MS,
        easing: 'ease',
      });
      const restore = () => {
        el.style.pointerEvents = '';
      };
      slide.onfinish = restore;
      slide.oncancel = restore;
    }
    positions.current = next;
  });
}
