import { registerCallback, unregisterCallback } from './bridge';
import { invokeCommand } from './invoke';

/** Which windows' events a listener hears, or which window an event goes to. */
export type ListenTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string };

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => Promise<void>;

function toTarget(target: string | ListenTarget | undefined): ListenTarget {
  if (target === undefined) return { kind: 'Any' };
  return typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
}

/**
 * Registers a handler for a named event and resolves with its unsubscribe
 * function, which removes the page-side handler first and then the native
 * listener.
 */
export async function listenEvent<T = unknown>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  options?: { target?: string | ListenTarget },
): Promise<Unsubscribe> {
  const target = toTarget(options?.target);
  const handlerId = registerCallback((record) => handler(record as EventRecord<T>));
  let eventId: number;
  try {
    eventId = await invokeCommand<number>('plugin:event|listen', { event, target, handler: handlerId });
  } catch (err) {
    unregisterCallback(handlerId);
    throw err;
  }
  return async () => {
    unregisterCallback(handlerId);
    await invokeCommand('plugin:event|unlisten', { event, eventId });
  };
}

/** Sends an event to every window that listens for it, this one included. */
export function emitEvent(event: string, payload: unknown = null): Promise<void> {
  return invokeCommand<void>('plugin:event|emit', { event, payload });
}

/** Sends an event to the pages of one window only. */
export function emitToWindow(
  target: string | ListenTarget,
  event: string,
  payload: unknown = null,
): Promise<void> {
  return invokeCommand<void>('plugin:event|emit_to', { target: toTarget(target), event, payload });
}

/**
 * Subscribes to an event's payloads and answers a tear-down that can be called
 * at any time: the handler goes quiet at once, and the native listener is
 * removed as soon as its registration has completed, even when the tear-down
 * came first. Errors of the tear-down are of no interest to anyone.
 */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const hold = holds.get(event);
  if (hold) return joinHold(hold, handler as (payload: unknown) => void);
  return subscribeNative(event, handler);
}

function subscribeNative<T>(event: string, handler: (payload: T) => void): () => void {
  let live = true;
  const registration = listenEvent<T>(event, (record) => {
    if (live) handler(record.payload);
  });
  registration.catch((err) => console.error('listen', event, err));
  return () => {
    if (!live) return;
    live = false;
    registration.then((unsubscribe) => unsubscribe()).catch(() => {});
  };
}

interface Hold {
  /** What arrived while no handler listened, oldest first. */
  kept: unknown[];
  handlers: Set<(payload: unknown) => void>;
}

const holds = new Map<string, Hold>();

function joinHold(hold: Hold, handler: (payload: unknown) => void): () => void {
  hold.handlers.add(handler);
  // The kept events go to the first handler after its subscriber's own set-up
  // has run (it may subscribe to more events or read state it fills in).
  const kept = hold.kept.splice(0);
  if (kept.length > 0)
    queueMicrotask(() => {
      for (const payload of kept) if (hold.handlers.has(handler)) handler(payload);
    });
  return () => {
    hold.handlers.delete(handler);
  };
}

/**
 * Listens for `events` from now on for handlers that subscribe later: what
 * arrives while none of an event's handlers is subscribed is kept, in order,
 * and handed to the next handler that subscribes. For pushes the backend
 * sends once (a request that waits for the window's answer) whose handlers
 * come with code the page fetches after its start. Answers a tear-down.
 */
export function holdEvents(events: readonly string[]): () => void {
  const mine = events.filter((event) => !holds.has(event));
  const stops = mine.map((event) => {
    const hold: Hold = { kept: [], handlers: new Set() };
    holds.set(event, hold);
    const stop = subscribeNative(event, (payload) => {
      if (hold.handlers.size === 0) hold.kept.push(payload);
      else for (const handler of [...hold.handlers]) handler(payload);
    });
    return () => {
      holds.delete(event);
      stop();
    };
  });
  return () => stops.splice(0).forEach((stop) => stop());
}

/** A set of subscriptions that are torn down together. */
export class SubscriptionGroup {
  private readonly teardowns: Array<() => void> = [];

  listen<T = unknown>(event: string, handler: (payload: T) => void): this {
    this.teardowns.push(subscribe(event, handler));
    return this;
  }

  add(teardown: () => void): this {
    this.teardowns.push(teardown);
    return this;
  }

  dispose(): void {
    for (const teardown of this.teardowns.splice(0)) teardown();
  }
}
