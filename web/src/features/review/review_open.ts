// Opening the review from the tab menu or the palette. A load that fails
// shows in the panel and a tab without a known folder has its own toast;
// only a missing tab is left to say here.

import { useStore } from '../../store/main_access';
import { openReview } from './review_store';

export function openReviewFromMenu(tabId?: string, paneId?: string): void {
  openReview(tabId ? { tabId, paneId } : undefined).catch((e: unknown) => {
    const text = e instanceof Error ? e.message : String(e);
    if (text === 'no tab to review') useStore.getState().showToast(text, 5000, 'warn');
  });
}
