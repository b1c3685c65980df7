// The terminal and its overlays load on first use, so that a window with no
// tab open starts without them. Output that arrives meanwhile is held by the
// transport until the view attaches.
//
// A pane waits for the code without a suspense boundary: React holds content
// back for 300 ms after a boundary showed its fallback, which the first pane
// of a start cannot spare, and a pane mounted once the code is here renders
// the view at once.

import { useEffect, useState } from 'react';
import type { TerminalView, TerminalViewProps } from './terminal_view';

type TerminalViewModule = typeof import('./terminal_view');

let loaded: TerminalViewModule | null = null;
let loading: Promise<TerminalViewModule> | null = null;

/** Fetches the terminal's code (once); a start that will show a pane asks for it early. */
export function loadTerminalView(): Promise<TerminalViewModule> {
  loading ??= import('./terminal_view').then((m) => (loaded = m));
  // A failed fetch is tried again by the next pane that mounts.
  loading.catch(() => (loading = null));
  return loading;
}

/** One pane's terminal view, once its code is here. */
export function TerminalViewSlot(props: TerminalViewProps) {
  const [View, setView] = useState<typeof TerminalView | null>(() => loaded?.TerminalView ?? null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    if (View) return;
    let live = true;
    loadTerminalView().then(
      (m) => live && setView(() => m.TerminalView),
      (err: unknown) => live && setFailure(err instanceof Error ? err : new Error(String(err))),
    );
    return () => {
      live = false;
    };
  }, [View]);
  // Shown by the nearest error boundary, as any pane that cannot render.
  if (failure) throw failure;
  return View ? <View {...props} /> : null;
}
