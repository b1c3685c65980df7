// Tab layouts are mounted gradually: nothing before the first paint, then
// the active tab, then one more tab per idle moment in tab-bar order, so that
// many restored tabs never hold up the window.

import { useEffect, useState } from 'react';
import { useStore } from '../app/main_store';
import { useShellState } from './shell_state';
import { whenIdle as idle } from '../ui/idle';

/** The next warm list: the ones that still exist, with the active tab added. */
export function nextWarm(warm: readonly string[], ids: readonly string[], active: string | null): string[] {
  const kept = warm.filter((id) => ids.includes(id));
  if (active && ids.includes(active) && !kept.includes(active)) kept.push(active);
  return kept;
}

export function useWarmTabs(): string[] {
  const firstPaint = useShellState((s) => s.firstPaint);
  const ids = useStore((s) =>
    s.tabs
      .filter((t) => !t.chief)
      .map((t) => t.id)
      .join('\n'),
  );
  const active = useStore((s) => s.activeTabId);
  const warmAll = useStore((s) => s.warmAllNonce);
  const [warm, setWarm] = useState<string[]>([]);

  useEffect(() => {
    if (!firstPaint) return;
    const list = ids ? ids.split('\n') : [];
    setWarm((cur) => {
      const next = nextWarm(cur, list, active);
      return next.length === cur.length && next.every((id, i) => id === cur[i]) ? cur : next;
    });
    let cancel: (() => void) | null = null;
    const step = () => {
      setWarm((cur) => {
        const missing = list.find((id) => !cur.includes(id));
        if (!missing) return cur;
        cancel = idle(step);
        return [...cur, missing];
      });
    };
    cancel = idle(step);
    return () => cancel?.();
  }, [firstPaint, ids, active]);

  useEffect(() => {
    if (warmAll === 0) return;
    const list = ids ? ids.split('\n') : [];
    setWarm((cur) => [...cur.filter((id) => list.includes(id)), ...list.filter((id) => !cur.includes(id))]);
    // Only a new request warms everything.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [warmAll]);

  return warm;
}
