// What each key action does. Actions of features that are not in the page
// (assistant, snippet picker, snippet bar) are looked up in a registry those
// features fill. A key pressed before its feature is in the page waits for
// it (the latest such key only) and asks for the page's later layers, which
// bring most of those features.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { surfaceMounted, useSurfaces, type Surface } from '../../store/surfaces';
import { panesOf, type Pane } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { beginTypeAhead } from '../palette/type_ahead';
import { findPane } from '../tabs/layout';
import { toggleTabFocus } from '../tabs/tab_focus';

const extraActions = new Map<string, () => void>();

/** Lets a feature run one of the key actions (assistant, snippet picker, snippet buttons). */
export function registerKeyAction(action: string, run: () => void): () => void {
  extraActions.set(action, run);
  // After the registering feature's own set-up.
  queueMicrotask(runAwaited);
  return () => {
    if (extraActions.get(action) === run) extraActions.delete(action);
  };
}

let awaited: { ready: () => boolean; run: () => void } | null = null;
const featureWanted = new Set<() => void>();

/** Calls `cb` whenever a key waits for a feature that is not in the page yet; answers a tear-down. */
export function onFeatureAwaited(cb: () => void): () => void {
  featureWanted.add(cb);
  return () => featureWanted.delete(cb);
}

/** Holds `run` until `ready`; answers whether anything in the page was asked to bring the feature. */
function awaitFeature(ready: () => boolean, run: () => void): boolean {
  awaited = { ready, run };
  featureWanted.forEach((cb) => cb());
  return featureWanted.size > 0;
}

function runAwaited(): void {
  if (!awaited?.ready()) return;
  const { run } = awaited;
  awaited = null;
  run();
}

useSurfaces.subscribe(runAwaited);

/**
 * Opens a view once it is in the page (at once when it is); answers whether
 * it waits for a view something in the page was asked to bring.
 */
export function openSurfaceWhenMounted(surface: Surface, open: () => void): boolean {
  if (surfaceMounted(surface)) {
    open();
    return false;
  }
  return awaitFeature(() => surfaceMounted(surface), open);
}

/**
 * Opens the palette once it is in the page. While the page's later layers
 * bring it, keys typed meanwhile are kept for its query rather than going to
 * the terminal; a page that will not bring it keeps its keys working.
 */
export function openPaletteWhenMounted(store = useStore): void {
  if (openSurfaceWhenMounted('palette', () => store.getState().togglePalette(true))) beginTypeAhead(store);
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
      else openPaletteWhenMounted(store);
      return;
    case 'openSettings':
      openSurfaceWhenMounted('settings', () => store.getState().toggleSettings(true));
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
    case 'focusTabs':
      return toggleTabFocus(store);
    case 'assistant':
      if (s.settings?.assistantEnabled === false) return;
      runExtra(action);
      return;
    default:
      runExtra(action);
  }
}

function runExtra(action: string): void {
  const run = extraActions.get(action);
  if (run) run();
  else awaitFeature(() => extraActions.has(action), () => extraActions.get(action)?.());
}

/** How many snippets the active pane's snippet bar holds (none until the bar exists). */
let snippetCounter: () => number = () => 0;
export function setSnippetCounter(count: () => number): void {
  snippetCounter = count;
}
export const snippetCount = () => snippetCounter();
