// What the main window mounts for the change review: the wiring for the
// window's life, the palette entry, and the panel's module only once the
// review first opens.

import { lazy, Suspense, useEffect } from 'react';
import { registerPaletteOpener } from '../palette/actions';
import { openReviewFromMenu } from './review_open';
import { useReview } from './review_store';
import { startReview } from './review_wiring';

const ReviewPanel = lazy(() => import('./review_panel'));

export function ReviewLayer() {
  useEffect(() => startReview(), []);
  useEffect(() => registerPaletteOpener('review-open', () => openReviewFromMenu()), []);
  const open = useReview((s) => s.open);
  return <Suspense fallback={null}>{open && <ReviewPanel />}</Suspense>;
}
