// The small popup menus of the window: a menu at a point that stays inside
// the window and closes on a press elsewhere, its items, and rows that open
// a side menu.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { usePlacePopup } from './place_popup';

const FLYOUT_CLOSE_MS = 220;

/** A small menu at a point: closes on a press elsewhere, on losing the window focus and on Escape. */
export function PopupMenu(props: {
  at: { x: number; y: number };
  close: () => void;
  className: string;
  children: ReactNode;
}) {
  const { ref, style } = usePlacePopup<HTMLDivElement>(props.at);
  const close = props.close;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest('.menu')) close();
    };
    const onKey = (e: KeyboardEvent) => {
      const menu = ref.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      } else if (menu && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        e.preventDefault();
        const buttons = [
          ...menu.querySelectorAll<HTMLButtonElement>(
            ':scope > button:not(:disabled), :scope > .flyout-row > button:not(:disabled), :scope > .cascade-row > button:not(:disabled)',
          ),
        ];
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next =
          e.key === 'ArrowDown' ? (at + 1) % buttons.length : (at - 1 + buttons.length) % buttons.length;
        buttons[next]?.focus();
      }
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', close);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [close, ref]);
  return (
    <div className={`menu ${props.className}`} ref={ref} style={style} role="menu">
      {props.children}
    </div>
  );
}

export function Item(props: {
  label: string;
  title?: string;
  disabled?: boolean;
  run: () => void;
  close: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      title={props.title}
      disabled={props.disabled}
      className={props.disabled ? 'muted' : undefined}
      onClick={() => {
        props.close();
        props.run();
      }}
    >
      {props.label}
    </button>
  );
}

/** A row that opens a side menu while the pointer rests on it. */
export function Flyout(props: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const row = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const stay = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setOpen(true);
  };
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(false), FLYOUT_CLOSE_MS);
  };
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const sub = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open || !row.current || !sub.current) return;
    const menu = row.current.closest('.menu')?.getBoundingClientRect() ?? row.current.getBoundingClientRect();
    const r = row.current.getBoundingClientRect();
    const w = sub.current.offsetWidth;
    const h = sub.current.offsetHeight;
    const right = menu.right + 6;
    const left = right + w <= window.innerWidth - 8 ? right : Math.max(8, menu.left - 6 - w);
    const top = Math.min(Math.max(8, r.top - 5), window.innerHeight - h - 8);
    setPlace({ left, top });
  }, [open]);
  return (
    <div className="flyout-row" ref={row} onMouseEnter={stay} onMouseLeave={leave}>
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {props.label} <span className="caret">›</span>
      </button>
      {open && (
        <div
          className="menu tab-menu flyout"
          ref={sub}
          style={place ?? { visibility: 'hidden' }}
          onMouseEnter={stay}
          onMouseLeave={leave}
        >
          {props.children}
        </div>
      )}
    </div>
  );
}
