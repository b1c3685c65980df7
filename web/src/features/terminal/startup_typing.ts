// Typing a command once the pane's shell is ready: a local shell counts as
// ready when its cursor line looks like a prompt, when it reported a prompt
// or folder (OSC 133 A/B, OSC 7), or after a quiet time with no output; a
// time-out types it anyway.

export const LOCAL_POLL_MS = 120;
export const SSH_POLL_MS = 200;
const SSH_QUIET_MS = 1200;
const SSH_TIMEOUT_MS = 4000;
const FIRST_TIMEOUT_MS = 15000;
const LATER_TIMEOUT_MS = 4000;

/** A prompt line: not empty, not PowerShell's ">>", ending in > $ # % ❯ ➜ λ ». */
export function looksLikePrompt(line: string): boolean {
  const t = line.replace(/\s+$/, '');
  return t !== '' && t !== '>>' && /[>$#%❯➜λ»]$/u.test(t);
}

/** Whether a chunk reports a prompt or a folder (OSC 133 A/B, OSC 7, OSC 9;9). */
export function chunkHasPromptMark(text: string): boolean {
  return /\u001b\](133;[AB]|7;|9;9;)/.test(text);
}

interface Wait {
  since: number;
  needOutput: boolean;
  outputs: number;
  lastOutputAt: number;
  markAt: number;
}

export interface TypingHost {
  /** The live session now; typing stops when it changes. */
  sessionId(): string | null;
  mounted(): boolean;
  readOnly(): boolean;
  /** The text of the cursor's line up to the cursor. */
  cursorLine(): string;
  send(text: string): void;
  local: boolean;
  windows: boolean;
}

export class StartupTyping {
  private waits = new Set<Wait>();
  private firstCommand = true;

  constructor(private readonly host: TypingHost) {}

  get waiting(): boolean {
    return this.waits.size > 0;
  }

  /** Every output chunk counts for the open waits. */
  noteOutput(text: string, now = Date.now()): void {
    const mark = chunkHasPromptMark(text);
    for (const w of this.waits) {
      w.outputs++;
      w.lastOutputAt = now;
      if (mark) w.markAt = now;
    }
  }

  /** Types `command` and Enter once the shell is ready; `abort` may cancel at the last moment. */
  typeWhenReady(
    command: string,
    opts: { fresh?: boolean; settle?: boolean; abort?: () => boolean; onTyped?: () => void } = {},
  ): void {
    const session = this.host.sessionId();
    if (!session || this.host.readOnly()) return;
    const type = () => {
      if (this.host.readOnly() || opts.abort?.()) return;
      this.host.send(`${command}\r`);
      opts.onTyped?.();
    };
    if (!this.host.local && !opts.settle) {
      type();
      return;
    }
    const wait: Wait = {
      since: Date.now(),
      needOutput: !!opts.fresh || !this.host.local,
      outputs: 0,
      lastOutputAt: 0,
      markAt: 0,
    };
    this.waits.add(wait);
    const timeout = this.host.local
      ? this.firstCommand
        ? FIRST_TIMEOUT_MS
        : LATER_TIMEOUT_MS
      : SSH_TIMEOUT_MS;
    this.firstCommand = false;
    const quiet = this.host.local ? (this.host.windows ? 450 : 200) : SSH_QUIET_MS;
    const poll = () => {
      if (!this.host.mounted() || this.host.sessionId() !== session) {
        this.waits.delete(wait);
        return;
      }
      const now = Date.now();
      const ready = (() => {
        if (now - wait.since >= timeout) return true;
        if (wait.needOutput && wait.outputs === 0) return false;
        if (now - Math.max(wait.since, wait.lastOutputAt) < quiet) return false;
        if (!this.host.local) return true;
        return looksLikePrompt(this.host.cursorLine()) || (wait.markAt !== 0 && wait.markAt >= wait.since);
      })();
      if (!ready) {
        setTimeout(poll, this.host.local ? LOCAL_POLL_MS : SSH_POLL_MS);
        return;
      }
      this.waits.delete(wait);
      type();
    };
    setTimeout(poll, this.host.local ? LOCAL_POLL_MS : SSH_POLL_MS);
  }

  dispose(): void {
    this.waits.clear();
  }
}
