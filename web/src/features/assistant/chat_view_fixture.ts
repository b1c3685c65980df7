// The chat view's surroundings for tests that render it: a host port whose
// main window does nothing, and a ready assistant with no chats or cards.

import type { MainSide } from './assistant_link';
import { useAssistant } from './assistant_store';

const main: MainSide = {
  enable: () => {},
  openSaveProject: () => {},
  openClaudeTab: () => {},
  goToTab: () => {},
  enabled: () => true,
  tabs: () => [],
  watch: () => () => {},
};

/** A port for `startAssistantHost` whose side effects go nowhere. */
export const quietPort = {
  emitTo: async () => {},
  listen: () => () => {},
  storage: { getItem: () => null, setItem: () => {} },
  openWindow: async () => true,
  toast: () => {},
  main,
};

/** An installed, logged-in assistant with no chats, messages or cards. */
export function readyAssistant(): void {
  useAssistant.setState({
    status: { installed: true, loggedIn: true, path: '', version: '1', reason: '' },
    chats: [],
    messages: {},
    run: {},
    asks: [],
    confirms: [],
    draftRefs: [],
  });
}
