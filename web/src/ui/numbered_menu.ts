// The keys and presses of a menu of numbered buttons (the join and drop
// menus): the first button takes the focus, a digit runs its button, the
// arrows move the focus round, Escape or a press outside closes.

import { useEffect, type RefObject } from 'react';
import { useFocusReturn } from './focus_return';

export function useNumberedMenu(
  ref: RefObject<HTMLElement | null>,
  open: boolean,
  count: number,
  run: (index: number) => void,
  close: () => void,
): void {
  useFocusReturn(open, () => ref.current);
  useEffect(() => {
    if (!open) return;
    ref.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const onKey = (e: KeyboardEvent) => {
      const digit = Number(e.key);
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        close();
      } else if (Number.isInteger(digit) && digit >= 1 && digit <= count) {
        e.preventDefault();
        run(digit - 1);
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const all = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
        const at = all.indexOf(document.activeElement as HTMLButtonElement);
        all[(at + (e.key === 'ArrowDown' ? 1 : all.length - 1)) % all.length]?.focus();
      }
    };
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onDown, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onDown, true);
    };
  });
}
