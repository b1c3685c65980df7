// The queue pass: follows each typed task until its pane's agent finishes,
// gets stuck or goes away, then hands the next waiting tasks to agents at
// rest, one task per pane, a pane's own line before the shared line. The
// decisions are pure functions over a view of the panes; `startWorkQueue`
// runs them every 1.5 s and whenever something may have changed.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf, type AgentState, type Pane, type Tab } from '../../store/tab_types';
import { notifyUser } from '../alerts/notify_user';
import { isAgentLive } from '../agents/agent_state';
import { registerPaletteOpener } from '../palette/actions';
import { paneAsking, typeOrThrow } from './pane_typing';
import { agentReadyForTyping } from './agent_ready';
import {
  openQueuePanel,
  paneInTalk,
  paneTitleIn,
  queueLineLabel,
  registerQueueDelivery,
  setQueueItems,
  setQueuePaused,
  useWorkQueue,
  type QueueItem,
} from './work_queue';

export const PASS_EVERY_MS = 1_500;
/** An agent that quit is given this long to come back before its task fails. */
const EXITED_AFTER_MS = 20_000;
/** A typed task nobody started on is stuck after this long. */
const NO_START_AFTER_MS = 180_000;
const PROBLEM_TOAST_MS = 8_000;
const LINE_DONE_TOAST_MS = 5_000;

/** What the pass needs to know of one pane, in tab and layout order. */
export interface PaneLook {
  id: string;
  sessionId?: string;
  title: string;
  /** It has a session, is connected and its agent can be typed into. */
  running: boolean;
  state?: AgentState;
  stateAt: number;
  /** A held prompt, a pending brief or a talk has it. */
  claimed: boolean;
  /** It is the chief's: it directs the others and never takes shared work. */
  chief?: boolean;
}

export function lookAtPanes(
  tabs: readonly Tab[],
  now: number,
  readyForTyping: (pane: Pane) => boolean,
  inTalk: (paneId: string) => boolean,
): PaneLook[] {
  return tabs.flatMap((tab) =>
    panesOf(tab.layout).map((pane) => ({
      id: pane.id,
      sessionId: pane.sessionId,
      title: pane.title || tab.title,
      running:
        !!pane.sessionId && pane.status === 'connected' && isAgentLive(pane, now) && readyForTyping(pane),
      state: pane.agentState,
      stateAt: typeof pane.agentStateAt === 'number' ? pane.agentStateAt : 0,
      claimed: !!pane.queuedPrompt || !!pane.coordBrief || inTalk(pane.id),
      chief: tab.chief === true,
    })),
  );
}

export interface Progress {
  items: QueueItem[];
  /** Items that became stuck or failed in this step. */
  problems: QueueItem[];
  /** Items that finished and left their line with nothing waiting. */
  linesDone: QueueItem[];
}

/** Where each sent item stands against the pane it was typed into. */
export function progressSent(items: QueueItem[], panes: readonly PaneLook[], now: number): Progress {
  const byId = new Map(panes.map((p) => [p.id, p]));
  const problems: QueueItem[] = [];
  const finished: QueueItem[] = [];
  let changed = false;
  const next = items.map((item) => {
    if (item.state !== 'sent') return item;
    const after = stepSent(item, byId.get(item.sentTo ?? ''), now);
    if (after === item) return item;
    changed = true;
    if (after.state === 'stuck' || after.state === 'failed') problems.push(after);
    if (after.state === 'done') finished.push(after);
    return after;
  });
  const linesDone = finished.filter((f) => !next.some((i) => i.paneId === f.paneId && i.state === 'wait'));
  return { items: changed ? next : items, problems, linesDone };
}

