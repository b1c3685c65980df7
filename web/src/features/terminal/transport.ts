// The page's side of every pane's byte stream: the two pane events, output
// held until a view attaches, output of let-go panes dropped, and the
// acknowledgements the backend's flow control waits for, sent only for bytes
// the terminal has processed, in batches of 256 KiB or after 200 ms. Chunks
// go on as they came, cut wherever a read stopped; the pane's terminal puts
// characters cut between them together (see pane_terminal.ts).

import { base64ToBytes } from '../../ipc/base64';
import { backendApi } from '../../ipc/backend_api';
import { subscribe } from '../../ipc/events';

export const ACK_BATCH_BYTES = 262144;
export const ACK_DELAY_MS = 200;
export const CLOSED_IDS_MAX = 512;
const TYPING_WINDOW_MS = 600000;

type OutputHandler = (chunk: Uint8Array) => void;
type CloseHandler = (reason: string) => void;

const outputHandlers = new Map<string, OutputHandler>();
const closeHandlers = new Map<string, CloseHandler>();
const earlyOutput = new Map<string, Uint8Array[]>();
/** Insertion-ordered: the first entry is the oldest. */
const closedPanes = new Set<string>();
const pendingAcks = new Map<string, number>();
const ackTimers = new Map<string, ReturnType<typeof setTimeout>>();
const lastPromptAt = new Map<string, number>();
const draftTypedAt = new Map<string, number>();

let started = false;

/** The chunk of one `ssh-data` payload: raw bytes as the program sends pane output, or base64. */
function chunkOf(payload: { b64?: unknown; bytes?: unknown }): Uint8Array | null {
  if (payload.bytes instanceof Uint8Array) return payload.bytes;
  if (typeof payload.b64 !== 'string') return null;
  try {
    return base64ToBytes(payload.b64);
  } catch {
    return null;
  }
}

function onData(payload: { sessionId?: unknown; b64?: unknown; bytes?: unknown }): void {
  if (typeof payload?.sessionId !== 'string') return;
  const id = payload.sessionId;
  const chunk = chunkOf(payload);
  if (!chunk || closedPanes.has(id)) return;
  const handler = outputHandlers.get(id);
  if (handler) {
    handler(chunk);
  } else {
    const held = earlyOutput.get(id);
    if (held) held.push(chunk);
    else earlyOutput.set(id, [chunk]);
  }
}

function onClosed(payload: { sessionId?: unknown; reason?: unknown }): void {
  if (typeof payload?.sessionId !== 'string') return;
  closeHandlers.get(payload.sessionId)?.(typeof payload.reason === 'string' ? payload.reason : '');
}

/** Installs the two pane listeners once per page. */
export function startPaneEvents(): void {
  if (started) return;
  started = true;
  subscribe('ssh-data', onData);
  subscribe('ssh-closed', onClosed);
}

/** Registers the view's output handler and hands it what arrived before, in order. */
export function attachPaneOutput(sessionId: string, handler: OutputHandler): void {
  closedPanes.delete(sessionId);
  outputHandlers.set(sessionId, handler);
  const held = earlyOutput.get(sessionId);
  if (!held) return;
  earlyOutput.delete(sessionId);
  for (const chunk of held) handler(chunk);
}

export function attachPaneClosed(sessionId: string, handler: CloseHandler): void {
  closeHandlers.set(sessionId, handler);
}

/** Bytes the terminal has finished processing; acknowledged in batches. */
export function countPaneAck(sessionId: string, n: number): void {
  const total = (pendingAcks.get(sessionId) ?? 0) + n;
  pendingAcks.set(sessionId, total);
  if (total >= ACK_BATCH_BYTES) {
    flushPaneAck(sessionId);
    return;
  }
  if (!ackTimers.has(sessionId))
    ackTimers.set(
      sessionId,
      setTimeout(() => flushPaneAck(sessionId), ACK_DELAY_MS),
    );
}

export function flushPaneAck(sessionId: string): void {
  const count = pendingAcks.get(sessionId) ?? 0;
  pendingAcks.delete(sessionId);
  const timer = ackTimers.get(sessionId);
  if (timer) clearTimeout(timer);
  ackTimers.delete(sessionId);
  if (count > 0) backendApi.sshAck(sessionId, count).catch(() => {});
}

/** Forgets everything about the id; later output for it is dropped. */
export function detachPane(sessionId: string): void {
  outputHandlers.delete(sessionId);
  closeHandlers.delete(sessionId);
  earlyOutput.delete(sessionId);
  pendingAcks.delete(sessionId);
  const timer = ackTimers.get(sessionId);
  if (timer) clearTimeout(timer);
  ackTimers.delete(sessionId);
  if (closedPanes.has(sessionId)) return;
  closedPanes.add(sessionId);
  if (closedPanes.size > CLOSED_IDS_MAX) closedPanes.delete(closedPanes.values().next().value as string);
}

/**
 * Types a prompt: its text, a short pause, then Enter. The backend types it
 * in the pane's line, shared with the agents' prompts, so no other prompt's
 * characters land between this one's text and its Enter.
 */
export async function typePrompt(sessionId: string, text: string): Promise<void> {
  lastPromptAt.set(sessionId, Date.now());
  await backendApi.typePrompt(sessionId, text);
}

export function notePromptTyped(sessionId: string, at = Date.now()): void {
  lastPromptAt.set(sessionId, at);
}

/** A line ended by Enter or Ctrl+C is no half-typed line any more. */
export function noteDraftInput(sessionId: string, data: string, at = Date.now()): void {
  if (data.includes('\r') || data.includes('\u0003')) draftTypedAt.delete(sessionId);
  else draftTypedAt.set(sessionId, at);
}

export function isTyping(sessionId: string, now = Date.now()): boolean {
  const at = draftTypedAt.get(sessionId);
  return at !== undefined && now - at < TYPING_WINDOW_MS;
}

export const lastPromptTime = (sessionId: string): number => lastPromptAt.get(sessionId) ?? 0;

export function forgetPromptTime(sessionId: string): void {
  lastPromptAt.delete(sessionId);
}

export function resetTransportForTests(): void {
  for (const timer of ackTimers.values()) clearTimeout(timer);
  for (const map of [
    outputHandlers,
    closeHandlers,
    earlyOutput,
    pendingAcks,
    ackTimers,
    lastPromptAt,
    draftTypedAt,
  ])
    map.clear();
  closedPanes.clear();
  started = false;
}
