// Watches on a pane's output for an agent that refused its start: a
// "continue" start-up line in a folder without a conversation is typed
// again without the flag, and a refusal to skip permissions as root is
// explained.

import { stripAnsi } from '../agents/transcript';
import { agentOfCommand, shellWords } from './startup_lines';

export const NO_CONVERSATION = 'No conversation found to continue';
export const ROOT_REFUSAL = 'cannot be used with root/sudo privileges';
export const FRESH_WATCH_MS = 60_000;
export const AFTER_REFUSAL_MS = 3_000;
const TAIL_MAX = 400;
const CONTINUE_FLAGS = ['--continue', '-c'];

/** The Claude start-up line without its continue flag, or null when it is no such line (or a tmux line). */
export function freshCommand(startup: string): string | null {
  const words = shellWords(startup);
  if (!words || words[0] === 'tmux') return null;
  if (agentOfCommand(startup)?.agent !== 'claude') return null;
  if (!words.some((w) => CONTINUE_FLAGS.includes(w))) return null;
  return startup.replace(/(^|\s)(?:--continue|-c)(?=\s|$)/, '').trim();
}

/**
 * Finds the root refusal in a stream of output chunks. Each chunk is looked
 * at whole, since the agent can print the refusal and exit within one chunk
 * that ends with the next prompt; only the previous chunk's last characters
 * are carried over, so a refusal split between chunks is found and a flood
 * costs one pass over its own text.
 */
export class RootRefusalWatch {
  private carry = '';

  /** True when the refusal ends within this chunk. */
  seen(chunk: string): boolean {
    const text = this.carry + chunk;
    this.carry = text.slice(-(ROOT_REFUSAL.length - 1));
    return text.includes(ROOT_REFUSAL);
  }
}

export interface FreshWatchHost {
  now(): number;
  later(fn: () => void, ms: number): void;
  /** The toast "No conversation to continue here — starting a new one". */
  announce(): void;
  /** Types the line once the shell is ready (only while mounted, writable and live). */
  type(command: string): void;
}

export class FreshWatch {
  private cmd: string | null = null;
  private until = 0;
  private tail: string | null = null;
  /** The end of the text seen so far, so that a refusal split between chunks is still found. */
  private seen = '';
  private typed = false;

  constructor(private readonly host: FreshWatchHost) {}

  arm(startup: string): void {
    this.cmd = freshCommand(startup);
    this.until = this.host.now() + FRESH_WATCH_MS;
    this.tail = null;
    this.seen = '';
    this.typed = false;
  }

  get armed(): boolean {
    return this.cmd !== null;
  }

  onOutput(raw: string): void {
    if (this.cmd === null) return;
    if (this.host.now() > this.until) {
      this.cmd = null;
      return;
    }
    const text = stripAnsi(raw);
    if (this.tail === null) {
      this.seen = (this.seen + text).slice(-(NO_CONVERSATION.length + TAIL_MAX));
      const at = this.seen.indexOf(NO_CONVERSATION);
      if (at < 0) return;
      this.tail = this.seen.slice(at + NO_CONVERSATION.length).slice(-TAIL_MAX);
      this.until = this.host.now() + AFTER_REFUSAL_MS;
      this.host.announce();
      this.host.later(() => this.typeOnce(), AFTER_REFUSAL_MS);
    } else {
      this.tail = (this.tail + text).slice(-TAIL_MAX);
    }
    if (/[>$#%❯]\s*$/.test(this.tail)) this.typeOnce();
  }

  private typeOnce(): void {
    if (this.typed || this.cmd === null) return;
    this.typed = true;
    const cmd = this.cmd;
    this.cmd = null;
    this.host.type(cmd);
  }
}
