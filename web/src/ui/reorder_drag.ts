// One drag controller for the lists the user rearranges with the pointer:
// a plain drag reorders or drops an item, holding it (or Alt) arms a link to
// another item, and a press without a drag is a click.

import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';

export interface LinkOptions {
  holdMs?: number;
  onArm?(id: string): void;
  canTarget?(id: string, targetId: string): boolean;
  onTarget?(id: string, targetId: string | null): void;
  onEnd?(): void;
  onDrop?(id: string, targetId: string): void;
}

export interface ReorderOptions {
  axis?: 'x' | 'y';
  enabled?(id: string): boolean;
  onMove?(id: string, overId: string, after: boolean): void;
  canMove?(id: string, overId: string): boolean;
  onDrag?(id: string, info: { overId: string | null; after: boolean; zone: string | null; dx: number }): void;
  onOver?(id: string, overId: string | null): void;
  onCommit(id: string, zone: string | null, overId: string | null): void;
  onCancel?(id: string): void;
  onTap?(id: string): void;
  link?: LinkOptions;
}

const START_DISTANCE = 5;
const TAP_DISTANCE = 15;
const SWALLOW_MS = 400;

/** Stops the first click that arrives soon, so a drag's release is no click too. */
export function swallowNextClick(): void {
  const stop = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    done();
  };
  const timer = setTimeout(() => done(), SWALLOW_MS);
  function done() {
    clearTimeout(timer);
    window.removeEventListener('click', stop, true);
  }
  window.addEventListener('click', stop, true);
}

const itemAt = (x: number, y: number) =>
  document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-reorder-id]') ?? null;
const zoneAt = (x: number, y: number) =>
  document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-zone]')?.dataset.dropZone ?? null;

/**
 * Runs one gesture from a press to its end. `options` is read afresh at every
 * event, so a view may change its callbacks between renders.
 */
export function startReorderGesture(
  id: string,
  event: {
    button: number;
    clientX: number;
    clientY: number;
    altKey: boolean;
    pointerId: number;
    currentTarget: Element;
  },
  options: () => ReorderOptions,
  report: (dragId: string | null, zone: string | null) => void,
): void {
  if (event.button !== 0) return;
  const startX = event.clientX;
  const startY = event.clientY;
  try {
    event.currentTarget.setPointerCapture(event.pointerId);
  } catch {
    // Capture is a nicety: the window listeners below see the moves anyway.
  }
  const canDrag = options().enabled?.(id) ?? true;
  let dragging = false;
  let armed = false;
  let linkTarget: string | null = null;
  let hovered: string | null = null;
  let zone: string | null = null;
  let holdTimer: ReturnType<typeof setTimeout> | null = null;

  const arm = () => {
    if (armed || dragging) return;
    armed = true;
    if (holdTimer) clearTimeout(holdTimer);
    document.body.classList.add('reordering', 'linking');
    report(id, null);
    options().link?.onArm?.(id);
  };
  if (options().link) {
    if (event.altKey) arm();
    else holdTimer = setTimeout(arm, options().link?.holdMs ?? 450);
  }

  const finish = (cancelled: boolean, x: number, y: number) => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('pointercancel', onCancel);
    window.removeEventListener('keydown', onKey, true);
    if (holdTimer) clearTimeout(holdTimer);
    const opts = options();
    if (hovered !== null) opts.onOver?.(id, null);
    document.body.classList.remove('reordering', 'linking');
    report(null, null);
    if (armed) {
      opts.link?.onTarget?.(id, null);
      opts.link?.onEnd?.();
      if (linkTarget === null) {
        if (!cancelled && Math.hypot(x - startX, y - startY) <= TAP_DISTANCE) opts.onTap?.(id);
        else swallowNextClick();
      } else if (!cancelled) {
        swallowNextClick();
        opts.link?.onDrop?.(id, linkTarget);
      }
    } else if (dragging) {
      swallowNextClick();
      if (cancelled) opts.onCancel?.(id);
      else opts.onCommit(id, zone, hovered);
    } else if (!cancelled) {
      opts.onTap?.(id);
    }
  };

  const onMove = (e: PointerEvent) => {
    const opts = options();
    if (!armed && !dragging && e.altKey && opts.link) arm();
    if (armed) {
      const over = itemAt(e.clientX, e.clientY)?.dataset.reorderId ?? null;
      const next = over && over !== id && (opts.link?.canTarget?.(id, over) ?? true) ? over : null;
      if (next !== linkTarget) {
        linkTarget = next;
        opts.link?.onTarget?.(id, next);
      }
      return;
    }
    if (!canDrag) return;
    if (!dragging) {
      if (Math.hypot(e.clientX - startX, e.clientY - startY) < START_DISTANCE) return;
      dragging = true;
      if (holdTimer) clearTimeout(holdTimer);
      document.body.classList.add('reordering');
    }
    zone = zoneAt(e.clientX, e.clientY);
    report(id, zone);
    const item = itemAt(e.clientX, e.clientY);
    const over = item?.dataset.reorderId ?? null;
    if (over !== hovered) {
      hovered = over;
      opts.onOver?.(id, over);
    }
    let after = false;
    if (item) {
      const r = item.getBoundingClientRect();
      after = opts.axis === 'x' ? e.clientX > r.left + r.width / 2 : e.clientY > r.top + r.height / 2;
    }
    opts.onDrag?.(id, { overId: over, after, zone, dx: e.clientX - startX });
    if (over && over !== id && (opts.canMove?.(id, over) ?? true)) opts.onMove?.(id, over, after);
  };
  const onUp = (e: PointerEvent) => finish(false, e.clientX, e.clientY);
  const onCancel = (e: PointerEvent) => finish(true, e.clientX, e.clientY);
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || !(dragging || armed)) return;
    e.preventDefault();
    e.stopPropagation();
    finish(true, startX, startY);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onCancel);
  window.addEventListener('keydown', onKey, true);
}

/** The drag controller of one list: the item being dragged, the zone under it, and press handlers. */
export function useReorderDrag(options: ReorderOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [state, setState] = useState<{ dragId: string | null; dropZone: string | null }>({
    dragId: null,
    dropZone: null,
  });
  const pressHandler = useCallback(
    (id: string) => (event: ReactPointerEvent<Element>) =>
      startReorderGesture(
        id,
        event,
        () => latest.current,
        (dragId, dropZone) =>
          setState((s) => (s.dragId === dragId && s.dropZone === dropZone ? s : { dragId, dropZone })),
      ),
    [],
  );
  return { ...state, pressHandler };
}
