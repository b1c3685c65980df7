// Watches on a pane's output for an agent that refused its start: a
// "continue" start-up line in a folder without a conversation is typed
// again without the flag, and a refusal to skip permissions as root is
// explained.

import { stripAnsi } from '../agents/transcript';
import { lastBytes } from './output_pacing';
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

const REFUSAL_BYTES = new TextEncoder().encode(ROOT_REFUSAL);
const SLASH = 0x2f;
/** Where the refusal's one slash stands in it. */
const PIVOT = REFUSAL_BYTES.indexOf(SLASH);

/** Whether the refusal's bytes stand anywhere in `bytes`. */
function holdsRefusal(bytes: Uint8Array): boolean {
  // A slash is rare in most output, so the engine's own search jumps from
  // one to the next and only there are the refusal's bytes compared.
  for (let at = bytes.indexOf(SLASH, PIVOT); at >= 0; at = bytes.indexOf(SLASH, at + 1)) {
    const start = at - PIVOT;
    if (start + REFUSAL_BYTES.length > bytes.length) return false;
    let i = 0;
    while (i < REFUSAL_BYTES.length && bytes[start + i] === REFUSAL_BYTES[i]) i++;
    if (i === REFUSAL_BYTES.length) return true;
  }
  return false;
}

/**
 * Finds the root refusal in a stream of output chunks. Each chunk is looked
 * at whole, since the agent can print the refusal and exit within one chunk
 * that ends with the next prompt; only the previous chunk's last bytes are
 * carried over, so a refusal split between chunks is found. The bytes are
 * searched where they lie, without a text made of them: every chunk of a
 * flood passes through here.
 */
export class RootRefusalWatch {
  private carry: Uint8Array = new Uint8Array(0);

  /** True when the refusal ends within this chunk. */
  seen(chunk: Uint8Array): boolean {
    const keep = REFUSAL_BYTES.length - 1;
    // A refusal across the seam lies within the carried bytes and the chunk's first ones.
    const seam = lastBytes([this.carry, chunk.subarray(0, keep)], Infinity);
    const found = holdsRefusal(seam) || holdsRefusal(chunk);
    this.carry = lastBytes([this.carry, chunk], keep);
    return found;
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
