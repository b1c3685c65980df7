// One stack for every open dialog, panel and question card: Escape closes
// the topmost layer only, and Tab keeps the focus inside a modal layer.

import { useEffect, useRef, type RefObject } from 'react';
import { holdFocus, useFocusReturn } from './focus_return';
import { keyOf } from './key_reading';

interface DialogLayer {
  close(): void;
  container(): HTMLElement | null;
  nonModal(): boolean;
  /** A layer that keeps its own focus rule moves the focus for a Tab itself; true when it took the key. */
  tab?(shift: boolean): boolean;
}

const dialogLayers: DialogLayer[] = [];
let listening = false;

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Focusable elements that take space on the page, in document order. */
export function focusablesOf(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[hidden]'),
  );
}

function onKeyDown(event: KeyboardEvent): void {
  const top = dialogLayers.at(-1);
  if (!top) return;
  const key = keyOf(event);
  if (key === 'Escape') {
    if (event.isComposing || event.keyCode === 229) return;
    const container = top.container();
    if (top.nonModal()) {
      const from = event.target instanceof Node ? event.target : null;
      if (from && from !== document.body && !(container && container.contains(from))) return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    top.close();
    return;
  }
  if (key !== 'Tab' || top.nonModal()) return;
  if (top.tab) {
    if (!top.tab(event.shiftKey)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    return;
  }
  const container = top.container();
  if (!container) return;
  const items = focusablesOf(container);
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  let next: HTMLElement | null = null;
  if (!(active && container.contains(active))) next = event.shiftKey ? last : first;
  else if (active === last && !event.shiftKey) next = first;
  else if (active === first && event.shiftKey) next = last;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

function push(layer: DialogLayer): () => void {
  if (!listening) {
    window.addEventListener('keydown', onKeyDown, true);
    listening = true;
  }
  dialogLayers.push(layer);
  return () => {
    const at = dialogLayers.indexOf(layer);
    if (at >= 0) dialogLayers.splice(at, 1);
  };
}

/** A modal layer for elements built outside the component tree; answers its remover. */
export function pushDialogLayer(close: () => void, container: (() => HTMLElement | null) | null): () => void {
  const release = holdFocus(() => container?.() ?? null);
  const remove = push({ close, container: () => container?.() ?? null, nonModal: () => false });
  return () => {
    remove();
    release();
  };
}

/**
 * Holds a layer on the stack while `open` is true. The layer always calls
 * the latest close action and reads the non-modal option live.
 */
export function useDialogLayer(
  open: boolean,
  close: () => void,
  containerRef?: RefObject<HTMLElement | null>,
  options?: { nonModal?: boolean; tab?: (shift: boolean) => boolean },
): void {
  const latest = useRef({ close, nonModal: options?.nonModal ?? false, tab: options?.tab });
  latest.current = { close, nonModal: options?.nonModal ?? false, tab: options?.tab };
  const ownTab = options?.tab !== undefined;
  useFocusReturn(open, () => containerRef?.current ?? null);
  useEffect(() => {
    if (!open) return;
    return push({
      close: () => latest.current.close(),
      container: () => containerRef?.current ?? null,
      nonModal: () => latest.current.nonModal,
      ...(ownTab ? { tab: (shift: boolean) => latest.current.tab?.(shift) ?? false } : {}),
    });
  }, [open, containerRef, ownTab]);
}

/** Whether a modal layer or a modal backdrop is open. */
export function isModalOpen(): boolean {
  return (
    dialogLayers.some((layer) => !layer.nonModal()) || document.querySelector('.modal-backdrop') !== null
  );
}

export function dialogLayerCount(): number {
  return dialogLayers.length;
}
