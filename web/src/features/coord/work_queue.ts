// The work queue's store: tasks the person writes down, each on a pane's own
// line or on the shared line, kept in local storage, and the operations the
// panel, the review, the recipes and the palette use on them. Handing the
// tasks to agents is the queue pass (work_queue_pass.ts).

import { createStore } from '../../store/create_store';
import { readText, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { shownPaneNames } from '../tabs/coord_names';
import { notePaneId } from '../tabs/ids';

export const QUEUE_KEY = 'corvella.queue';
const STATES = ['wait', 'sent', 'done', 'stuck', 'failed'] as const;
export type QueueState = (typeof STATES)[number];

const MAX_STORED = 500;
const MAX_TEXT = 8000;
const MAX_LABEL = 200;
/** Finished items kept for the panel; older ones go. */
export const DONE_KEPT = 30;

export interface QueueItem {
  id: string;
  text: string;
  /** The line: a pane id, or "" for the shared line. */
  paneId: string;
  /** The pane's title when the item was added, shown once the pane has closed. */
  label: string;
  state: QueueState;
  at: number;
  sentAt?: number;
  sentTo?: string;
  why?: string;
  sawWork?: boolean;
}

export interface QueueStore {
  items: QueueItem[];
  paused: boolean;
  /** Paused lines by pane id ("" = the shared line). */
  pausedLines: string[];
  open: boolean;
  /** The line chosen when the panel opens. */
  line: string;
}

type Stored = Pick<QueueStore, 'items' | 'paused' | 'pausedLines'>;

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/**
 * The stored queue, read back by the rules the queue writes it with: the first
 * 500 items with an id and a non-blank text; an item stored while sent comes
 * back stuck, since nobody knows whether it finished. When it was sent and
 * whether work was seen are not read back: they only mean something to the
 * run that typed the task.
 */
export function readQueue(raw: string | null): Stored {
  const empty = { items: [], paused: false, pausedLines: [] };
  let value: unknown;
  try {
    value = JSON.parse(raw ?? '');
  } catch {
    return empty;
  }
  if (typeof value !== 'object' || value === null) return empty;
  const v = value as Record<string, unknown>;
  const items: QueueItem[] = [];
  for (const entry of Array.isArray(v.items) ? v.items.slice(0, MAX_STORED) : []) {
    if (typeof entry !== 'object' || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== 'string' || !str(e.text).trim()) continue;
    let state: QueueState = STATES.includes(e.state as QueueState) ? (e.state as QueueState) : 'wait';
    let why = str(e.why) || undefined;
    if (state === 'sent') {
      state = 'stuck';
      why = 'restart';
    }
    items.push({
      id: e.id,
      text: str(e.text).slice(0, MAX_TEXT),
      paneId: str(e.paneId),
      label: str(e.label).slice(0, MAX_LABEL),
      state,
      at: typeof e.at === 'number' ? e.at : 0,
      ...(typeof e.sentTo === 'string' ? { sentTo: e.sentTo } : {}),
      ...(why ? { why } : {}),
    });
  }
  return {
    items,
    paused: v.paused === true,
    pausedLines: Array.isArray(v.pausedLines) ? v.pausedLines.filter((x) => typeof x === 'string') : [],
  };
}

/**
 * The stored queue; the panes it names keep their ids out of the new panes'
 * way, so a line of a tab that was not restored never passes to a new tab.
 */
function loadQueue(): Stored {
  const stored = readQueue(readText(QUEUE_KEY));
  for (const item of stored.items) {
    notePaneId(item.paneId);
    if (item.sentTo) notePaneId(item.sentTo);
  }
  return stored;
}

export const useWorkQueue = createStore<QueueStore>(() => ({ ...loadQueue(), open: false, line: '' }));

// Every change of what is stored is written at once; a failed write only
// loses the copy for the next start, never the queue in this window.
useWorkQueue.subscribe((s, prev) => {
  if (s.items === prev.items && s.paused === prev.paused && s.pausedLines === prev.pausedLines) return;
  writeText(QUEUE_KEY, JSON.stringify({ items: s.items, paused: s.paused, pausedLines: s.pausedLines }));
});

/** Only the newest finished items stay; waiting, sent and problem items always do. */
export function keepRecentDone(items: QueueItem[], kept = DONE_KEPT): QueueItem[] {
  const done = items.map((item, index) => ({ item, index })).filter((x) => x.item.state === 'done');
  if (done.length <= kept) return items;
  done.sort((a, b) => b.item.at - a.item.at || b.index - a.index);
  const drop = new Set(done.slice(kept).map((x) => x.item));
  return items.filter((item) => !drop.has(item));
}

/** The one road by which items change: finished items are trimmed on the way. */
export function setQueueItems(next: (items: QueueItem[]) => QueueItem[]): void {
  useWorkQueue.setState((s) => {
    const items = next(s.items);
    return items === s.items ? s : { items: keepRecentDone(items) };
  });
}

let schedulePass: (() => void) | null = null;
/** The queue pass, once the page runs one, is asked to look after every new item. */
export function registerQueueDelivery(run: () => void): () => void {
  schedulePass = run;
  return () => {
    if (schedulePass === run) schedulePass = null;
  };
}
const askForPass = () => schedulePass?.();

let inTalk: (paneId: string) => boolean = () => false;
/** Agent talks, once in the page, tell whether a pane is in one that is not done. */
export function registerPaneInTalk(test: (paneId: string) => boolean): () => void {
  inTalk = test;
  return () => {
    if (inTalk === test) inTalk = () => false;
  };
}
export const paneInTalk = (paneId: string) => inTalk(paneId);

let counter = 0;
/** "q", the time in base 36 and this window's counter in base 36. */
export function newQueueId(now = Date.now()): string {
  counter += 1;
  return `q${now.toString(36)}${counter.toString(36)}`;
}

/** The tabs that may be handed work: all but the chief's, which only directs. */
export const workerTabs = (tabs: readonly Tab[]): Tab[] => tabs.filter((tab) => tab.chief !== true);

/**
 * A pane's name as the strip and the registry show it (a shell pane's own
 * title is only "bash"); undefined when no tab holds the pane.
 */
export function paneTitleIn(tabs: readonly Tab[], paneId: string): string | undefined {
  if (!tabs.some((tab) => panesOf(tab.layout).some((p) => p.id === paneId))) return undefined;
  return shownPaneNames({ ...useStore.getState(), tabs }).get(paneId);
}

/**
 * Splits pasted tasks into lines, dropping list markers ("-", "*", "•",
 * "1." or "1)") and empty lines.
 */
export function splitTaskLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*(?:[-*•]|\d+[.)])\s+/, '').trim())
    .filter((line) => line !== '');
}

