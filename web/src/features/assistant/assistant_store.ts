// The assistant's chats in the main window: it starts a chat's agent
// program on the first message, sends the person's messages, turns the
// backend's chat events into messages, keeps each chat's run state and the
// cards that wait for the person, and keeps chats and messages in local
// storage. The panel and the assistant window only show it and call it.

import { create } from 'zustand';
import { backendApi } from '../../ipc/backend_api';
import { subscribe } from '../../ipc/events';
import { readJson, removeKey, storedKeys, tryWriteText, writeJson } from '../../ipc/local_storage';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { registerQuitFlusher, unregisterQuitFlusher } from '../../store/quit_flushers';
import { countFeature } from '../stats/count_feature';
import { drawStep, redrawStep, stillAsDrawn } from './plan_binding';
import {
  CHATS_KEY,
  MAX_CHATS,
  MAX_MESSAGES,
  MSGS_PREFIX,
  attachRefs,
  chatTitle,
  newId,
  readableChats,
  refLabel,
  repairMessages,
  sameRef,
  toolsMissingReason,
  type AskAnswer,
  type AssistantAsk,
  type AssistantChat,
  type AssistantConfirm,
  type AssistantHandoff,
  type AssistantMessage,
  type AssistantPlan,
  type AssistantRef,
  type AssistantStatus,
  type PlanStep,
  type PlanStepState,
  type RunState,
} from './assistant_model';

export const WRITE_DELAY_MS = 400;
/**
 * A chat whose answer still streams is written this seldom: each write
 * serialises the whole conversation, megabytes for a long answer, and held
 * the page every few hundred milliseconds. The answer's end, a hidden page
 * and the quit flush still write at once, so only these seconds are at risk.
 */
export const STREAM_WRITE_MS = 5000;
/** Pieces of an answer that arrive within one frame's time are applied as one change. */
export const DELTA_FRAME_MS = 16;
const QUIT_FLUSHER = 'assistant-chats';

export type PlanAnswer = 'approve' | 'edit' | 'cancel';

export interface AssistantState {
  status: AssistantStatus | null;
  panelOpen: boolean;
  activeChatId: string | null;
  chats: AssistantChat[];
  messages: Record<string, AssistantMessage[]>;
  run: Record<string, RunState>;
  asks: AssistantAsk[];
  confirms: AssistantConfirm[];
  draftRefs: AssistantRef[];
}

export const useAssistant = create<AssistantState>(() => ({
  status: null,
  panelOpen: false,
  activeChatId: null,
  chats: readableChats(readJson(CHATS_KEY)),
  messages: {},
  run: {},
  asks: [],
  confirms: [],
  draftRefs: [],
}));

const get = () => useAssistant.getState();
const set = useAssistant.setState;

// The callers waiting on a card, each answered once.
const askWaiters = new Map<string, (answer: AskAnswer) => void>();
const confirmWaiters = new Map<string, (yes: boolean) => void>();
const planWaiters = new Map<string, (answer: PlanAnswer) => void>();

function settle<T>(waiters: Map<string, (v: T) => void>, reqId: string, value: T): void {
  const resolve = waiters.get(reqId);
  waiters.delete(reqId);
  resolve?.(value);
}

// ---- persistence ----

const dirtyChats = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;

// Pieces of streaming answers not applied yet, per chat, in arrival order.
const pendingDeltas = new Map<string, string[]>();
let deltaTimer: ReturnType<typeof setTimeout> | null = null;

/** Applies the pieces waiting for their frame now. */
export function flushDeltas(): void {
  if (deltaTimer) clearTimeout(deltaTimer);
  deltaTimer = null;
  const waiting = [...pendingDeltas];
  pendingDeltas.clear();
  for (const [chatId, pieces] of waiting) {
    if (!get().chats.some((c) => c.id === chatId)) continue;
    const text = pieces.join('');
    if (!changeLast(chatId, isStreaming, (m) => ({ ...m, text: m.text + text })))
      append(chatId, { role: 'assistant', text, streaming: true });
  }
}

