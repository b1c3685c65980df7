// Agent talks: the agents of two tabs converse as equals. The window types
// an opening into the first side and, each time a side's turn ends, reads
// its reply from its conversation and types it into the other side, until
// they agree, a side repeats itself, the message limit is reached, or the
// person stops it.

import { createStore } from '../../store/create_store';
import { publishTalkPairs, useTabTalks } from '../tabs/tab_talks';
import { readJsonList, writeJson } from '../../ipc/local_storage';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { inErrand, useErrandStore } from './errand_state';
import {
  agentLive,
  cleanRelay,
  clipForAgent,
  collapse,
  ENGINE_MS,
  isConnected,
  paneAgent,
  paneFacts,
  paneReadability,
  paneWhere,
  relayContext,
  relayId,
  SETTLE_MS,
  stuckTracker,
  tabPane,
  type RelayDeps,
  type StuckTracker,
} from './relay';
import { paneLiveFolder } from '../tabs/coord_names';

export const TALKS_KEY = 'corvella.talks.v1';
export const TALKS_KEPT = 8;
export const TALK_STYLES = ['free', 'review', 'debate', 'verify', 'brainstorm'] as const;
export const TALK_LIMITS = [4, 6, 8, 12, 16, 20, 30, 40] as const;
const AGREED = /\[(done|합의|完成|完了)\]/i;
const AGREED_TAIL = 400;

export type Side = 'a' | 'b';
export type TalkStatus = 'running' | 'paused' | 'done';

export interface TalkEntry {
  from: Side | 'human';
  to?: Side;
  text: string;
  at: number;
}

export interface Talk {
  id: string;
  a: string;
  b: string;
  aName: string;
  bName: string;
  topic: string;
  style: string;
  talkOnly: boolean;
  maxMsgs: number;
  status: TalkStatus;
  waitingOn: Side;
  seq: number;
  sentAt: number;
  log: TalkEntry[];
  notes: Partial<Record<Side, string>>;
  reason?: string;
  blocked?: boolean;
  pending?: { to: Side; body: string | null };
}

export interface TalkPreset {
  topic: string;
  style: string;
  talkOnly: boolean;
  maxMsgs: number;
}

interface TalkState {
  talks: Talk[];
  openId: string | null;
  panelMin: boolean;
  draft: { a: string; b: string; preset: TalkPreset | null } | null;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const isSide = (v: unknown): v is Side => v === 'a' || v === 'b';
const other = (side: Side): Side => (side === 'a' ? 'b' : 'a');

/** A talk's limit: rounded, 2 to 40. */
const clampMax = (v: unknown) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(40, Math.max(2, Math.round(v))) : 12;

function readTalk(entry: unknown): Talk | null {
  if (typeof entry !== 'object' || entry === null) return null;
  const e = entry as Record<string, unknown>;
  if (!str(e.id) || !str(e.a) || !str(e.b)) return null;
  const status: TalkStatus = e.status === 'paused' || e.status === 'done' ? e.status : 'running';
  const log = (Array.isArray(e.log) ? e.log : [])
    .filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null)
    .filter((x) => isSide(x.from) || x.from === 'human')
    .map((x) => ({
      from: x.from as Side | 'human',
      ...(isSide(x.to) ? { to: x.to } : {}),
      text: str(x.text),
      at: typeof x.at === 'number' ? x.at : 0,
    }));
  const notes = typeof e.notes === 'object' && e.notes !== null ? (e.notes as Record<string, unknown>) : {};
  const pending = e.pending as Record<string, unknown> | undefined;
  return {
    id: str(e.id),
    a: str(e.a),
    b: str(e.b),
    aName: str(e.aName),
    bName: str(e.bName),
    topic: str(e.topic),
    style: (TALK_STYLES as readonly string[]).includes(str(e.style)) ? str(e.style) : 'free',
    talkOnly: e.talkOnly === true,
    maxMsgs: clampMax(e.maxMsgs),
    status,
    waitingOn: isSide(e.waitingOn) ? e.waitingOn : 'a',
    seq: typeof e.seq === 'number' && e.seq >= 1 ? Math.floor(e.seq) : 1,
    sentAt: typeof e.sentAt === 'number' ? e.sentAt : 0,
    log,
    notes: {
      ...(str(notes.a) ? { a: str(notes.a) } : {}),
      ...(str(notes.b) ? { b: str(notes.b) } : {}),
    },
    ...(typeof e.reason === 'string' ? { reason: e.reason } : {}),
    blocked: e.blocked === true,
    ...(pending && isSide(pending.to)
      ? { pending: { to: pending.to, body: typeof pending.body === 'string' ? pending.body : null } }
      : {}),
  };
}

