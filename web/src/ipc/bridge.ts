// The one module that touches the native side of the page bridge: the
// reply-capable script message handler for calls, and the callback table
// that the native side reaches with window.__corvellaEvent for events.

type NativeHandler = { postMessage(message: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvella?: NativeHandler; corvellaTest?: NativeHandler } };
    __corvellaEvent?: (handlerId: number, record: unknown) => void;
  }
}

type Reply = { ok: true; value?: unknown } | { ok: false; error?: unknown };

function nativeHandler(): NativeHandler | undefined {
  return window.webkit?.messageHandlers?.corvella;
}

function readReply(raw: unknown): Reply | undefined {
  let reply: unknown = raw;
  if (typeof raw === 'string') {
    try {
      reply = JSON.parse(raw);
    } catch {
      return undefined;
    }
  }
  if (reply === null || typeof reply !== 'object' || typeof (reply as Reply).ok !== 'boolean')
    return undefined;
  return reply as Reply;
}

const reachedStages = new Set<string>();
const stageWaiters = new Map<string, Set<() => void>>();

/**
 * Calls `cb` once the page has reached `stage` of its start (at once when it
 * has); answers a tear-down. Lets work wait for a stage that a lower module
 * reaches without importing the waiter.
 */
export function afterStartStage(stage: string, cb: () => void): () => void {
  if (reachedStages.has(stage)) {
    cb();
    return () => {};
  }
  const waiters = stageWaiters.get(stage) ?? new Set<() => void>();
  stageWaiters.set(stage, waiters);
  waiters.add(cb);
  return () => waiters.delete(cb);
}

/**
 * Tells the page's own waiters and the start-up benchmark that the page
 * reached a stage of its start. The test channel the benchmark hears it over
 * exists only when the program runs for tests or benchmarks.
 */
export function noteStartStage(stage: string): void {
  if (!reachedStages.has(stage)) {
    reachedStages.add(stage);
    stageWaiters.get(stage)?.forEach((cb) => cb());
    stageWaiters.delete(stage);
  }
  const channel = window.webkit?.messageHandlers?.corvellaTest;
  channel?.postMessage(JSON.stringify({ cmd: 'start_stage', args: { stage } })).catch(() => {});
}

const callTaps = new Set<(cmd: string) => void>();

/** Sees the name of every call as it leaves for the native side; answers a tear-down. */
export function addCallTap(tap: (cmd: string) => void): () => void {
  callTaps.add(tap);
  return () => callTaps.delete(tap);
}

/**
 * Sends one call and settles with its value, or rejects with the bare error
 * text. A reply that is missing or malformed is a failure: taking it as
 * success would hide a dropped call.
 */
export async function postToNative(cmd: string, args: unknown): Promise<unknown> {
  const handler = nativeHandler();
  if (!handler) throw 'the desktop bridge is not available in this page';
  for (const tap of callTaps) tap(cmd);
  let raw: unknown;
  try {
    raw = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (err) {
    throw errorText(err);
  }
  const reply = readReply(raw);
  if (!reply) throw `no valid answer to ${cmd}`;
  if (reply.ok) return reply.value === undefined ? null : reply.value;
  throw typeof reply.error === 'string' ? reply.error : String(reply.error);
}

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

const callbacks = new Map<number, (record: unknown) => void>();
let nextCallbackId = 1;

function deliver(handlerId: number, record: unknown): void {
  const callback = callbacks.get(handlerId);
  if (!callback) return; // a listener removed while its event was on the way
  try {
    callback(record);
  } catch (err) {
    console.error('event handler', err);
  }
}

/** Adds a page callback that native events can reach; answers its id. */
export function registerCallback(callback: (record: unknown) => void): number {
  if (window.__corvellaEvent !== deliver) window.__corvellaEvent = deliver;
  const id = nextCallbackId++;
  callbacks.set(id, callback);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}
