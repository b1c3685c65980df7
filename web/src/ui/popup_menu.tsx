// The small popup menus of the window: a menu at a point that stays inside
// the window and closes on a press elsewhere, its items, and rows that open
// a side menu.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { levelItems, useMenuLevel } from './menu_stack';
import { usePlacePopup } from './place_popup';
import { asSeen } from './shown_text';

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
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('blur', close);
    };
  }, [close]);
  useMenuLevel(() => ref.current, true, close);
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
      title={asSeen(props.title, true)}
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
  const opener = useRef<HTMLButtonElement>(null);
  useMenuLevel(
    () => sub.current,
    open,
    () => setOpen(false),
    () => opener.current,
  );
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
        ref={opener}
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowRight' || e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            setOpen(true);
            setTimeout(() => (sub.current && levelItems(sub.current)[0])?.focus(), 0);
          }
        }}
      >
        {props.label} <span className="caret">›</span>
      </button>
      {open && (
        <div
          className="menu tab-menu flyout"
          role="menu"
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
