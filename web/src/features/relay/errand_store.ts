// Errands: one task handed from one tab to the agent of another, and the
// answer carried back. The window types the task, waits for the agent's
// turn to end, reads the answer from its conversation (or its screen) and
// types it into the asking tab's agent, or keeps it for the person.

import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import {
  agentLive,
  cleanRelay,
  clipForAgent,
  collapse,
  cutText,
  ENGINE_MS,
  isConnected,
  paneAgent,
  paneFacts,
  paneReadability,
  paneWhere,
  readyForInput,
  relayContext,
  relayId,
  SETTLE_MS,
  stuckTracker,
  tabPane,
  type RelayDeps,
  type StuckTracker,
} from './relay';
import { doesErrand, ERRANDS_KEPT, isActiveErrand, useErrandStore, type Errand } from './errand_state';
import { screenAnswer } from './screen_answer';
import { talkOfPane } from './talk_store';
import { nameSeenNow } from '../../ui/shown_text';

const SCREEN_LINES = 200;

/** The key written into the task so that its answer can be found in the conversation. */
export const errandKey = (id: string) => `#kxe${id.slice(-5)}`;

function patch(id: string, change: Partial<Errand>): Errand | undefined {
  let next: Errand | undefined;
  useErrandStore.setState((s) => ({
    errands: s.errands.map((e) => (e.id === id ? (next = { ...e, ...change }) : e)),
  }));
  return next;
}

const find = (id: string) => useErrandStore.getState().errands.find((e) => e.id === id);

/** Why an errand from tab F to tab T cannot go; none when it can (the dialog shows the same). */
export function errandRefusal(deps: RelayDeps, fromTab: string, toTab: string | null): string | null {
  const tabs = deps.tabs();
  const f = tabPane(tabs, fromTab);
  const t = tabPane(tabs, toTab);
  if (!f || !t || f.id === t.id) return 'errand.err.pick';
  if (talkOfPane(f.id)) return 'errand.err.fromTalk';
  if (t.status !== 'connected') return 'errand.err.connect';
  if (!paneAgent(t) || !agentLive(t, deps.now())) return 'errand.err.agent';
  if (talkOfPane(t.id)) return 'errand.err.talk';
  if (doesErrand(useErrandStore.getState().errands, t.id)) return 'errand.err.busy';
  return null;
}

/** The text typed into the doing agent. */
export function errandTaskText(deps: RelayDeps, errand: Errand): string {
  return [
    deps.t('errand.agent.task', { key: errandKey(errand.id), from: errand.fromName }),
    '',
    errand.task,
  ].join('\n');
}

/** The text typed into the asking agent once the answer is in. */
export function errandResultText(deps: RelayDeps, errand: Errand): string {
  const lines = [
    deps.t('errand.agent.result', { to: errand.toName }),
    deps.t('errand.agent.asked', { task: cutText(collapse(errand.task), 200) }),
  ];
  if (errand.fromScreen) lines.push(deps.t('errand.agent.screen'));
  lines.push(deps.t('errand.agent.answer', { to: errand.toName }));
  lines.push(clipForAgent(errand.result ?? '', deps.t('talk.agent.clipped')));
  return lines.join('\n');
}

const titleOfTab = (deps: RelayDeps, tabs: readonly Tab[], tabId: string) => {
  const tab = tabs.find((t) => t.id === tabId);
  return tab ? deps.titleOf(tab) : '';
};

/** Sends an errand; answers the refusal's locale key, or null once it is on its way. */
export function sendErrand(fromTab: string, toTab: string, task: string): string | null {
  const { deps } = relayContext();
  const text = task.trim();
  if (!text) return 'errand.err.empty';
  const refusal = errandRefusal(deps, fromTab, toTab);
  if (refusal) return refusal;
  const tabs = deps.tabs();
  const f = tabPane(tabs, fromTab) as Pane;
  const t = tabPane(tabs, toTab) as Pane;
  const now = deps.now();
  const errand: Errand = {
    id: relayId('errand-', now, 5),
    from: f.id,
    to: t.id,
    fromName: titleOfTab(deps, tabs, fromTab),
    toName: titleOfTab(deps, tabs, toTab),
    task: text,
    status: 'queued',
    at: now,
  };
  useErrandStore.setState((s) => ({ errands: [...s.errands, errand].slice(-ERRANDS_KEPT), draft: null }));
  deps.count('errand_send');
  void runErrand(errand.id);
  return null;
}