function queueDelta(chatId: string, text: string): void {
  const pieces = pendingDeltas.get(chatId);
  if (pieces) pieces.push(text);
  else pendingDeltas.set(chatId, [text]);
  // The write timer starts with the piece, so a piece is stored when it would have been unbatched.
  schedule(chatId);
  if (!deltaTimer) deltaTimer = setTimeout(flushDeltas, DELTA_FRAME_MS);
}

/** Writes every change waiting for its timer now. */
export function flushAssistant(): void {
  flushDeltas();
  if (timer) clearTimeout(timer);
  timer = null;
  const { chats, messages } = get();
  writeJson(CHATS_KEY, chats.slice(0, MAX_CHATS));
  for (const id of dirtyChats) {
    const list = messages[id];
    if (list) storeMessages(id, list.slice(-MAX_MESSAGES), chats.slice(0, MAX_CHATS));
    else removeKey(MSGS_PREFIX + id);
  }
  dirtyChats.clear();
}

/**
 * Writes a chat's messages into a store that may be full (the web view keeps
 * a few megabytes for the page): the stored messages of chats no longer
 * listed, then of the chats used longest before this one, are let go of one
 * chat at a time until this chat's fit; a chat too large for the store alone
 * keeps the latest half, quarter, … of its messages that fits. A write that
 * failed left the key's older text, so a chat reopened as it was before its
 * long answer, or not at all. Chats used after this one are never let go of
 * for it, and what is let go of stays in this run's memory.
 */
function storeMessages(id: string, list: AssistantMessage[], chats: AssistantChat[]): void {
  const key = MSGS_PREFIX + id;
  const text = JSON.stringify(list);
  if (tryWriteText(key, text)) return;
  const listed = new Set(chats.map((c) => MSGS_PREFIX + c.id));
  const at = chats.findIndex((c) => c.id === id);
  const older = [
    ...storedKeys(MSGS_PREFIX).filter((k) => !listed.has(k)),
    ...(at < 0 ? [] : chats.slice(at + 1).reverse().map((c) => MSGS_PREFIX + c.id)),
  ];
  for (const k of older) {
    removeKey(k);
    if (tryWriteText(key, text)) return;
  }
  for (let n = Math.floor(list.length / 2); n > 0; n = Math.floor(n / 2))
    if (tryWriteText(key, JSON.stringify(list.slice(-n)))) return;
  removeKey(key);
}

function schedule(chatId?: string): void {
  if (chatId) dirtyChats.add(chatId);
  if (timer) return;
  const last = chatId ? get().messages[chatId]?.at(-1) : undefined;
  timer = setTimeout(flushAssistant, last && isStreaming(last) ? STREAM_WRITE_MS : WRITE_DELAY_MS);
}

function persistNow(chatId?: string): void {
  if (chatId) dirtyChats.add(chatId);
  flushAssistant();
}

function ensureMessages(chatId: string): AssistantMessage[] {
  const have = get().messages[chatId];
  if (have) return have;
  const loaded = repairMessages(readJson(MSGS_PREFIX + chatId));
  set((s) => ({ messages: { ...s.messages, [chatId]: loaded } }));
  return loaded;
}

function setMessages(chatId: string, list: AssistantMessage[]): void {
  set((s) => ({ messages: { ...s.messages, [chatId]: list } }));
  schedule(chatId);
}

function patchChat(chatId: string, patch: Partial<AssistantChat>): void {
  set((s) => ({ chats: s.chats.map((c) => (c.id === chatId ? { ...c, ...patch } : c)) }));
  schedule();
}

function append(chatId: string, message: Omit<AssistantMessage, 'id' | 'at'>): AssistantMessage {
  const list = ensureMessages(chatId);
  const full: AssistantMessage = { id: newId('m'), at: Date.now(), ...message };
  setMessages(chatId, [...list, full]);
  set((s) => {
    const chat = s.chats.find((c) => c.id === chatId);
    if (!chat) return {};
    return { chats: [{ ...chat, updatedAt: Date.now() }, ...s.chats.filter((c) => c.id !== chatId)] };
  });
  return full;
}

