// Key chords as plain texts ("ctrl+shift+d"), the table of key actions with
// their default chords, and the two resolvers: one for the window and one
// for keys typed into a terminal, where the shell keeps its own control keys.

export type KeyAction =
  | 'toggleSidebar'
  | 'togglePalette'
  | 'openSettings'
  | 'newLocal'
  | 'closeTab'
  | 'nextTab'
  | 'prevTab'
  | 'splitRight'
  | 'splitDown'
  | 'gotoWaiting'
  | 'gotoUnread'
  | 'assistant'
  | 'snippetPicker'
  | 'focusTabs'
  | `runSnippet${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9}`;

export interface ActionEntry {
  action: KeyAction;
  chord: string;
  label: string;
  params?: Record<string, number>;
}

const snippetEntries: ActionEntry[] = [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({
  action: `runSnippet${n}` as KeyAction,
  chord: `alt+${n}`,
  label: 'sc.runSnippet',
  params: { n },
}));

/** The actions in resolution order; the order decides ties. */
export const defaultKeybinds: readonly ActionEntry[] = [
  { action: 'toggleSidebar', chord: 'ctrl+b', label: 'sc.sidebar' },
  { action: 'togglePalette', chord: 'ctrl+k', label: 'sc.palette' },
  { action: 'openSettings', chord: 'ctrl+,', label: 'sc.settings' },
  { action: 'newLocal', chord: 'ctrl+t', label: 'sc.newLocal' },
  { action: 'closeTab', chord: 'ctrl+w', label: 'sc.closeTab' },
  { action: 'nextTab', chord: 'ctrl+tab', label: 'sc.nextTab' },
  { action: 'prevTab', chord: 'ctrl+shift+tab', label: 'sc.prevTab' },
  { action: 'splitRight', chord: 'ctrl+shift+\\', label: 'sc.splitRight' },
  { action: 'splitDown', chord: 'ctrl+shift+d', label: 'sc.splitDown' },
  { action: 'gotoWaiting', chord: 'ctrl+shift+a', label: 'sc.gotoWaiting' },
  { action: 'gotoUnread', chord: 'ctrl+shift+n', label: 'sc.gotoUnread' },
  // Ctrl+Shift+Space is the chief board's, caught before any other handler.
  { action: 'assistant', chord: 'ctrl+shift+l', label: 'sc.assistant' },
  { action: 'snippetPicker', chord: 'ctrl+;', label: 'sc.snippetPicker' },
  // F6 alone belongs to programs in the terminal (file managers, monitors).
  { action: 'focusTabs', chord: 'ctrl+f6', label: 'sc.focusTabs' },
  ...snippetEntries,
];

export const terminalAliases: Readonly<Record<string, KeyAction>> = {
  'ctrl+shift+b': 'toggleSidebar',
  'ctrl+shift+k': 'togglePalette',
  'ctrl+shift+t': 'newLocal',
  'ctrl+shift+w': 'closeTab',
};

/** Chords that reach the shell inside a terminal unless the user bound them. */
export const shellChords: ReadonlySet<string> = new Set(['ctrl+b', 'ctrl+k', 'ctrl+w', 'ctrl+t']);

export type Keybinds = Record<string, string>;

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The chord of a key event; null for a lone modifier. */
export function chordOf(e: KeyLike): string | null {
  let key = e.key.toLowerCase();
  if (key === 'control' || key === 'shift' || key === 'alt' || key === 'meta') return null;
  if (key === ' ') key = 'space';
  if (key === '|') key = '\\';
  const code = e.code ?? '';
  if (e.altKey && /^Digit[0-9]$/.test(code)) key = code.slice(5);
  if ((e.ctrlKey || e.altKey || e.metaKey) && /^Key[A-Z]$/.test(code) && !/^[a-z]$/.test(key))
    key = code.slice(3).toLowerCase();
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  parts.push(key);
  return parts.join('+');
}