export const openErrandDraft = (from: string, to: string | null = null) =>
  useErrandStore.setState({ draft: { from, to } });
export const closeErrandDraft = () => useErrandStore.setState({ draft: null });

/** Opens the list; whatever has ended counts as seen from now on. */
export function openErrandList(): void {
  useErrandStore.setState((s) => ({
    listOpen: true,
    errands: s.errands.map((e) => (isActiveErrand(e) || e.seen ? e : { ...e, seen: true })),
  }));
}
export const closeErrandList = () => useErrandStore.setState({ listOpen: false });

export function cancelErrand(id: string): void {
  const e = find(id);
  if (!e || !isActiveErrand(e)) return;
  patch(id, {
    status: 'failed',
    reason: 'errand.reason.byYou',
    doneAt: relayContext().deps.now(),
    seen: true,
  });
  forgetTrackers(id);
}

export function forgetErrand(id: string): void {
  useErrandStore.setState((s) => ({ errands: s.errands.filter((e) => e.id !== id) }));
  forgetTrackers(id);
}

export const clearFinishedErrands = () =>
  useErrandStore.setState((s) => ({ errands: s.errands.filter(isActiveErrand) }));

/** The tabs doing an errand and the tabs with an answer not yet seen. */
export function errandMarks(tabs: readonly Tab[], errands = useErrandStore.getState().errands) {
  const doing = new Set<string>();
  const answered = new Set<string>();
  for (const tab of tabs) {
    const ids = panesOf(tab.layout).map((p) => p.id);
    if (ids.some((id) => doesErrand(errands, id))) doing.add(tab.id);
    if (errands.some((e) => ids.includes(e.from) && e.status === 'done' && !e.delivered && !e.seen))
      answered.add(tab.id);
  }
  return { doing, answered };
}

// The engine's memory per errand: the last answer text seen and the stuck tracker.
const lastText = new Map<string, string>();
const stuck = new Map<string, StuckTracker>();
const inFlight = new Set<string>();

function forgetTrackers(id: string) {
  lastText.delete(id);
  stuck.delete(id);
}

function fail(deps: RelayDeps, errand: Errand, reason: string) {
  patch(errand.id, { status: 'failed', reason, doneAt: deps.now() });
  forgetTrackers(errand.id);
  const text = deps.t(reason, { name: nameSeenNow(errand.toName) });
  deps.toast(`📨 ${text}`, 7000, 'warn');
  deps.notify(
    deps.t('errand.title'),
    `${errand.fromName} → ${errand.toName}: ${text}`,
    `errand:${errand.id}`,
  );
}

function dispatch(deps: RelayDeps, errand: Errand) {
  const place = paneWhere(deps, errand.to);
  const pane = place?.pane;
  if (!pane || !pane.sessionId || !isConnected(pane)) return fail(deps, errand, 'errand.reason.gone');
  if (!agentLive(pane, deps.now())) return fail(deps, errand, 'errand.reason.noAgent');
  if (!readyForInput(deps, pane)) return;
  patch(errand.id, { status: 'running', sentAt: deps.now() });
  deps.typeMessage(pane.sessionId, errandTaskText(deps, errand)).catch(() => {
    // A lost keystroke shows as no answer: the stuck tracker ends the errand.
  });
  deps.toast(`📨 ${deps.t('errand.sent', { name: nameSeenNow(errand.toName) })}`, 4000, 'info');
}