/**
 * Adds tasks to a line as waiting items, at its end or, with `front`, before
 * its first waiting item. Answers the new items.
 */
export function addQueueItems(
  line: string,
  texts: readonly string[],
  front = false,
  label?: string,
): QueueItem[] {
  const now = Date.now();
  const title = label ?? (line ? (paneTitleIn(useStore.getState().tabs, line) ?? '') : '');
  const added: QueueItem[] = texts
    .map((t) => t.trim())
    .filter((t) => t !== '')
    .map((text) => ({ id: newQueueId(now), text, paneId: line, label: title, state: 'wait', at: now }));
  if (!added.length) return [];
  setQueueItems((items) => {
    const first = front ? items.findIndex((i) => i.paneId === line && i.state === 'wait') : -1;
    return first < 0 ? [...items, ...added] : [...items.slice(0, first), ...added, ...items.slice(first)];
  });
  askForPass();
  return added;
}

/**
 * Puts a prompt first in a pane's line: just before that pane's first
 * waiting item, or at the end when it has none. Answers the new item.
 */
export function queuePromptFirst(paneId: string, text: string, label?: string): QueueItem | undefined {
  return addQueueItems(paneId, [text], true, label)[0];
}

/** Puts a prompt last in a pane's line. Answers the new item. */
export function queuePromptLast(paneId: string, text: string, label?: string): QueueItem | undefined {
  return addQueueItems(paneId, [text], false, label)[0];
}

