import type { PointerEvent as ReactPointerEvent } from 'react';

/**
 * A column-resize handle: while the primary button is held, every move of
 * that pointer hands its window x position (y for a row handle) to the
 * setter (which clamps and stores the size); `finished`, when given, runs
 * once the button is let go.
 */
export function dragResize(setWidth: (x: number) => void, finished?: () => void, axis: 'x' | 'y' = 'x') {
  return (event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const handle = event.currentTarget;
    const pointer = event.pointerId;
    try {
      handle.setPointerCapture(pointer);
    } catch {
      // Without capture the moves still reach the handle while over it.
    }
    const onMove = (e: PointerEvent) => {
      if (e.pointerId === pointer) setWidth(axis === 'y' ? e.clientY : e.clientX);
    };
    const onEnd = (e: PointerEvent) => {
      if (e.pointerId !== pointer) return;
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onEnd);
      handle.removeEventListener('pointercancel', onEnd);
      try {
        handle.releasePointerCapture(pointer);
      } catch {
        // Already released.
      }
      finished?.();
    };
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onEnd);
    handle.addEventListener('pointercancel', onEnd);
  };
}