/** One sent item's next state; the first rule that fits wins. */
export function stepSent(item: QueueItem, pane: PaneLook | undefined, now: number): QueueItem {
  const sentAt = item.sentAt ?? 0;
  if (!pane) return { ...item, state: 'failed', why: 'gone' };
  const changed = pane.stateAt > sentAt;
  if (pane.state === 'working' || pane.state === 'waiting')
    return item.sawWork ? item : { ...item, sawWork: true };
  if (pane.state === 'stalled' && changed) return { ...item, state: 'stuck', why: 'stalled' };
  const atRest = pane.state === 'idle' || pane.state === 'done' || pane.state === undefined;
  if ((pane.state === 'done' && changed) || (item.sawWork && atRest)) return { ...item, state: 'done' };
  if (!pane.running && now - sentAt > EXITED_AFTER_MS) return { ...item, state: 'failed', why: 'exited' };
  if (!item.sawWork && now - sentAt > NO_START_AFTER_MS) return { ...item, state: 'stuck', why: 'noStart' };
  return item;
}

export interface Pick {
  itemId: string;
  paneId: string;
  sessionId: string;
}

/**
 * The waiting items to hand out now: each free pane takes the first waiting
 * item of its own line; the shared line, while nothing of it is out, gives
 * its first item to the first free pane left with nothing of its own that
 * is not the chief's.
 */
export function pickItems(
  items: readonly QueueItem[],
  panes: readonly PaneLook[],
  pausedLines: readonly string[],
): Pick[] {
  const held = new Set(items.filter((i) => i.state === 'stuck' || i.state === 'failed').map((i) => i.paneId));
  const busy = new Set(
    items
      .filter((i) => i.state === 'sent' || i.state === 'stuck' || i.state === 'failed')
      .map((i) => i.sentTo ?? i.paneId),
  );
  const closed = (line: string) => held.has(line) || pausedLines.includes(line);
  const firstWait = (line: string) => items.find((i) => i.paneId === line && i.state === 'wait');
  const free = panes.filter(
    (p) =>
      p.running &&
      !p.claimed &&
      (p.state === undefined || p.state === 'idle' || p.state === 'done') &&
      !busy.has(p.id),
  );
  const picks: Pick[] = [];
  const served = new Set<string>();
  for (const pane of free) {
    if (closed(pane.id)) continue;
    const item = firstWait(pane.id);
    if (!item) continue;
    served.add(pane.id);
    if (pane.sessionId) picks.push({ itemId: item.id, paneId: pane.id, sessionId: pane.sessionId });
  }
  const sharedOut = items.some((i) => i.paneId === '' && i.state === 'sent');
  const shared = firstWait('');
  if (shared && !closed('') && !sharedOut) {
    const taker = free.find((p) => !p.chief && !served.has(p.id) && !closed(p.id) && !firstWait(p.id));
    if (taker?.sessionId) picks.push({ itemId: shared.id, paneId: taker.id, sessionId: taker.sessionId });
  }
  return picks;
}

/** The picked items, marked sent to their panes before their text is typed. */
export function markSent(items: QueueItem[], picks: readonly Pick[], now: number): QueueItem[] {
  if (!picks.length) return items;
  const to = new Map(picks.map((p) => [p.itemId, p.paneId]));
  return items.map((i) => {
    const paneId = to.get(i.id);
    return paneId === undefined ? i : { ...i, state: 'sent', sentAt: now, sentTo: paneId };
  });
}

/** A task as notices quote it: its first 57 characters and "…" when longer than 60. */
export function shortTask(text: string): string {
  const chars = [...text];
  return chars.length > 60 ? `${chars.slice(0, 57).join('')}…` : text;
}

export interface QueueDeps {
  tabs(): readonly Tab[];
  now(): number;
  readyForTyping(pane: Pane): boolean;
  inTalk(paneId: string): boolean;
  type(sessionId: string, text: string): Promise<void>;
  toast(text: string, ms: number, kind: 'warn' | 'success'): void;
  notice(title: string, body: string, key: string): void;
  t(key: string, params?: Record<string, string | number>): string;
}

/** The pass with its surroundings; one at a time. */
export class QueueRunner {
  private running = false;
  /** Titles of panes as last seen, so a pane that just closed is still named. */
  private titles = new Map<string, string>();

  constructor(private readonly deps: QueueDeps) {}

  pass(): void {
    if (this.running) return;
    const queue = useWorkQueue.getState();
    if (!queue.items.some((i) => i.state === 'wait' || i.state === 'sent')) return;
    this.running = true;
    try {
      this.step();
    } finally {
      this.running = false;
    }
  }

