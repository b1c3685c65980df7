// The keys of every open menu level, in one place. A menu and the side menus
// opened from it form a stack, innermost last; one window-level handler
// reads the keys for the whole stack, so no level's handler competes with
// another's: the arrows move the focus within the innermost level, ArrowLeft
// and Escape close only the innermost level (Escape the menu itself when it
// is the only one), and Enter and Space reach only a focused item of the
// innermost level. Opening a side menu stays with its row (ArrowRight, Enter).

import { useEffect, useRef } from 'react';
import { useFocusReturn } from './focus_return';
import { keyOf } from './key_reading';

/** One open level, as the key rule sees it: its enabled items and which one has the focus (-1: none). */
export interface LevelView {
  count: number;
  focus: number;
}

export type MenuKeyAction =
  | { kind: 'focus'; level: number; index: number }
  | { kind: 'close'; level: number }
  /** The key is not the stack's: it goes on to the focused element. */
  | { kind: 'pass' }
  /** The key is the stack's and does nothing. */
  | { kind: 'swallow' };

/** What a key does to a stack of open levels (outermost first). */
export function menuKeyAction(levels: readonly LevelView[], key: string): MenuKeyAction {
  const inner = levels.length - 1;
  if (inner < 0) return { kind: 'pass' };
  const { count, focus } = levels[inner];
  switch (key) {
    case 'ArrowDown':
    case 'ArrowUp': {
      if (count === 0) return { kind: 'swallow' };
      const step = key === 'ArrowDown' ? 1 : count - 1;
      const from = focus >= 0 ? focus : key === 'ArrowDown' ? count - 1 : 0;
      return { kind: 'focus', level: inner, index: (from + step) % count };
    }
    case 'Escape':
      return { kind: 'close', level: inner };
    case 'ArrowLeft':
      return inner > 0 ? { kind: 'close', level: inner } : { kind: 'swallow' };
    case 'Enter':
    case ' ':
      return focus >= 0 ? { kind: 'pass' } : { kind: 'swallow' };
    default:
      return { kind: 'pass' };
  }
}

interface OpenLevel {
  el: () => HTMLElement | null;
  close: () => void;
  /** Where the focus goes back to when the level closes. */
  opener?: () => HTMLElement | null;
}

const stack: OpenLevel[] = [];

/** A level's own enabled items: its buttons that no level inside it holds. */
export function levelItems(el: HTMLElement): HTMLButtonElement[] {
  return [...el.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')].filter(
    (b) => b.closest('[role="menu"]') === el,
  );
}

function onKey(e: KeyboardEvent) {
  const open = stack.filter((level) => level.el()?.isConnected);
  const elements = open.map((level) => level.el() as HTMLElement);
  const items = elements.map(levelItems);
  const active = document.activeElement;
  const action = menuKeyAction(
    items.map((list) => ({ count: list.length, focus: list.indexOf(active as HTMLButtonElement) })),
    keyOf(e),
  );
  if (action.kind === 'pass') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (action.kind === 'focus') items[action.level][action.index]?.focus();
  if (action.kind === 'close') {
    const level = open[action.level];
    const back = level.opener?.();
    level.close();
    back?.focus();
  }
}

/**
 * Keeps an open level on the stack while `open` holds; the stack's one
 * handler reads its keys. A level keeps its place while it stays open,
 * whatever its callbacks become.
 */
export function useMenuLevel(
  el: () => HTMLElement | null,
  open: boolean,
  close: () => void,
  opener?: () => HTMLElement | null,
): void {
  const latest = useRef({ el, close, opener });
  latest.current = { el, close, opener };
  useFocusReturn(open, () => latest.current.el());
  useEffect(() => {
    if (!open) return;
    const level: OpenLevel = {
      el: () => latest.current.el(),
      close: () => latest.current.close(),
      opener: () => latest.current.opener?.() ?? null,
    };
    stack.push(level);
    if (stack.length === 1) window.addEventListener('keydown', onKey, true);
    return () => {
      stack.splice(stack.indexOf(level), 1);
      if (stack.length === 0) window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
}
