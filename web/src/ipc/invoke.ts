import { postToNative } from './bridge';

/**
 * Answers asked for before anyone needed them, by command: the main window
 * asks for what its first pane depends on (the configuration, the default
 * shell, the daemon's sessions) as soon as its code runs, so that the answers
 * arrive while the first frame is rendered instead of one after the other
 * behind it. The first call of such a command without arguments takes the
 * answer; every later call asks again, and so does every call once the start
 * has dropped what it did not take (an answer kept longer would be stale).
 */
const early = new Map<string, Promise<unknown>>();

/** Asks for `command` (no arguments) now; its next call without arguments gets this answer. */
export function askEarly(command: string): void {
  if (early.has(command)) return;
  const answer = postToNative(command, {});
  // A failure is the later caller's to handle, not an unhandled rejection now.
  answer.catch(() => {});
  early.set(command, answer);
}

/** Forgets the early answers nobody took: later calls ask afresh. */
export function dropEarlyAnswers(): void {
  early.clear();
}

/**
 * Calls one backend command (or shell operation) by name. The answer and the
 * error text pass through unchanged: callers decide what a failure means.
 */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const asked = early.get(command);
  if (asked && Object.keys(args).length === 0) {
    early.delete(command);
    return asked as Promise<T>;
  }
  return postToNative(command, args) as Promise<T>;
}