/** The stored talks as the window starts with them: a running talk was cut off and waits to be resumed. */
export function loadTalks(stored: readonly unknown[]): Pick<TalkState, 'talks' | 'openId'> {
  const talks = stored
    .map(readTalk)
    .filter((t): t is Talk => t !== null)
    .slice(-TALKS_KEPT)
    .map((t) => (t.status === 'running' ? { ...t, status: 'paused' as const, reason: 'restart' } : t));
  const open = [...talks].reverse().find((t) => t.status !== 'done');
  return { talks, openId: open?.id ?? null };
}

export const useTalkStore = createStore<TalkState>(() => ({
  ...loadTalks(readJsonList(TALKS_KEY)),
  panelMin: false,
  draft: null,
}));

useTalkStore.subscribe((s, prev) => {
  if (s.talks !== prev.talks) writeJson(TALKS_KEY, s.talks.slice(-TALKS_KEPT));
});

// The tab bar draws the tabs of a talk not yet done side by side, and its
// pair button opens that talk's panel.
const publishPairs = (talks: readonly Talk[]) =>
  publishTalkPairs(talks.filter((t) => t.status !== 'done').map((t) => [t.a, t.b] as const));
publishPairs(useTalkStore.getState().talks);
useTalkStore.subscribe((s, prev) => {
  if (s.talks !== prev.talks) publishPairs(s.talks);
});
useTabTalks.setState({
  open: ([a, b]) => {
    const talk = useTalkStore.getState().talks.find((t) => t.status !== 'done' && t.a === a && t.b === b);
    if (talk) useTalkStore.setState({ openId: talk.id, panelMin: false });
  },
});

const find = (id: string) => useTalkStore.getState().talks.find((t) => t.id === id);

function patch(id: string, change: Partial<Talk> | ((t: Talk) => Partial<Talk>)): Talk | undefined {
  let next: Talk | undefined;
  useTalkStore.setState((s) => ({
    talks: s.talks.map((t) =>
      t.id === id ? (next = { ...t, ...(typeof change === 'function' ? change(t) : change) }) : t,
    ),
  }));
  return next;
}

/** The talk not done in which the pane takes part. */
export const talkOfPane = (paneId: string, talks = useTalkStore.getState().talks) =>
  talks.find((t) => t.status !== 'done' && (t.a === paneId || t.b === paneId)) ?? null;

/** Tabs holding a pane of a talk that is not done. */
export function talkingTabIds(tabs: readonly Tab[], talks = useTalkStore.getState().talks): Set<string> {
  const out = new Set<string>();
  for (const tab of tabs) if (panesOf(tab.layout).some((p) => talkOfPane(p.id, talks))) out.add(tab.id);
  return out;
}

/** The tag the answer to message n is found by. */
export const talkTag = (talk: Pick<Talk, 'id'>, n: number) => `#kx${talk.id.slice(-4)}-${n}`;
/** The tag typed at the head of message n. */
export const headerTag = (talk: Pick<Talk, 'id' | 'maxMsgs'>, n: number) =>
  `${n}/${talk.maxMsgs} ${talkTag(talk, n)}`;

/** Why two tabs cannot talk; none when they can. */
export function cannotTalk(deps: RelayDeps, tabA: string, tabB: string): string | null {
  const tabs = deps.tabs();
  const a = tabPane(tabs, tabA);
  const b = tabPane(tabs, tabB);
  if (!a || !b || a.id === b.id) return 'talk.err.pick';
  if (a.status !== 'connected' || b.status !== 'connected') return 'talk.err.connect';
  const now = deps.now();
  if ([a, b].some((p) => !paneAgent(p) || !agentLive(p, now))) return 'talk.err.agent';
  if (talkOfPane(a.id) || talkOfPane(b.id)) return 'talk.err.busy';
  const errands = useErrandStore.getState().errands;
  if (inErrand(errands, a.id) || inErrand(errands, b.id)) return 'talk.err.errand';
  return null;
}

