// The keyboard's road between the panes and the tabs: one key takes the
// focus to the active tab (of the strip or the vertical list) and, pressed
// again there, back to where it came from. Where no opener is left when a
// menu or dialog closes, the focus goes to the active pane's terminal.

import { useStore } from '../../store/main_access';
import { setFocusHome } from '../../ui/focus_return';
import { terminalSessionOf } from '../terminal/session_registry';
import { revealTab } from './keep_visible';

let cameFrom: HTMLElement | null = null;

export function focusActivePane(store = useStore): void {
  const { tabs, activeTabId } = store.getState();
  const tab = tabs.find((x) => x.id === activeTabId);
  if (tab) terminalSessionOf(tab.activePaneId)?.focus();
}

setFocusHome(() => focusActivePane());

const inTabs = (el: Element | null) => !!el?.closest('[role="tablist"]');

/** Moves the focus to a tab of a row and scrolls the row to show it: the one way the keyboard moves between tabs. */
export function focusTab(tab: HTMLElement): void {
  tab.focus({ preventScroll: true });
  revealTab(tab);
}

/** From a tab, back to the element the focus came from while it is still shown; else the active pane. */
export function leaveTabs(store = useStore): void {
  const back = cameFrom;
  cameFrom = null;
  if (back?.isConnected && back.getClientRects().length > 0 && !inTabs(back)) {
    back.focus();
    if (document.activeElement === back) return;
  }
  focusActivePane(store);
}

/** The focus to the active tab, or from the tabs back. */
export function toggleTabFocus(store = useStore): void {
  const here = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  if (inTabs(here)) return leaveTabs(store);
  const { activeTabId } = store.getState();
  if (!activeTabId) return;
  const tab = [...document.querySelectorAll<HTMLElement>(`[role="tablist"] [role="tab"][data-tab-id="${activeTabId}"]`)].find(
    (el) => el.getClientRects().length > 0,
  );
  if (!tab) return;
  cameFrom = here && here !== document.body ? here : null;
  focusTab(tab);
}
