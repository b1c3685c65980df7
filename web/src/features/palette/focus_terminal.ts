import { useStore } from '../../store/main_access';
import { paneView } from '../terminal/pane_registry';

/** Gives the keyboard back to the active pane's terminal after a dialog closed without choosing. */
export function focusActiveTerminal(store = useStore): void {
  const { tabs, activeTabId } = store.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (!tab) return;
  // After the dialog has left the page, or its closing would take the focus back.
  setTimeout(() => paneView(tab.activePaneId)?.focus?.(), 0);
}