/** Readability warnings for the two tabs' panes. */
export function talkChecks(deps: RelayDeps, tabA: string, tabB: string): { tabId: string; cause: string }[] {
  const out: { tabId: string; cause: string }[] = [];
  for (const tabId of [tabA, tabB]) {
    const pane = tabPane(deps.tabs(), tabId);
    const cause = pane ? paneReadability(paneFacts(deps, pane)) : null;
    if (cause) out.push({ tabId, cause });
  }
  return out;
}

const folderOf = paneLiveFolder;
const foldFolder = (f: string) => f.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

/** Both tabs' panes work in the same folder, so both editing files could clash. */
export function sameFolder(deps: Pick<RelayDeps, 'tabs'>, tabA: string, tabB: string): boolean {
  const a = tabPane(deps.tabs(), tabA);
  const b = tabPane(deps.tabs(), tabB);
  if (!a || !b || !folderOf(a) || !folderOf(b) || a.kind !== b.kind) return false;
  if (a.kind === 'ssh' && a.serverId !== b.serverId) return false;
  return foldFolder(folderOf(a)) === foldFolder(folderOf(b));
}

/** The offered limit nearest to a saved one; on a tie 12 when it is among the nearest, else the smaller. */
export function talkLimit(maxMsgs: number): number {
  const value = Number.isFinite(maxMsgs) ? maxMsgs : 12;
  let best: number = TALK_LIMITS[0];
  for (const limit of TALK_LIMITS) {
    const d = Math.abs(limit - value);
    const bestD = Math.abs(best - value);
    if (d < bestD || (d === bestD && limit === 12)) best = limit;
  }
  return best;
}

/** A preset from a saved project: a known style and an offered limit. */
export function normalisePreset(p: Partial<TalkPreset>): TalkPreset {
  return {
    topic: str(p.topic),
    style: (TALK_STYLES as readonly string[]).includes(str(p.style)) ? str(p.style) : 'free',
    talkOnly: p.talkOnly === true,
    maxMsgs: talkLimit(typeof p.maxMsgs === 'number' ? p.maxMsgs : 12),
  };
}

export const openTalkDraft = (a: string, b: string, preset?: Partial<TalkPreset> | null) =>
  useTalkStore.setState({ draft: { a, b, preset: preset ? normalisePreset(preset) : null } });
export const closeTalkDraft = () => useTalkStore.setState({ draft: null });

const sideName = (deps: RelayDeps, talk: Talk, side: Side) => {
  const place = paneWhere(deps, side === 'a' ? talk.a : talk.b);
  return place?.title || (side === 'a' ? talk.aName : talk.bName);
};

function briefing(deps: RelayDeps, talk: Talk, side: Side): string {
  const lines = [deps.t('talk.agent.topic', { topic: talk.topic })];
  if (talk.style !== 'free') lines.push(deps.t(`talk.agent.style.${talk.style}.${side}`));
  if (talk.talkOnly) lines.push(deps.t('talk.agent.talkOnly'));
  lines.push(deps.t('talk.agent.rules', { max: talk.maxMsgs }));
  return lines.join('\n');
}

/** The message typed into `side`: the opening when `body` is null, else the other side's reply. */
export function composeMessage(deps: RelayDeps, talk: Talk, side: Side, body: string | null): string {
  const tag = headerTag(talk, talk.seq);
  const peer = sideName(deps, talk, other(side));
  const clipped = deps.t('talk.agent.clipped');
  const parts: string[] = [];
  if (body === null)
    parts.push(
      deps.t('talk.agent.open', { tag, peer }),
      briefing(deps, talk, side),
      deps.t('talk.agent.youStart'),
    );
  else if (!talk.log.some((e) => e.from === side))
    parts.push(
      deps.t('talk.agent.joined', { tag, peer }),
      briefing(deps, talk, side),
      deps.t('talk.agent.from', { peer }),
      clipForAgent(body, clipped),
    );
  else parts.push(`[⇄ ${tag}] ${deps.t('talk.agent.from', { peer })}`, clipForAgent(body, clipped));
  const note = talk.notes[side];
  if (note) parts.push(deps.t('talk.agent.note', { note }));
  if (talk.seq >= talk.maxMsgs) parts.push(deps.t('talk.agent.last'));
  return parts.join('\n\n');
}

