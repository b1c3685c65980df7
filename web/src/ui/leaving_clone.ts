// An exit fade for elements that React removes at once: a lifeless copy
// stays in the element's place for the page's fast duration.

import { useLayoutEffect, useRef, type RefObject } from 'react';

const STRIPPED = ['id', 'role', 'data-reorder-id', 'data-drop-zone', 'data-session-id'];
const MIN_LIFE_MS = 50;
const MAX_FADE_MS = 400;

/** The page's fast duration in milliseconds, or 0 when none applies. */
function fastDuration(): number {
  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return 0;
  const raw = getComputedStyle(document.documentElement).getPropertyValue('--dur-fast').trim();
  const match = /^(\d*\.?\d+)(ms|s)$/.exec(raw);
  if (!match) return 0;
  const ms = parseFloat(match[1]) * (match[2] === 's' ? 1000 : 1);
  return Math.min(ms, MAX_FADE_MS);
}

/** Leaves an inert copy of `el` in its place for the fade; answers it, or null. */
export function leaveClone(el: HTMLElement, livedMs: number): HTMLElement | null {
  const parent = el.parentNode;
  const duration = fastDuration();
  if (!parent || duration <= 0 || livedMs < MIN_LIFE_MS) return null;
  const copy = el.cloneNode(true) as HTMLElement;
  for (const node of [copy, ...copy.querySelectorAll<HTMLElement>('*')]) {
    for (const attr of STRIPPED) node.removeAttribute(attr);
  }
  copy.classList.add('kx-leaving');
  copy.inert = true;
  copy.setAttribute('aria-hidden', 'true');
  parent.insertBefore(copy, el);
  setTimeout(() => copy.remove(), duration + 40);
  return copy;
}

/** A ref for an element that fades out when it is removed. */
export function useLeavingClone<T extends HTMLElement>(existing?: RefObject<T | null>): RefObject<T | null> {
  const own = useRef<T | null>(null);
  const ref = existing ?? own;
  useLayoutEffect(() => {
    const el = ref.current;
    const born = Date.now();
    return () => {
      if (el) leaveClone(el, Date.now() - born);
    };
  }, [ref]);
  return ref;
}
