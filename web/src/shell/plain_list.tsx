// A plain React list that draws every row it is given, filtered by a text
// in the render: the peer the long-list benchmarks measure the page's
// windowed lists against, in the same web view. Only the automation hooks
// load it.

import { useLayoutEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';

interface Shown {
  rows: readonly string[];
  query: string;
}

/** The next frame drawn after `ready` holds, as milliseconds on the page's clock. */
export function drawnWhen(ready: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const look = () => {
      if (!ready()) {
        requestAnimationFrame(look);
        return;
      }
      // This frame draws it: a task queued from its callbacks runs once it is painted.
      setTimeout(() => resolve(performance.now()), 0);
    };
    requestAnimationFrame(look);
  });
}

function PlainList({ start, onShown }: { start: Shown; onShown: (set: (next: Shown) => void) => void }) {
  const [shown, setShown] = useState(start);
  useLayoutEffect(() => onShown(setShown), [onShown]);
  const q = shown.query.toLowerCase();
  const rows = q ? shown.rows.filter((r) => r.toLowerCase().includes(q)) : shown.rows;
  return (
    <div className="plain-list" data-query={shown.query} data-rows={shown.rows.length}>
      {rows.map((r, i) => (
        <div key={i} className="plain-row">
          {r}
        </div>
      ))}
    </div>
  );
}

/**
 * Mounts the list over the page. `show` hands it rows and a filter text and
 * answers the milliseconds until the frame that shows them is drawn.
 */
export function mountPlainList() {
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:99999;background:#fff;color:#000';
  document.body.appendChild(host);
  const root = createRoot(host);
  let set: ((next: Shown) => void) | null = null;
  const shows = (next: Shown) => () => {
    const el = host.querySelector<HTMLElement>('.plain-list');
    return !!el && el.dataset.query === next.query && el.dataset.rows === String(next.rows.length);
  };
  return {
    async show(rows: readonly string[], query: string): Promise<number> {
      const next = { rows, query };
      const t0 = performance.now();
      if (set) set(next);
      else root.render(<PlainList start={next} onShown={(s) => (set = s)} />);
      return (await drawnWhen(shows(next))) - t0;
    },
    unmount() {
      root.unmount();
      host.remove();
    },
  };
}
