// Guarded access to the web view's local storage. Storage that is switched
// off, full or holding malformed values never fails a caller: reads give the
// key's default, writes are skipped.

/** The keys of the window shell; features own their other keys. */
export const SHELL_KEYS = {
  theme: 'corvella.theme',
  bg: 'corvella.bg',
  locale: 'corvella.locale',
  sidebarMode: 'corvella.sidebarMode',
  sidebarWidth: 'corvella.sidebarWidth',
  rightPanelWidth: 'corvella.rightPanelWidth',
  autoHide: 'corvella.autoHide',
  onboarded: 'corvella.onboarded',
  tabs: 'corvella.tabs',
  activeTab: 'corvella.activeTab',
  workspaces: 'corvella.workspaces',
  collapsedFolders: 'corvella.collapsedFolders',
  nestPushTip: 'corvella.nestPushTip',
  peersCollapsed: 'corvella.peersCollapsed',
  projectsCollapsed: 'corvella.projectsCollapsed',
  recipesCollapsed: 'corvella.recipesCollapsed',
  tabGroupsCollapsed: 'corvella.tabGroupsCollapsed',
  helperRowCollapsed: 'corvella.helperRowCollapsed',
  vtabFolded: 'corvella.vtabFolded',
  vtabNarrow: 'corvella.vtabNarrow',
  mainWindow: 'corvella.mainWindow',
  startAgent: 'corvella.startAgent',
} as const;

/** The stored text, or null when absent or unreadable. */
export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Whether local storage can be read at all. */
export function storageReadable(): boolean {
  try {
    window.localStorage.getItem('corvella.probe');
    return true;
  } catch {
    return false;
  }
}

export function writeText(key: string, value: string): void {
  tryWriteText(key, value);
}

/** Whether the value was stored: a full or switched-off store keeps the key's old value. */
export function tryWriteText(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    // Storage full or switched off: the value lives for this run only.
    return false;
  }
}

/** The stored keys that start with `prefix`. */
export function storedKeys(prefix: string): string[] {
  const keys: string[] = [];
  try {
    const store = window.localStorage;
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key?.startsWith(prefix)) keys.push(key);
    }
  } catch {
    // An unreadable store has no keys to offer.
  }
  return keys;
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to do: an unwritable store keeps its old value.
  }
}

/**
 * A flag stored as "1" or "0". A flag that is off by default is on only for
 * "1"; one that is on by default is off only for "0".
 */
export function readFlag(key: string, defaultOn = false): boolean {
  const text = readText(key);
  return defaultOn ? text !== '0' : text === '1';
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? '1' : '0');
}

/** A decimal number; text that is no number, and 0, give the default. */
export function readNumber(key: string, fallback: number): number {
  const text = readText(key);
  if (text === null || text.trim() === '') return fallback;
  const value = Number(text);
  return Number.isFinite(value) && value !== 0 ? value : fallback;
}

/** Parsed JSON, or undefined when absent or not JSON. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A JSON list; anything else gives the empty list. */
export function readJsonList(key: string): unknown[] {
  const value = readJson(key);
  return Array.isArray(value) ? value : [];
}

/** A JSON list of names, keeping only its text entries. */
export function readNameList(key: string): string[] {
  return readJsonList(key).filter((entry): entry is string => typeof entry === 'string');
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}