function deliver(deps: RelayDeps, errand: Errand) {
  const pane = paneWhere(deps, errand.from)?.pane;
  if (!pane || !pane.sessionId || !isConnected(pane) || !agentLive(pane, deps.now())) {
    patch(errand.id, { status: 'done', delivered: false });
    deps.toast(`📨 ${deps.t('errand.doneKept', { name: nameSeenNow(errand.toName) })}`, 6000, 'info');
    deps.notify(
      deps.t('errand.title'),
      `${errand.toName}: ${cutText(collapse(errand.result ?? ''), 120)}`,
      `errand:${errand.id}`,
    );
    return;
  }
  const errands = useErrandStore.getState().errands;
  if (!readyForInput(deps, pane) || doesErrand(errands, pane.id) || talkOfPane(pane.id)) return;
  patch(errand.id, { status: 'done', delivered: true, seen: true });
  deps.typeMessage(pane.sessionId, errandResultText(deps, errand)).catch(() => {
    // Typed once: the answer stays in the list for the person to copy.
  });
  deps.toast(
    `📨 ${deps.t('errand.delivered', { to: nameSeenNow(errand.toName), from: nameSeenNow(errand.fromName) })}`,
    5000,
    'success',
  );
}

function finish(deps: RelayDeps, errand: Errand, result: string, fromScreen: boolean) {
  forgetTrackers(errand.id);
  const done = patch(errand.id, { status: 'returning', result, fromScreen, doneAt: deps.now() });
  if (done) deliver(deps, done);
}

async function watchRunning(errand: Errand) {
  const { deps, replyOf } = relayContext();
  const pane = paneWhere(deps, errand.to)?.pane;
  if (!isConnected(pane)) return fail(deps, errand, 'errand.reason.gone');
  const state = pane.agentState;
  if (state === 'waiting' || state === 'stalled') {
    // A person must answer there first; that time does not count as silence.
    stuck.delete(errand.id);
    return;
  }
  if (deps.now() - (errand.sentAt ?? 0) < SETTLE_MS || state === 'working') {
    forgetTrackers(errand.id);
    return;
  }
  const key = errandKey(errand.id);
  const reply = await replyOf(pane, key);
  // A cancel during the read wins.
  if (find(errand.id)?.status !== 'running') return;
  const tracked = stuckTracker(stuck.get(errand.id), 1, deps.now(), !!reply.text);
  if (tracked.next) stuck.set(errand.id, tracked.next);
  else stuck.delete(errand.id);
  if (tracked.stuck) {
    const screen = deps.screenLines(pane.id, SCREEN_LINES);
    const answer = screen ? screenAnswer(screen, key, errandTaskText(deps, errand)) : null;
    if (answer) return finish(deps, errand, answer, true);
    const cause = reply.hasId ? 'noReply' : (paneReadability(paneFacts(deps, pane)) ?? 'noId');
    return fail(deps, errand, `talk.reason.${cause}`);
  }
  if (!reply.text) return;
  if (lastText.get(errand.id) !== reply.text) {
    // An answer still being written reads differently on the next pass.
    lastText.set(errand.id, reply.text);
    return;
  }
  finish(deps, errand, cleanRelay(reply.text), false);
}

/** One step of one errand, by its status. */
async function runErrand(id: string): Promise<void> {
  if (inFlight.has(id)) return;
  inFlight.add(id);
  try {
    const errand = find(id);
    if (!errand) return;
    const { deps } = relayContext();
    if (errand.status === 'queued') dispatch(deps, errand);
    else if (errand.status === 'returning') deliver(deps, errand);
    else if (errand.status === 'running') await watchRunning(errand);
  } finally {
    inFlight.delete(id);
  }
}

/** One pass over the active errands; resolves when every step it started is over. */
export async function errandPass(): Promise<void> {
  const active = useErrandStore.getState().errands.filter(isActiveErrand);
  await Promise.all(active.map((e) => runErrand(e.id).catch(() => {})));
}

let engine: ReturnType<typeof setInterval> | null = null;

/** Starts the 1.5 s engine once; answers its stopper. */
export function startErrandEngine(): () => void {
  if (!engine) engine = setInterval(() => void errandPass(), ENGINE_MS);
  return () => {
    if (engine) clearInterval(engine);
    engine = null;
  };
}

export function resetErrandsForTests(errands: Errand[] = []): void {
  useErrandStore.setState({ errands, draft: null, listOpen: false });
  lastText.clear();
  stuck.clear();
  inFlight.clear();
}