const lastText = new Map<string, string>();
const stuck = new Map<string, StuckTracker>();
const inFlight = new Set<string>();

function dropTrackers(id: string) {
  lastText.delete(id);
  stuck.delete(id);
}

const reasonText = (deps: RelayDeps, reason: string, name: string) =>
  deps.t(`talk.reason.${reason}`, { name });

function notifyTalk(deps: RelayDeps, talk: Talk, text: string) {
  deps.notify(deps.t('talk.title'), `${talk.aName} ⇄ ${talk.bName}: ${text}`, `talk:${talk.id}`);
}

function pause(id: string, reason: string, extra: Partial<Talk> = {}) {
  dropTrackers(id);
  return patch(id, { status: 'paused', reason, ...extra });
}

/** Types the message for `side` (the opening when `body` is null), or pauses when that side cannot take it. */
function sendToSide(deps: RelayDeps, talk: Talk, side: Side, body: string | null): void {
  const pane = paneWhere(deps, side === 'a' ? talk.a : talk.b)?.pane;
  const pending = { to: side, body };
  if (!pane || !pane.sessionId || !isConnected(pane)) {
    pause(talk.id, 'gone', { waitingOn: side, pending });
    return;
  }
  if (!agentLive(pane, deps.now())) {
    pause(talk.id, 'noAgent', { waitingOn: side, pending });
    deps.toast(`⇄ ${deps.t('talk.reason.noAgent')}`, 6000, 'warn');
    return;
  }
  if (!deps.readyForTyping(pane.id)) {
    // The screen does not show the agent's input (an SSH agent may have quit
    // to the shell): the message waits on the talk and the engine tries again.
    patch(talk.id, { waitingOn: side, pending });
    return;
  }
  const text = composeMessage(deps, talk, side, body);
  const notes = { ...talk.notes };
  delete notes[side];
  patch(talk.id, (t) => {
    const next: Partial<Talk> = { notes, waitingOn: side, sentAt: deps.now(), blocked: false };
    if (t.pending) next.pending = undefined;
    return next;
  });
  deps.typeMessage(pane.sessionId, text).catch(() => {
    // A lost message shows as no reply: the talk pauses after 45 s and says why.
  });
}

/** Starts a talk; answers the refusal's locale key, or null once the opening is on its way. */
export function startTalk(request: {
  aTab: string;
  bTab: string;
  topic: string;
  style: string;
  talkOnly: boolean;
  maxMsgs: number;
}): string | null {
  const { deps } = relayContext();
  const refusal = cannotTalk(deps, request.aTab, request.bTab);
  if (refusal) return refusal;
  const tabs = deps.tabs();
  const a = tabPane(tabs, request.aTab) as Pane;
  const b = tabPane(tabs, request.bTab) as Pane;
  const titleOf = (tabId: string) => {
    const tab = tabs.find((t) => t.id === tabId);
    return tab ? deps.titleOf(tab) : '';
  };
  deps.count('talk_start');
  const now = deps.now();
  const talk: Talk = {
    id: relayId('talk-', now, 4),
    a: a.id,
    b: b.id,
    aName: titleOf(request.aTab),
    bName: titleOf(request.bTab),
    topic: request.topic.trim(),
    style: (TALK_STYLES as readonly string[]).includes(request.style) ? request.style : 'free',
    talkOnly: request.talkOnly,
    maxMsgs: clampMax(request.maxMsgs),
    status: 'running',
    waitingOn: 'a',
    seq: 1,
    sentAt: now,
    log: [],
    notes: {},
  };
  useTalkStore.setState((s) => ({
    talks: [...s.talks, talk].slice(-TALKS_KEPT),
    openId: talk.id,
    panelMin: false,
    draft: null,
  }));
  sendToSide(deps, talk, 'a', null);
  return null;
}