  private step(): void {
    const d = this.deps;
    const now = d.now();
    const tabs = d.tabs();
    const panes = lookAtPanes(tabs, now, d.readyForTyping, d.inTalk);
    for (const p of panes) this.titles.set(p.id, p.title);

    const progress = progressSent(useWorkQueue.getState().items, panes, now);
    if (progress.items !== useWorkQueue.getState().items) setQueueItems(() => progress.items);
    for (const item of progress.problems) {
      const text = d.t(`queue.why.${item.why}`, {
        name: this.sentToLabel(item, tabs),
        task: shortTask(item.text),
      });
      d.toast(text, PROBLEM_TOAST_MS, 'warn');
      d.notice('Corvella', text, `queue:${item.id}`);
    }
    for (const item of progress.linesDone)
      d.toast(d.t('queue.lineDone', { name: this.lineLabel(item, tabs) }), LINE_DONE_TOAST_MS, 'success');

    const queue = useWorkQueue.getState();
    if (queue.paused) return;
    const picks = pickItems(queue.items, panes, queue.pausedLines);
    if (!picks.length) return;
    setQueueItems((items) => markSent(items, picks, now));
    for (const pick of picks) {
      const item = useWorkQueue.getState().items.find((i) => i.id === pick.itemId);
      if (!item) continue;
      d.type(pick.sessionId, item.text).catch(() => this.typingFailed(pick));
    }
  }

  private typingFailed(pick: Pick): void {
    setQueueItems((items) =>
      items.map((i) =>
        i.id === pick.itemId && i.state === 'sent' && i.sentTo === pick.paneId
          ? { ...i, state: 'failed', why: 'gone' }
          : i,
      ),
    );
  }

  /** A pane as notices name it: its title now, else as last seen, else as stored. */
  private titleOf(paneId: string, fallback: string, tabs: readonly Tab[]): string {
    const t = (k: string) => this.deps.t(k);
    if (!paneId || paneTitleIn(tabs, paneId) !== undefined) return queueLineLabel(paneId, fallback, tabs, t);
    return this.titles.get(paneId) || fallback || t('queue.gone');
  }

  private lineLabel(item: QueueItem, tabs: readonly Tab[]): string {
    return this.titleOf(item.paneId, item.label, tabs);
  }

  /** The pane the item went to, else its line. */
  private sentToLabel(item: QueueItem, tabs: readonly Tab[]): string {
    if (!item.sentTo) return this.lineLabel(item, tabs);
    return this.titleOf(item.sentTo, item.sentTo === item.paneId ? item.label : '', tabs);
  }
}

export function pageQueueDeps(): QueueDeps {
  return {
    tabs: () => useStore.getState().tabs,
    now: Date.now,
    // A pane asking a question takes no task: the task's text would answer it.
    readyForTyping: (pane) => agentReadyForTyping(pane.id) && !(pane.sessionId && paneAsking(pane.sessionId)),
    inTalk: paneInTalk,
    type: (sessionId, text) => typeOrThrow({ road: 'queue', sessionId, text }),
    toast: (text, ms, kind) => useStore.getState().showToast(text, ms, kind),
    notice: notifyUser,
    t: (key, params) => translate(useStore.getState().locale, key, params),
  };
}

/**
 * Runs the queue in this window: every 1.5 s, at once (as a microtask) when
 * items are added, retried, skipped or resumed, and when the tabs change
 * while a task is out. Answers the tear-down.
 */
export function startWorkQueue(deps: QueueDeps = pageQueueDeps()): () => void {
  const runner = new QueueRunner(deps);
  let queued = false;
  const soon = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      runner.pass();
    });
  };
  const timer = setInterval(() => runner.pass(), PASS_EVERY_MS);
  const stops = [
    registerQueueDelivery(soon),
    useStore.subscribe((s, prev) => {
      if (s.tabs !== prev.tabs && useWorkQueue.getState().items.some((i) => i.state === 'sent')) soon();
    }),
    registerPaletteOpener('queue-open', () => openQueuePanel()),
    registerPaletteOpener('queue-pause', () => setQueuePaused(!useWorkQueue.getState().paused)),
  ];
  return () => {
    clearInterval(timer);
    stops.forEach((stop) => stop());
  };
}
