// The views that show an open flag of the main store: the server editor shows
// `editing`, the password prompt `passwordPrompt`, the command palette
// `paletteOpen`, the settings panel `settingsOpen`, the first-run wizard
// `onboardOpen`. Each view says so while
// it is mounted. Until a view is in the page, its keys and its welcome hint
// stay away, and its flag never holds up the keys of the empty window: a flag
// that nothing shows could otherwise only be cleared by a restart.

import { useEffect } from 'react';
import { createStore } from './create_store';
import type { MainStore } from './types';

export type Surface = 'serverEditor' | 'passwordPrompt' | 'palette' | 'settings' | 'onboarding';

export const useSurfaces = createStore<{ mounted: readonly Surface[] }>({ mounted: [] });

/** Marks a view as shown in the page; answers the function that takes the mark back. */
export function mountSurface(name: Surface): () => void {
  useSurfaces.setState((s) => ({ mounted: [...s.mounted, name] }));
  return () =>
    useSurfaces.setState((s) => {
      const at = s.mounted.indexOf(name);
      return at < 0 ? s : { mounted: s.mounted.filter((_, i) => i !== at) };
    });
}

/** For a view's component: the view counts as shown while the component is mounted. */
export function useSurface(name: Surface): void {
  useEffect(() => mountSurface(name), [name]);
}

export const surfaceMounted = (name: Surface): boolean => useSurfaces.getState().mounted.includes(name);

/** Whether a view the page shows is open (a flag without its view counts as closed). */
export function surfaceOpen(state: MainStore, name: Surface): boolean {
  if (!surfaceMounted(name)) return false;
  switch (name) {
    case 'serverEditor':
      return state.editing !== null;
    case 'passwordPrompt':
      return state.passwordPrompt !== null;
    case 'palette':
      return state.paletteOpen;
    case 'settings':
      return state.settingsOpen;
    case 'onboarding':
      return state.onboardOpen;
  }
}

/**
 * Ends every mode that waits for the user: the server editor, the password
 * prompt, the palette and the settings panel. Answers whether one was open.
 * The first-run wizard is left alone: closing it records that the user has
 * seen it, which a stray Escape must not do.
 */
export function endPendingModes(state: MainStore): boolean {
  let ended = false;
  if (state.editing !== null) {
    state.closeEditor();
    ended = true;
  }
  if (state.passwordPrompt !== null) {
    state.closePasswordPrompt();
    ended = true;
  }
  if (state.paletteOpen) {
    state.togglePalette(false);
    ended = true;
  }
  if (state.settingsOpen) {
    state.toggleSettings(false);
    ended = true;
  }
  return ended;
}
