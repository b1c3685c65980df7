// Handlers that act on the whole main window: its keys, the web view's own
// context menu, and presses on the page's drag region.

import { openPaletteWhenMounted, runAction } from '../features/keys/actions';
import { chordOf, keybindsOf, resolveKey, tabNumberOf } from '../features/keys/chords';
import type { useStore } from '../app/main_store';
import { endPendingModes, surfaceMounted, surfaceOpen, type Surface } from '../store/surfaces';

const SWALLOWED = new Set(['ctrl+p', 'ctrl+shift+p', 'ctrl+j', 'f7']);

/** Views that, while open, keep the empty window's N and S keys for themselves. */
const KEY_TAKERS: readonly Surface[] = ['serverEditor', 'palette', 'settings', 'onboarding'];

const isTerminalInput = (el: Element | null) => !!el && el.classList.contains('xterm-helper-textarea');

function isTextField(el: Element | null): boolean {
  if (!el || isTerminalInput(el)) return false;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
}

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || isTerminalInput(el)) return false;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el.isContentEditable === true;
}

/** The window's key handler: runs after the focused element has seen the key. */
export function windowKeyHandler(store: typeof useStore) {
  return (e: KeyboardEvent) => {
    const chord = chordOf(e);
    if (chord && SWALLOWED.has(chord)) {
      // Printing, the downloads view and caret browsing never happen here.
      e.preventDefault();
      if (chord === 'ctrl+shift+p' && !isTextField(document.activeElement)) openPaletteWhenMounted(store);
      return;
    }
    if (e.defaultPrevented) return;
    // No open layer took this Escape, so whatever waits for the user ends.
    if (e.key === 'Escape' && endPendingModes(store.getState())) {
      e.preventDefault();
      return;
    }
    const typing = isTyping(e.target);
    const n = tabNumberOf(e);
    if (n !== null) {
      if (!typing) {
        e.preventDefault();
        store.getState().gotoTab(n);
      }
      return;
    }
    const state = store.getState();
    const action = resolveKey(e, keybindsOf(state.settings));
    if (action) {
      // The assistant's key also closes it from its own composer.
      const inAssistant = action === 'assistant' && !!(e.target as Element | null)?.closest?.('.as-panel');
      if (!typing || inAssistant) {
        e.preventDefault();
        runAction(action, store);
      }
      return;
    }
    const target = e.target as HTMLElement | null;
    const emptyWindow = !state.tabs.some((t) => !t.chief);
    if (
      emptyWindow &&
      !e.ctrlKey &&
      !e.metaKey &&
      !e.altKey &&
      !(
        target instanceof HTMLInputElement ||
        target instanceof HTMLTextAreaElement ||
        target instanceof HTMLSelectElement
      ) &&
      !KEY_TAKERS.some((view) => surfaceOpen(state, view)) &&
      !document.querySelector('[aria-modal="true"]')
    ) {
      const key = e.key.toLowerCase();
      if (key === 'n' && surfaceMounted('serverEditor')) {
        e.preventDefault();
        state.openEditor(null);
      } else if (key === 's') {
        e.preventDefault();
        state.openLocalTab();
      }
    }
  };
}

export function installWindowKeys(store: typeof useStore): () => void {
  const handler = windowKeyHandler(store);
  window.addEventListener('keydown', handler);
  return () => window.removeEventListener('keydown', handler);
}

/** The web view's own menu never shows in a terminal, and elsewhere only in text fields. */
export function installContextMenuSuppression(): () => void {
  const onMenu = (e: MouseEvent) => {
    const target = e.target as HTMLElement | null;
    if (target?.closest('.xterm')) {
      e.preventDefault();
      return;
    }
    if (target?.closest('input, textarea, [contenteditable="true"]')) return;
    e.preventDefault();
  };
  document.addEventListener('contextmenu', onMenu);
  return () => document.removeEventListener('contextmenu', onMenu);
}