/** Changes the last message that matches. */
function changeLast(
  chatId: string,
  match: (m: AssistantMessage) => boolean,
  change: (m: AssistantMessage) => AssistantMessage,
): boolean {
  const list = ensureMessages(chatId);
  for (let i = list.length - 1; i >= 0; i--) {
    if (!match(list[i])) continue;
    const next = list.slice();
    next[i] = change(list[i]);
    setMessages(chatId, next);
    return true;
  }
  return false;
}

const isStreaming = (m: AssistantMessage) => m.role === 'assistant' && !!m.streaming;

function endStreaming(chatId: string): void {
  flushDeltas();
  changeLast(chatId, isStreaming, (m) => ({ ...m, streaming: false }));
}

function setRun(chatId: string, state: RunState): void {
  set((s) => ({ run: { ...s.run, [chatId]: state } }));
}

export function runState(chatId: string): RunState {
  return get().run[chatId] ?? 'off';
}

// ---- chats ----

export function newChat(): string {
  const now = Date.now();
  const chat: AssistantChat = { id: newId('chat'), title: '', createdAt: now, updatedAt: now };
  set((s) => ({
    chats: [chat, ...s.chats],
    messages: { ...s.messages, [chat.id]: [] },
    activeChatId: chat.id,
  }));
  schedule(chat.id);
  return chat.id;
}

export function openChat(id: string): void {
  ensureMessages(id);
  set({ activeChatId: id });
}

export function deleteChat(id: string): void {
  void stopChat(id);
  set((s) => {
    const messages = { ...s.messages };
    delete messages[id];
    const run = { ...s.run };
    delete run[id];
    return {
      chats: s.chats.filter((c) => c.id !== id),
      messages,
      run,
      activeChatId: s.activeChatId === id ? null : s.activeChatId,
    };
  });
  persistNow(id);
}

function cancelCards(chatId: string): void {
  const { asks, confirms, messages } = get();
  for (const a of asks.filter((a) => a.chatId === chatId)) answerAsk(a.reqId, null);
  for (const m of messages[chatId] ?? [])
    if (m.plan && m.plan.status === 'proposed') answerPlan(m.plan.reqId, 'cancel');
  for (const c of confirms.filter((c) => c.chatId === chatId)) void answerConfirm(c.reqId, false);
}

export async function stopChat(id: string): Promise<void> {
  cancelCards(id);
  if (runState(id) === 'off') return;
  setRun(id, 'off');
  endStreaming(id);
  await backendApi.assistantStop(id).catch(() => {});
}

export function openAssistant(open?: boolean): void {
  const next = open ?? !get().panelOpen;
  set({ panelOpen: next });
  if (next) return;
  for (const a of get().asks) answerAsk(a.reqId, null);
  for (const list of Object.values(get().messages))
    for (const m of list) if (m.plan && m.plan.status === 'proposed') answerPlan(m.plan.reqId, 'cancel');
}

// ---- status ----

