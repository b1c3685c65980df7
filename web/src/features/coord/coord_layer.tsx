// What the main window's root mounts for coordination: the bridge, for the
// life of the page, and the card for the first queued approval prompt. The
// card is keyed by its request, so each prompt that becomes the shown one is
// a new card with its own quiet start. The card's code is its own module,
// fetched ahead at the first idle moment so the first card shows at once.

import { lazy, Suspense, useEffect } from 'react';
import { installUpdateFor } from '../updates/update_wiring';
import { useStore } from '../../store/main_access';
import { answeredFirst, useApprovalQueue } from './approval_queue';
import { startCoordBridge, type CoordBridgeDeps } from './coord_bridge';

const loadCard = () => import('./coord_approve');
const CoordApprove = lazy(loadCard);

/** Fetches the card's module after the first paint, at the next idle moment. */
export function prefetchCard(): () => void {
  const idle = (window as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number })
    .requestIdleCallback;
  if (idle) {
    const id = idle(() => void loadCard(), { timeout: 1500 });
    return () => (window as { cancelIdleCallback?: (id: number) => void }).cancelIdleCallback?.(id);
  }
  const timer = setTimeout(() => void loadCard(), 600);
  return () => clearTimeout(timer);
}

export interface CoordLayerProps {
  notice?: CoordBridgeDeps['notice'];
  applyChiefTrust?: () => Promise<void> | void;
}

export function CoordLayer({ notice, applyChiefTrust }: CoordLayerProps) {
  useEffect(
    () =>
      startCoordBridge({
        store: useStore,
        notice,
        updateRequested: (r) => void installUpdateFor(useStore, r),
      }),
    [notice],
  );
  useEffect(() => prefetchCard(), []);
  const first = useApprovalQueue((s) => s.queue[0]);
  const waiting = useApprovalQueue((s) => Math.max(s.queue.length - 1, 0));
  if (!first) return null;
  return (
    <Suspense fallback={null}>
      <CoordApprove
        key={first.reqId}
        prompt={first}
        waiting={waiting}
        answered={() => answeredFirst(first.reqId)}
        applyChiefTrust={applyChiefTrust}
      />
    </Suspense>
  );
}
