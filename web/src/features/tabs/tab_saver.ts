// Keeps the snapshot of the open tabs in local storage: written 800 ms after
// the first unsaved change, at page exit and at the end of every restore,
// and only when its text differs from what this page wrote last. Also
// remembers the active tab so that a restore can make it active again.

import { readJson, readText, SHELL_KEYS, writeJson, writeText } from '../../ipc/local_storage';
import type { ConversationRef, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { firstPane } from './layout';
import { removeDuplicatePanes, snapshotPanes, tabSnapshot, takenKeysOf, type TabSnapshot } from './snapshot';

export const SNAPSHOT_DELAY_MS = 800;

export interface TabSaver {
  /** Writes a pending snapshot now (cancelling its timer). */
  flush(): void;
  /** Writes the snapshot now, whether or not a change is pending. */
  writeNow(): void;
  /** Stops all snapshot writes for the rest of the page's life (the system is shutting down). */
  freeze(): void;
  stop(): void;
}

/** The saved list as JSON-ready snapshots of the non-chief tabs, duplicates removed. */
export function snapshotList(tabs: readonly Tab[]): TabSnapshot[] {
  return removeDuplicatePanes(tabs.filter((t) => !t.chief).map(tabSnapshot));
}

/** The saved tabs, without panes that the open tabs already show; any fault gives []. */
export function loadSavedTabs(open: readonly Tab[]): TabSnapshot[] {
  try {
    const value = readJson(SHELL_KEYS.tabs);
    if (!Array.isArray(value)) return [];
    return removeDuplicatePanes(value as TabSnapshot[], takenKeysOf(open));
  } catch {
    return [];
  }
}

/**
 * The newest reference (by its time) to the conversation `conversationId`:
 * among the open panes' conversations and resume offers, else among the
 * saved tabs' panes; null when neither knows it.
 */
export function knownAgentRef(tabs: readonly Tab[], conversationId: string): ConversationRef | null {
  const newest = (refs: Array<ConversationRef | undefined>) =>
    refs.reduce<ConversationRef | null>(
      (best, ref) =>
        ref && ref.sessionId === conversationId && (!best || (ref.at ?? 0) > (best.at ?? 0)) ? ref : best,
      null,
    );
  const open = tabs
    .flatMap((tab) => panesOf(tab.layout))
    .flatMap((pane) => [pane.agentSession, pane.resumeOffer]);
  return newest(open) ?? newest(snapshotPanes(loadSavedTabs([])).map((pane) => pane.agent));
}

/** Whether a snapshot holds any tab to restore. */
export const hasSavedTabs = (): boolean => loadSavedTabs([]).length > 0;

/** Finds the remembered active tab again: by its first pane, else by a title only one tab has. */
export function findRememberedActiveTab(tabs: readonly Tab[]): string | null {
  try {
    const record = readJson(SHELL_KEYS.activeTab) as { pane?: unknown; title?: unknown } | undefined;
    if (!record || typeof record !== 'object') return null;
    if (typeof record.pane === 'string' && record.pane) {
      const byPane = tabs.find((t) => panesOf(t.layout).some((p) => p.id === record.pane));
      if (byPane) return byPane.id;
    }
    const byTitle = tabs.filter((t) => t.title === record.title);
    return byTitle.length === 1 ? byTitle[0].id : null;
  } catch {
    return null;
  }
}

interface SaverSource {
  tabs(): readonly Tab[];
  activeTabId(): string | null;
  restoring(): boolean;
  subscribe(listener: (tabs: readonly Tab[], activeTabId: string | null) => void): () => void;
}

export function startTabSaver(source: SaverSource): TabSaver {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frozen = false;
  let lastWritten: string | null = readText(SHELL_KEYS.tabs);
  let seenTabs = source.tabs();
  let seenActive = source.activeTabId();

  const write = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (frozen) return;
    try {
      const text = JSON.stringify(snapshotList(source.tabs()));
      if (text === lastWritten) return;
      writeText(SHELL_KEYS.tabs, text);
      lastWritten = text;
    } catch {
      // The next change tries again.
    }
  };

  const rememberActive = (id: string | null) => {
    const tab = id ? source.tabs().find((t) => t.id === id) : undefined;
    if (!tab) return;
    writeJson(SHELL_KEYS.activeTab, { pane: firstPane(tab.layout).id ?? '', title: tab.title });
  };

  const unsubscribe = source.subscribe((tabs, activeTabId) => {
    if (source.restoring()) {
      seenTabs = tabs;
      seenActive = activeTabId;
      return;
    }
    if (tabs !== seenTabs) {
      seenTabs = tabs;
      if (!timer) timer = setTimeout(write, SNAPSHOT_DELAY_MS);
    }
    if (activeTabId !== seenActive) {
      seenActive = activeTabId;
      rememberActive(activeTabId);
    }
  });

  const onExit = () => {
    if (timer) write();
  };
  window.addEventListener('pagehide', onExit);
  window.addEventListener('beforeunload', onExit);

  return {
    flush: () => {
      if (timer) write();
    },
    writeNow: write,
    freeze: () => {
      frozen = true;
      if (timer) clearTimeout(timer);
      timer = null;
    },
    stop: () => {
      unsubscribe();
      if (timer) clearTimeout(timer);
      window.removeEventListener('pagehide', onExit);
      window.removeEventListener('beforeunload', onExit);
    },
  };
}