function end(deps: RelayDeps, id: string, reason: string) {
  dropTrackers(id);
  const talk = patch(id, { status: 'done', reason, blocked: false });
  if (!talk) return;
  const text = reasonText(deps, reason, '');
  deps.toast(`⇄ ${text}`, 5000, reason === 'agreed' ? 'success' : 'info');
  notifyTalk(deps, talk, text);
}

export function pauseTalk(id: string): void {
  const talk = find(id);
  if (talk && talk.status !== 'done') pause(id, 'byYou');
}

export function resumeTalk(id: string): void {
  const talk = find(id);
  if (!talk || talk.status === 'done') return;
  stuck.delete(id);
  const resumed = patch(id, { status: 'running', reason: undefined });
  if (resumed?.pending) sendToSide(relayContext().deps, resumed, resumed.pending.to, resumed.pending.body);
}

export function stopTalk(id: string): void {
  const talk = find(id);
  if (talk && talk.status !== 'done') end(relayContext().deps, id, 'byYou');
}

export function noteTalk(id: string, side: Side, text: string): void {
  const { deps } = relayContext();
  const note = text.trim();
  const talk = find(id);
  if (!note || !talk || talk.status === 'done') return;
  const entry: TalkEntry = { from: 'human', to: side, text: note, at: deps.now() };
  const withNote = (t: Talk) => ({ log: [...t.log, entry], notes: { ...t.notes, [side]: note } });
  if (talk.status === 'running') {
    patch(id, withNote);
    return;
  }
  const pane = paneWhere(deps, side === 'a' ? talk.a : talk.b)?.pane;
  if (
    !pane ||
    !pane.sessionId ||
    !isConnected(pane) ||
    !agentLive(pane, deps.now()) ||
    !deps.readyForTyping(pane.id)
  ) {
    patch(id, (t) => ({ ...withNote(t), reason: 'noAgent' }));
    return;
  }
  stuck.delete(id);
  const notes = { ...talk.notes };
  delete notes[side];
  patch(id, (t) => ({
    log: [...t.log, entry],
    notes,
    status: 'running',
    reason: undefined,
    pending: undefined,
    waitingOn: side,
    sentAt: deps.now(),
  }));
  const message = `[⇄ ${headerTag(talk, talk.seq)}] ${deps.t('talk.agent.note', { note })}`;
  deps.typeMessage(pane.sessionId, message).catch(() => {});
}

export function forgetTalk(id: string): void {
  dropTrackers(id);
  useTalkStore.setState((s) => ({
    talks: s.talks.filter((t) => t.id !== id),
    openId: s.openId === id ? null : s.openId,
  }));
}

/** The talk as Markdown, for the clipboard. */
export function talkMarkdown(talk: Talk, t: RelayDeps['t']): string {
  const name = (side: Side) => (side === 'a' ? talk.aName : talk.bName);
  const out = [`# ${talk.aName} ⇄ ${talk.bName}`, '', `**${t('talk.topic')}:** ${talk.topic}`, ''];
  for (const e of talk.log) {
    const speaker = e.from === 'human' ? `${t('talk.you')} → ${name(e.to ?? 'a')}` : name(e.from);
    out.push(`### ${speaker}`, '', e.text, '');
  }
  return out.join('\n');
}

const stillAt = (id: string, seq: number) => {
  const t = find(id);
  return t && t.status === 'running' && t.seq === seq ? t : null;
};

