import { postToNative } from './bridge';

/**
 * Calls one backend command (or shell operation) by name. The answer and the
 * error text pass through unchanged: callers decide what a failure means.
 */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return postToNative(command, args) as Promise<T>;
}
