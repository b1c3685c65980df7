// One reading of a key for every layer of the page. WebKitGTK reports some
// keys with an unnamed `key` and only their `code` (a real Shift+Tab comes
// as key "Unidentified", code "Tab"), so a layer that tests `key` alone
// misses them: a card's focus trap let the focus walk out behind it. The
// page's first module installs the reading on the window's capture phase,
// before any layer's own listener, and it writes the named key onto the
// event itself, so every later reader (the dialog layers, the cards, the
// menus, React's synthetic events, the terminal) sees the same key. Layers
// that read a key call `keyOf` too, so an event that reached them some
// other way (a test, a dispatched event) means the same to them.

/** The key named by a code where the engine gave no key name of its own. */
const BY_CODE: Readonly<Record<string, string>> = {
  Tab: 'Tab',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Escape: 'Escape',
  Space: ' ',
  Backspace: 'Backspace',
  Delete: 'Delete',
  ArrowUp: 'ArrowUp',
  ArrowDown: 'ArrowDown',
  ArrowLeft: 'ArrowLeft',
  ArrowRight: 'ArrowRight',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
};

/** Names the engine gives for Tab under Shift on some keyboard layouts. */
const TAB_ALIASES = new Set(['ISO_Left_Tab', 'LeftTab']);

export interface KeyLike {
  key: string;
  code: string;
}

/** The key an event means: its own name, else the name its code stands for. */
export function keyOf(event: KeyLike): string {
  const key = event.key;
  if (TAB_ALIASES.has(key)) return 'Tab';
  if (key && key !== 'Unidentified') return key;
  return BY_CODE[event.code] ?? key;
}

/** Writes the read key onto the event, where the engine left it unnamed. */
export function normaliseKeyEvent(event: KeyboardEvent): void {
  const key = keyOf(event);
  if (key === event.key) return;
  Object.defineProperty(event, 'key', { value: key, configurable: true });
}

let installed: (() => void) | null = null;

/**
 * Reads every key of `target` before anyone else does; once per window.
 * Answers the remover (for tests).
 */
export function installKeyReading(target: Window = window): () => void {
  if (installed) return installed;
  const types = ['keydown', 'keyup', 'keypress'] as const;
  for (const t of types) target.addEventListener(t, normaliseKeyEvent, true);
  installed = () => {
    for (const t of types) target.removeEventListener(t, normaliseKeyEvent, true);
    installed = null;
  };
  return installed;
}