async function watchTalk(id: string): Promise<void> {
  const { deps, replyOf } = relayContext();
  const talk = find(id);
  if (!talk || talk.status !== 'running') return;
  if (talk.pending) {
    sendToSide(deps, talk, talk.pending.to, talk.pending.body);
    return;
  }
  const side = talk.waitingOn;
  const place = paneWhere(deps, side === 'a' ? talk.a : talk.b);
  const pane = place?.pane;
  const name = place?.title || (side === 'a' ? talk.aName : talk.bName);
  if (!isConnected(pane)) {
    pause(id, 'gone');
    return;
  }
  const state = pane.agentState;
  if (state === 'waiting' || state === 'stalled') {
    // The side asks the person something; the wait does not count as silence.
    stuck.delete(id);
    if (!talk.blocked) {
      patch(id, { blocked: true });
      deps.toast(`⇄ ${deps.t('talk.blocked', { name })}`, 6000, 'warn');
    }
    return;
  }
  if (talk.blocked) patch(id, { blocked: false });
  if (deps.now() - talk.sentAt < SETTLE_MS || state === 'working') {
    dropTrackers(id);
    return;
  }
  const seq = talk.seq;
  const reply = await replyOf(pane, talkTag(talk, seq));
  if (!stillAt(id, seq)) return;
  const tracked = stuckTracker(stuck.get(id), seq, deps.now(), !!reply.text);
  if (tracked.next) stuck.set(id, tracked.next);
  else stuck.delete(id);
  if (tracked.stuck) {
    const cause = reply.hasId ? 'noReply' : (paneReadability(paneFacts(deps, pane)) ?? 'noId');
    const paused = pause(id, cause);
    if (!paused) return;
    const text = reasonText(deps, cause, name);
    deps.toast(`⇄ ${text}`, 8000, 'warn');
    notifyTalk(deps, paused, text);
    return;
  }
  if (!reply.text) return;
  if (lastText.get(id) !== reply.text) {
    lastText.set(id, reply.text);
    return;
  }
  const now = stillAt(id, seq);
  if (!now) return;
  dropTrackers(id);
  const text = cleanRelay(reply.text);
  const previous = [...now.log].reverse().find((e) => e.from === side);
  const logged = patch(id, (t) => ({ log: [...t.log, { from: side, text, at: deps.now() }] })) as Talk;
  if (AGREED.test(text.slice(-AGREED_TAIL))) return end(deps, id, 'agreed');
  if (previous && collapse(previous.text.toLowerCase()) === collapse(text.toLowerCase()))
    return end(deps, id, 'repeat');
  if (seq >= logged.maxMsgs) return end(deps, id, 'max');
  const next = patch(id, { seq: seq + 1 }) as Talk;
  sendToSide(deps, next, other(side), text);
}

/** One pass over the running talks; resolves when every step it started is over. */
export async function talkPass(): Promise<void> {
  const running = useTalkStore.getState().talks.filter((t) => t.status === 'running');
  await Promise.all(
    running.map(async (t) => {
      if (inFlight.has(t.id)) return;
      inFlight.add(t.id);
      try {
        await watchTalk(t.id);
      } catch {
        // A failed step is tried again on the next pass.
      } finally {
        inFlight.delete(t.id);
      }
    }),
  );
}

let engine: ReturnType<typeof setInterval> | null = null;

/** Starts the 1.5 s engine once; answers its stopper. */
export function startTalkEngine(): () => void {
  if (!engine) engine = setInterval(() => void talkPass(), ENGINE_MS);
  return () => {
    if (engine) clearInterval(engine);
    engine = null;
  };
}

export function resetTalksForTests(talks: Talk[] = []): void {
  useTalkStore.setState({ talks, openId: null, panelMin: false, draft: null });
  lastText.clear();
  stuck.clear();
  inFlight.clear();
}

const SAVED_TALK_WAIT_MS = 5 * 60_000;

/**
 * A saved project that carries a talk offers it again once it is open: the
 * start dialog opens with its settings as soon as both tabs run a live
 * agent, or not at all after five minutes. `tabAt` gives the tab opened
 * for a saved tab's index. Answers a stopper.
 */
export function offerSavedTalk(saved: unknown, tabAt: (index: number) => string | undefined): () => void {
  if (typeof saved !== 'object' || saved === null) return () => {};
  const s = saved as Record<string, unknown>;
  const a = typeof s.a === 'number' ? tabAt(s.a) : undefined;
  const b = typeof s.b === 'number' ? tabAt(s.b) : undefined;
  if (!a || !b || a === b) return () => {};
  const { deps } = relayContext();
  const until = deps.now() + SAVED_TALK_WAIT_MS;
  const timer = setInterval(() => {
    const live = [a, b].map((tabId) => tabPane(deps.tabs(), tabId));
    if (live.every((p) => isConnected(p) && agentLive(p, deps.now()))) {
      clearInterval(timer);
      if (!useTalkStore.getState().draft) openTalkDraft(a, b, s as Partial<TalkPreset>);
    } else if (deps.now() >= until) clearInterval(timer);
  }, ENGINE_MS);
  return () => clearInterval(timer);
}
