// What each key action does. Actions of features that are not in the page
// (assistant, snippet picker, snippet bar) are looked up in a registry those
// features fill; until then their keys do nothing.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { surfaceMounted } from '../../store/surfaces';
import { panesOf, type Pane } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { findPane } from '../tabs/layout';

const extraActions = new Map<string, () => void>();

/** Lets a feature run one of the key actions (assistant, snippet picker, snippet buttons). */
export function registerKeyAction(action: string, run: () => void): () => void {
  extraActions.set(action, run);
  return () => {
    if (extraActions.get(action) === run) extraActions.delete(action);
  };
}

/** A pane whose agent is working or waiting: closing it interrupts a run. */
export const paneIsBusy = (pane: Pane) =>
  pane.sawAgent === true && (pane.agentState === 'working' || pane.agentState === 'waiting');

const askBusy = () => askConfirm(translate(useStore.getState().locale, 'close.agentBusy'));

/** Closes a tab, asking first when an agent in it is busy. */
export async function closeTabGuarded(tabId: string, store = useStore): Promise<void> {
  const tab = store.getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  if (panesOf(tab.layout).some(paneIsBusy) && !(await askBusy())) return;
  store.getState().closeTab(tabId);
}

/** Closes the active pane of the active tab (and the tab with its last pane), asking when busy. */
export async function closeTabWithConfirm(store = useStore): Promise<void> {
  const { tabs, activeTabId } = store.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (!tab) return;
  const pane = findPane(tab.layout, tab.activePaneId);
  if (pane && paneIsBusy(pane) && !(await askBusy())) return;
  store.getState().closeActivePane();
}

export function runAction(action: string, store = useStore): void {
  const s = store.getState();
  switch (action) {
    case 'toggleSidebar':
      return s.toggleSidebar();
    // A panel the page does not show yet is not opened: its flag would only
    // hold up the keys of the empty window.
    case 'togglePalette':
      if (surfaceMounted('palette')) s.togglePalette();
      return;
    case 'openSettings':
      if (surfaceMounted('settings')) s.toggleSettings(true);
      return;
    case 'newLocal':
      void s.openLocalTab();
      return;
    case 'closeTab':
      void closeTabWithConfirm(store);
      return;
    case 'nextTab':
      return s.nextTab();
    case 'prevTab':
      return s.prevTab();
    case 'splitRight':
      return s.splitActive('row');
    case 'splitDown':
      return s.splitActive('col');
    case 'gotoWaiting':
      return s.gotoWaitingPane();
    case 'gotoUnread':
      return s.gotoUnread();
    case 'assistant':
      if (s.settings?.assistantEnabled === false) return;
      extraActions.get(action)?.();
      return;
    default:
      extraActions.get(action)?.();
  }
}

/** How many snippets the active pane's snippet bar holds (none until the bar exists). */
let snippetCounter: () => number = () => 0;
export function setSnippetCounter(count: () => number): void {
  snippetCounter = count;
}
export const snippetCount = () => snippetCounter();
