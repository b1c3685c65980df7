import { currentWindow } from '../ipc/window';
import type { useStore } from '../app/main_store';
import type { Tab } from '../store/tab_types';

const PRODUCT = 'Corvella';

/** The title of the active tab (the chief's own tab never counts) and the product. */
export function windowTitleFor(tabs: readonly Tab[], activeTabId: string | null): string {
  const active = tabs.find((tab) => !tab.chief && tab.id === activeTabId);
  return active ? `${active.title} — ${PRODUCT}` : PRODUCT;
}

/** Keeps the window title in step with the tabs; answers a tear-down. */
export function watchWindowTitle(store: typeof useStore, win = currentWindow): () => void {
  let lastSet: string | null = null;
  const update = () => {
    const { tabs, activeTabId } = store.getState();
    const title = windowTitleFor(tabs, activeTabId);
    if (title === lastSet) return;
    lastSet = title;
    win.setTitle(title).catch(() => {});
  };
  update();
  return store.subscribe(update);
}
