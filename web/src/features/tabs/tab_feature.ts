// The tab model as the main store carries it: the tab actions, the opener
// of saved tabs, the start-up restore, and the snapshot saver that the main
// window starts.

import type { GetMain, MainStore, SetMain } from '../../store/types';
import { makeOpenSnapshots } from './open_snapshots';
import { makeRestoreTabs } from './restore';
import { createTabSlice, type TabActions } from './tab_slice';
import { startTabSaver, type TabSaver } from './tab_saver';

export interface TabFeatureActions extends TabActions {
  restoreTabs(): Promise<void>;
  freezeTabSaves(): void;
}

export interface TabFeature {
  actions: TabFeatureActions;
  /** Starts the snapshot saver (the main window only); answers a tear-down. */
  startSaving(store: {
    getState(): MainStore;
    subscribe(l: (s: MainStore, p: MainStore) => void): () => void;
  }): () => void;
  /** Writes a pending tab snapshot now. */
  flush(): void;
}

const onWindows = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows');

export function createTabFeature(set: SetMain, get: GetMain): TabFeature {
  const actions = createTabSlice(set, get) as TabFeatureActions;
  actions.openSnapshots = makeOpenSnapshots(set, get, actions);
  let saver: TabSaver | null = null;
  let frozen = false;
  const saverProxy: TabSaver = {
    flush: () => saver?.flush(),
    writeNow: () => saver?.writeNow(),
    freeze: () => {
      frozen = true;
      saver?.freeze();
    },
    stop: () => saver?.stop(),
  };
  actions.restoreTabs = makeRestoreTabs({ set, get, actions, saver: saverProxy, windows: onWindows() });
  actions.freezeTabSaves = () => saverProxy.freeze();
  return {
    actions,
    startSaving(store) {
      saver = startTabSaver({
        tabs: () => store.getState().tabs,
        activeTabId: () => store.getState().activeTabId,
        restoring: () => store.getState().restoring,
        subscribe: (listener) =>
          store.subscribe((s, prev) => {
            if (s.tabs !== prev.tabs || s.activeTabId !== prev.activeTabId) listener(s.tabs, s.activeTabId);
          }),
      });
      if (frozen) saver.freeze();
      return () => {
        saver?.stop();
        saver = null;
      };
    },
    flush: () => saverProxy.flush(),
  };
}
