import { createStore } from '../../store/create_store';

export interface MenuState {
  kind: 'tab' | 'bar';
  tabId?: string;
  x: number;
  y: number;
}

/** What the tab bar and the vertical list share: the open menu and the tab being renamed. */
export const useTabUi = createStore<{ menu: MenuState | null; renaming: string | null }>({
  menu: null,
  renaming: null,
});

export const openTabMenu = (menu: MenuState) => useTabUi.setState({ menu });
export const closeTabMenu = () => useTabUi.setState({ menu: null });
export const startRename = (tabId: string) => useTabUi.setState({ renaming: tabId, menu: null });
export const endRename = () => useTabUi.setState({ renaming: null });
