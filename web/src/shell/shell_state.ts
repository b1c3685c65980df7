import { createStore } from '../store/create_store';

/** State the main window's root holds for the life of the page. */
export interface ShellState {
  /** Two animation frames after the first render. */
  firstPaint: boolean;
  /** The number of connected panes while the quit confirmation is open. */
  quitConfirm: number | null;
  hidToTrayShown: boolean;
}

export const useShellState = createStore<ShellState>({
  firstPaint: false,
  quitConfirm: null,
  hidToTrayShown: false,
});
