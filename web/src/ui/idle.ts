// Work that can wait for a moment when the page has nothing else to do.

/** Runs `cb` at the next idle moment (a short timer where the page has none); answers its cancel. */
export function whenIdle(cb: () => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(cb, { timeout: 400 });
    return () => window.cancelIdleCallback(id);
  }
  const timer = setTimeout(cb, 90);
  return () => clearTimeout(timer);
}
