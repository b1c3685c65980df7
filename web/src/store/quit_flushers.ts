import { flushPendingSaves } from './main_access';

const flushers = new Map<string, () => Promise<unknown>>();

/** Adds (or replaces) a save that must run before the main window goes. */
export function registerQuitFlusher(key: string, flush: () => Promise<unknown>): void {
  flushers.set(key, flush);
}

export function unregisterQuitFlusher(key: string): void {
  flushers.delete(key);
}

/**
 * Runs every registered saver and the store's pending saves together and
 * settles when all of them have, whatever their outcome.
 */
export async function flushBeforeClose(): Promise<void> {
  const runs = [...flushers.values()].map((flush) => Promise.resolve().then(flush));
  await Promise.allSettled([...runs, flushPendingSaves()]);
}