export async function refreshStatus(): Promise<AssistantStatus> {
  let status: AssistantStatus;
  try {
    status = await backendApi.assistantStatus();
  } catch (err) {
    status = { installed: false, path: '', version: '', loggedIn: false, reason: errorText(err) };
  }
  set({ status });
  return status;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// ---- sending ----

async function startProcess(chatId: string): Promise<void> {
  const main = useStore.getState();
  const model = main.settings?.assistantModel;
  const chat = get().chats.find((c) => c.id === chatId);
  const { TOOL_DEFS } = await import('./tool_defs');
  await backendApi.assistantStart({
    chatId,
    resumeSessionId: chat?.sessionId ?? null,
    model: typeof model === 'string' && model !== '' ? model : null,
    locale: main.locale,
    tools: TOOL_DEFS,
  });
}

export async function sendMessage(text: string, refs?: AssistantRef[]): Promise<void> {
  const body = text.trim();
  const attached = refs ?? get().draftRefs;
  if (body === '' && attached.length === 0) return;
  let chatId = get().activeChatId;
  if (!chatId || !get().chats.some((c) => c.id === chatId)) chatId = newChat();
  if (!refs) set({ draftRefs: [] });
  ensureMessages(chatId);
  const chat = get().chats.find((c) => c.id === chatId);
  if (chat && chat.title === '')
    patchChat(chatId, { title: chatTitle(body !== '' ? body : attached.map(refLabel).join(' ')) });
  append(chatId, { role: 'user', text: body, ...(attached.length ? { refs: attached } : {}) });
  persistNow(chatId);
  countFeature('assistant_message');
  const line = attachRefs(attached, body);
  try {
    if (runState(chatId) === 'off') {
      setRun(chatId, 'starting');
      await startProcess(chatId);
    }
    setRun(chatId, 'busy');
    await backendApi.assistantSend(chatId, line);
  } catch (err) {
    setRun(chatId, 'off');
    append(chatId, { role: 'error', text: errorText(err) });
  }
}

// ---- events ----

export interface AssistantEvent {
  chatId: string;
  kind: string;
  [key: string]: unknown;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function applyEvent(e: AssistantEvent): void {
  const chatId = e.chatId;
  if (!get().chats.some((c) => c.id === chatId)) return;
  ensureMessages(chatId);
  // Whatever else happens comes after the pieces that arrived before it.
  if (e.kind !== 'delta') flushDeltas();
  switch (e.kind) {
    case 'session':
      patchChat(chatId, { sessionId: str(e.sessionId) });
      if (runState(chatId) === 'starting') setRun(chatId, 'busy');
      break;
    case 'delta':
      queueDelta(chatId, str(e.text));
      break;
    case 'text':
      if (!changeLast(chatId, isStreaming, (m) => ({ ...m, text: str(e.text), streaming: false })))
        append(chatId, { role: 'assistant', text: str(e.text) });
      break;
    case 'tool_use':
      endStreaming(chatId);
      append(chatId, {
        role: 'tool',
        text: '',
        tool: { id: str(e.id), name: str(e.name), input: e.input ?? {}, status: 'running' },
      });
      break;
    case 'tool_result':
      changeLast(
        chatId,
        (m) => m.role === 'tool' && m.tool?.id === e.id,
        (m) => ({ ...m, tool: { ...m.tool!, status: e.ok === true ? 'ok' : 'error', result: str(e.text) } }),
      );
      break;
    case 'usage': {
      const chat = get().chats.find((c) => c.id === chatId);
      const total = num(e.totalUsd);
      patchChat(chatId, { costUsd: total > 0 ? total : num(chat?.costUsd) + num(e.costUsd) });
      break;
    }
    case 'done': {
      endStreaming(chatId);
      const session = str(e.sessionId);
      if (session) patchChat(chatId, { sessionId: session });
      if (e.isError === true && str(e.result)) append(chatId, { role: 'error', text: str(e.result) });
      if (runState(chatId) !== 'off') setRun(chatId, 'idle');
      persistNow(chatId);
      break;
    }
    case 'error': {
      const message = str(e.message);
      const why = toolsMissingReason(message);
      append(chatId, {
        role: 'error',
        text: why === null ? message : translate(useStore.getState().locale, 'assist.toolsMissing', { why }),
      });
      break;
    }
    case 'closed': {
      endStreaming(chatId);
      const list = get().messages[chatId] ?? [];
      if (list.some((m) => m.tool?.status === 'running'))
        setMessages(
          chatId,
          list.map((m) =>
            m.tool?.status === 'running'
              ? { ...m, tool: { ...m.tool, status: 'error', result: 'stopped' } }
              : m,
          ),
        );
      cancelCards(chatId);
      setRun(chatId, 'off');
      persistNow(chatId);
      break;
    }
  }
}

// ---- references ----

export function addDraftRef(ref: AssistantRef): void {
  if (get().draftRefs.some((r) => sameRef(r, ref))) return;
  set((s) => ({ draftRefs: [...s.draftRefs, ref] }));
}

export function removeDraftRef(index: number): void {
  set((s) => ({ draftRefs: s.draftRefs.filter((_, i) => i !== index) }));
}

export function clearDraftRefs(): void {
  set({ draftRefs: [] });
}

export function mentionCandidates(query: string, max = 8): AssistantRef[] {
  const q = query.trim().toLowerCase();
  const { tabs, servers } = useStore.getState();
  const out: AssistantRef[] = [
    ...tabs
      .filter((t) => t.title.toLowerCase().includes(q))
      .map((t): AssistantRef => ({ kind: 'tab', id: t.id, label: t.title })),
    ...servers
      .filter((s) => s.name.toLowerCase().includes(q))
      .map((s): AssistantRef => ({ kind: 'server', id: s.id, label: s.name })),
  ];
  return out.slice(0, max);
}

// ---- cards ----

export function askUser(ask: Omit<AssistantAsk, 'reqId'> & { reqId?: string }): Promise<AskAnswer> {
  const card: AssistantAsk = { ...ask, reqId: ask.reqId ?? newId('ask') };
  set((s) => ({ asks: [...s.asks, card] }));
  return new Promise((resolve) => askWaiters.set(card.reqId, resolve));
}

export function answerAsk(reqId: string, answer: AskAnswer): void {
  set((s) => ({ asks: s.asks.filter((a) => a.reqId !== reqId) }));
  settle(askWaiters, reqId, answer);
}

export function confirmAction(
  confirm: Omit<AssistantConfirm, 'reqId'> & { reqId?: string },
): Promise<boolean> {
  const card: AssistantConfirm = { ...confirm, reqId: confirm.reqId ?? newId('cf') };
  set((s) => ({ confirms: [...s.confirms, card] }));
  return new Promise((resolve) => confirmWaiters.set(card.reqId, resolve));
}

/** Answers a card for its one call; only a true allows it. */
export function answerConfirm(reqId: string, answer: boolean): void {
  set((s) => ({ confirms: s.confirms.filter((c) => c.reqId !== reqId) }));
  settle(confirmWaiters, reqId, answer === true);
}

export function firstCard(
  chatId: string,
): { kind: 'ask'; ask: AssistantAsk } | { kind: 'confirm'; confirm: AssistantConfirm } | null {
  const ask = get().asks.find((a) => a.chatId === chatId);
  if (ask) return { kind: 'ask', ask };
  const confirm = get().confirms.find((c) => c.chatId === chatId);
  return confirm ? { kind: 'confirm', confirm } : null;
}

function changePlan(reqId: string, change: (p: AssistantPlan) => AssistantPlan): AssistantPlan | null {
  for (const [chatId, list] of Object.entries(get().messages)) {
    if (!list.some((m) => m.plan?.reqId === reqId)) continue;
    let changed: AssistantPlan | null = null;
    changeLast(
      chatId,
      (m) => m.plan?.reqId === reqId,
      (m) => {
        changed = change(m.plan!);
        return { ...m, plan: changed };
      },
    );
    return changed;
  }
  return null;
}

export function proposePlan(chatId: string, title: string, steps: PlanStep[]): Promise<PlanAnswer> {
  for (const m of ensureMessages(chatId))
    if (m.plan && m.plan.status === 'proposed') answerPlan(m.plan.reqId, 'cancel');
  // Bound as the card is drawn: what the person approves is what it shows.
  const plan: AssistantPlan = { reqId: newId('plan'), title, status: 'proposed', steps: steps.map(drawStep) };
  append(chatId, { role: 'plan', text: title, plan });
  return new Promise((resolve) => planWaiters.set(plan.reqId, resolve));
}

/**
 * Draws again every proposed plan whose tabs were renamed or closed since
 * its card showed them, still bound to those tabs; answers whether any was.
 */
export function redrawMovedPlans(): boolean {
  let moved = false;
  for (const list of Object.values(get().messages))
    for (const m of list) {
      const p = m.plan;
      if (!p || p.status !== 'proposed' || p.steps.every(stillAsDrawn)) continue;
      moved = true;
      changePlan(p.reqId, (q) => ({ ...q, steps: q.steps.map(redrawStep) }));
    }
  return moved;
}

export function answerPlan(reqId: string, answer: PlanAnswer): void {
  // An approved step covers the tabs its card showed, whatever they are
  // called or focused later. A Go ahead on a card whose tabs were renamed or
  // closed since it was drawn approves nothing: the card is drawn again, with
  // the same tabs under their names now, for a fresh look.
  if (answer === 'approve') {
    const plan = Object.values(get().messages)
      .flat()
      .find((m) => m.plan?.reqId === reqId)?.plan;
    if (plan?.status === 'proposed' && !plan.steps.every(stillAsDrawn)) {
      changePlan(reqId, (q) => ({ ...q, steps: q.steps.map(redrawStep) }));
      return;
    }
  }
  changePlan(reqId, (p) =>
    p.status !== 'proposed'
      ? p
      : answer === 'approve'
        ? { ...p, status: 'running' }
        : { ...p, status: 'cancelled' },
  );
  settle(planWaiters, reqId, answer);
}

export function markStep(reqId: string, stepId: string, state: PlanStepState, error?: string): void {
  changePlan(reqId, (p) => {
    const steps = p.steps.map((s) => {
      if (s.id !== stepId) return s;
      const next: PlanStep = { ...s, state };
      if (state === 'fail') next.error = error;
      else delete next.error;
      return next;
    });
    const status = steps.some((s) => s.state === 'fail')
      ? 'failed'
      : steps.every((s) => s.state === 'ok' || s.state === 'skip')
        ? 'done'
        : 'running';
    return { ...p, steps, status };
  });
}

export function planStepAction(reqId: string, stepId: string, action: 'retry' | 'skip'): void {
  for (const [chatId, list] of Object.entries(get().messages)) {
    const plan = list.find((m) => m.plan?.reqId === reqId)?.plan;
    const step = plan?.steps.find((s) => s.id === stepId);
    if (!plan || !step) continue;
    markStep(reqId, stepId, action === 'skip' ? 'skip' : 'wait');
    set({ activeChatId: chatId });
    const key = action === 'skip' ? 'assistant.plan.skip' : 'assistant.plan.retry';
    void sendMessage(translate(useStore.getState().locale, key, { n: step.id, label: step.label }), []);
    return;
  }
}

export function runningPlan(chatId: string): AssistantPlan | null {
  const list = get().messages[chatId] ?? [];
  for (let i = list.length - 1; i >= 0; i--) {
    const plan = list[i].plan;
    if (!plan) continue;
    return plan.status === 'running' || plan.status === 'failed' ? plan : null;
  }
  return null;
}

export function pushInfo(chatId: string, text: string): void {
  if (get().chats.some((c) => c.id === chatId)) append(chatId, { role: 'info', text });
}

export function pushHandoff(chatId: string, handoff: AssistantHandoff): void {
  append(chatId, { role: 'handoff', text: handoff.summary, handoff });
}

// ---- start-up ----

interface ActionPayload {
  reqId: string;
  chatId: string;
  tool: string;
  args: unknown;
}

async function runAction(action: ActionPayload): Promise<void> {
  let ok = true;
  let result: string;
  try {
    const { runAssistantAction } = await import('./tool_runner');
    result = await runAssistantAction(action, {
      confirmAction,
      markStep,
      runningPlan,
      askUser,
      proposePlan,
      pushHandoff,
      pushInfo,
    });
  } catch (err) {
    ok = false;
    result = errorText(err);
  }
  await backendApi.assistantActionReply(action.reqId, ok, result).catch(() => {});
}

/** Started once by the main window; answers its tear-down. */
export function initAssistant(): () => void {
  const stopEvents = subscribe<AssistantEvent>('assistant://event', (p) => {
    if (p && typeof p.chatId === 'string') applyEvent(p);
  });
  const stopActions = subscribe<ActionPayload>('assistant://action', (p) => {
    if (p && typeof p.reqId === 'string') void runAction(p);
  });
  // A page that goes away keeps what arrived, whatever its timer said.
  const onHide = () => flushAssistant();
  window.addEventListener('pagehide', onHide);
  registerQuitFlusher(QUIT_FLUSHER, async () => flushAssistant());
  if (useStore.getState().settings?.assistantEnabled !== false) void refreshStatus();
  // A plan card waiting for Go ahead follows its tabs' renames, closes and focus.
  const stopTabs = useStore.subscribe((now, before) => {
    if (now.tabs !== before.tabs || now.activeTabId !== before.activeTabId) redrawMovedPlans();
  });
  return () => {
    stopTabs();
    stopEvents();
    stopActions();
    window.removeEventListener('pagehide', onHide);
    unregisterQuitFlusher(QUIT_FLUSHER);
  };
}