export function removeQueueItems(ids: readonly string[]): void {
  const gone = new Set(ids);
  setQueueItems((items) =>
    items.some((i) => gone.has(i.id)) ? items.filter((i) => !gone.has(i.id)) : items,
  );
}

/** Swaps a waiting item with the waiting item before (-1) or after (+1) it on its line. */
export function moveQueueItem(id: string, by: -1 | 1): void {
  setQueueItems((items) => {
    const at = items.findIndex((i) => i.id === id);
    if (at < 0 || items[at].state !== 'wait') return items;
    const line = items[at].paneId;
    let other = at + by;
    while (
      other >= 0 &&
      other < items.length &&
      !(items[other].paneId === line && items[other].state === 'wait')
    )
      other += by;
    if (other < 0 || other >= items.length) return items;
    const next = [...items];
    [next[at], next[other]] = [next[other], next[at]];
    return next;
  });
}

/**
 * A stuck or failed item is skipped (finished, marked skipped) or tried
 * again: a fresh waiting item with the same id, text, line, label and time,
 * first on its line.
 */
export function retryOrSkip(id: string, action: 'retry' | 'skip'): void {
  const item = useWorkQueue.getState().items.find((i) => i.id === id);
  if (!item) return;
  if (action === 'skip') {
    setQueueItems((items) =>
      items.map((i) => (i.id === id ? { ...strip(i), state: 'done' as const, why: 'skipped' } : i)),
    );
  } else {
    const fresh: QueueItem = {
      id,
      text: item.text,
      paneId: item.paneId,
      label: item.label,
      state: 'wait',
      at: item.at,
    };
    setQueueItems((items) => {
      const rest = items.filter((i) => i.id !== id);
      const first = rest.findIndex((i) => i.paneId === fresh.paneId && i.state === 'wait');
      return first < 0 ? [...rest, fresh] : [...rest.slice(0, first), fresh, ...rest.slice(first)];
    });
  }
  askForPass();
}

/** The item without what its last attempt left. */
function strip(item: QueueItem): QueueItem {
  const { why: _why, ...rest } = item;
  return rest;
}

export function clearFinished(): void {
  setQueueItems((items) =>
    items.some((i) => i.state === 'done') ? items.filter((i) => i.state !== 'done') : items,
  );
}

/** Pauses or resumes the whole queue, or with a line ("" = shared) only that line. */
export function setQueuePaused(paused: boolean, line?: string): void {
  if (line === undefined) {
    useWorkQueue.setState({ paused });
  } else {
    useWorkQueue.setState((s) => {
      const has = s.pausedLines.includes(line);
      if (has === paused) return s;
      return { pausedLines: paused ? [...s.pausedLines, line] : s.pausedLines.filter((l) => l !== line) };
    });
  }
  if (!paused) askForPass();
}

export const openQueuePanel = (line: unknown = '') =>
  useWorkQueue.setState({ open: true, line: typeof line === 'string' ? line : '' });
export const closeQueuePanel = () => useWorkQueue.setState({ open: false });

/** Waiting, sent and problem (stuck or failed) items, over all items or one pane's. */
export function queueCounts(items: readonly QueueItem[], paneId?: string) {
  const mine = paneId ? items.filter((i) => i.paneId === paneId || i.sentTo === paneId) : items;
  const count = (...states: QueueState[]) => mine.filter((i) => states.includes(i.state)).length;
  return { wait: count('wait'), sent: count('sent'), problem: count('stuck', 'failed') };
}

/**
 * What a line is called: "Shared line", an open pane's title, or a closed
 * pane's stored label with "(closed tab)".
 */
export function queueLineLabel(
  line: string,
  label: string,
  tabs: readonly Tab[],
  t: (key: string) => string,
): string {
  if (!line) return t('queue.shared');
  const title = paneTitleIn(tabs, line);
  if (title !== undefined) return title;
  return label ? `${label} (${t('queue.gone')})` : t('queue.gone');
}
