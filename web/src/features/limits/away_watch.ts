// When the person was last seen at the main window, and when a briefing is
// owed for it. The time lives in memory and in local storage; the stored
// copy is written at most once a minute (every key press would otherwise
// write) and always when the window goes.

export const LAST_SEEN_KEY = 'corvella.lastSeenAt';
/** The start-up briefing waits until the restored tabs have settled. */
export const BRIEFING_DELAY_MS = 6_000;
export const STORE_EVERY_MS = 60_000;

export interface AwayDeps {
  now(): number;
  /** The stored last-seen time; 0 when there is none. */
  read(): number;
  write(ms: number): void;
  due(lastSeen: number, now: number): boolean;
  /** Whether a briefing is already shown or being put together. */
  shown(): boolean;
  show(since: number): void;
}

export class AwayWatch {
  private lastSeen = 0;
  private storedAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: AwayDeps) {}

  /** Once per main window: the stored time is the one the start-up briefing covers. */
  start(): void {
    const stored = this.deps.read();
    const now = this.deps.now();
    this.lastSeen = now;
    this.store(now);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.deps.due(stored, this.deps.now()) && !this.deps.shown()) this.deps.show(stored);
    }, BRIEFING_DELAY_MS);
  }

  /** A key press, a pointer press or the window's focus. */
  seen(): void {
    const now = this.deps.now();
    if (this.lastSeen > 0 && this.deps.due(this.lastSeen, now) && !this.deps.shown())
      this.deps.show(this.lastSeen);
    this.lastSeen = now;
    if (now - this.storedAt >= STORE_EVERY_MS) this.store(now);
  }

  /** The window goes: the stored copy catches up. */
  flush(): void {
    if (this.lastSeen > 0 && this.lastSeen !== this.storedAt) this.store(this.lastSeen);
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private store(ms: number): void {
    this.storedAt = ms;
    this.deps.write(ms);
  }
}

/** A stored time as a number of milliseconds; anything else counts as never seen. */
export function readStoredTime(text: string | null): number {
  const ms = text === null ? NaN : Number(text);
  return Number.isFinite(ms) && ms > 0 ? ms : 0;
}