const PART_LABELS: Record<string, string> = {
  ctrl: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  pagedown: 'PgDn',
  pageup: 'PgUp',
  tab: 'Tab',
  space: 'Space',
};

export function chordLabel(chord: string): string {
  // A trailing "+" key ("ctrl++") splits into an empty last part.
  const parts = chord.endsWith('++') ? [...chord.slice(0, -2).split('+'), '+'] : chord.split('+');
  return parts.map((p) => PART_LABELS[p] ?? (p.length === 1 ? p.toUpperCase() : p)).join('+');
}

const entryOf = (action: string) => defaultKeybinds.find((e) => e.action === action);

/** The label of an action's binding: the fallback without an entry, "" when unbound. */
export function bindingLabel(
  keybinds: Keybinds | null | undefined,
  action: string,
  fallback: string,
): string {
  const entry = keybinds?.[action];
  if (entry === undefined) return fallback;
  return entry === '' ? '' : chordLabel(entry);
}

export function defaultChordLabel(action: string): string {
  const entry = entryOf(action);
  return entry ? chordLabel(entry.chord) : '';
}

/** The window's resolution: user bindings, then defaults of unbound-by-user actions, then Ctrl+PgDn/PgUp. */
export function resolveKey(e: KeyLike, keybinds: Keybinds | null | undefined): KeyAction | null {
  const chord = chordOf(e);
  if (!chord) return null;
  const binds = keybinds ?? {};
  for (const entry of defaultKeybinds) if (binds[entry.action] === chord) return entry.action;
  for (const entry of defaultKeybinds)
    if (binds[entry.action] === undefined && entry.chord === chord) return entry.action;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    if (e.key === 'PageDown') return 'nextTab';
    if (e.key === 'PageUp') return 'prevTab';
  }
  return null;
}

const isMac = () => typeof navigator !== 'undefined' && /Macintosh/.test(navigator.userAgent);

/**
 * The terminal's resolution: an explicit binding always wins, then the
 * terminal aliases, then the window's resolution unless the chord belongs to
 * the shell or names a snippet button that does not exist.
 */
export function resolveTerminalKey(
  e: KeyLike,
  keybinds: Keybinds | null | undefined,
  snippetCount: () => number,
): string | null {
  const chord = chordOf(e);
  if (!chord) return null;
  const binds = keybinds ?? {};
  for (const [action, bound] of Object.entries(binds)) if (bound === chord) return action;
  const alias = terminalAliases[chord];
  if (alias) {
    const bound = binds[alias];
    if (bound === undefined || bound === entryOf(alias)?.chord) return alias;
  }
  const action = resolveKey(e, keybinds);
  if (!action) return null;
  const snippet = /^runSnippet(\d)$/.exec(action);
  if (snippet && snippetCount() < Number(snippet[1])) return null;
  if (shellChords.has(chord) && !(isMac() && e.metaKey && !e.ctrlKey)) return null;
  return action;
}

/** Ctrl or Meta with a digit 1 to 9, without Shift or Alt: that tab number. */
export function tabNumberOf(e: KeyLike): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const code = e.code ?? '';
  if (/^Digit[1-9]$/.test(code)) return Number(code.slice(5));
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  return null;
}

export function keybindsOf(settings: Record<string, unknown> | null | undefined): Keybinds {
  const value = settings?.keybinds;
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Keybinds = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

/**
 * The palette's key as the status bar shows it: the user's own chord, else
 * the default that works where the focus is (inside a terminal Ctrl+K goes
 * to the shell); "" when unbound or when another action took that chord.
 */
export function paletteChipLabel(keybinds: Keybinds | null | undefined, inTerminal: boolean): string {
  const own = keybinds?.togglePalette;
  if (own) return chordLabel(own);
  if (own === '') return '';
  const chord = inTerminal ? 'ctrl+shift+k' : 'ctrl+k';
  const taken = Object.entries(keybinds ?? {}).some(
    ([action, c]) => action !== 'togglePalette' && c === chord,
  );
  return taken ? '' : chordLabel(chord);
}
