// The one alert function of the page. Every feature that wants the user's
// attention calls `notifyUser`; it keeps the same key from alerting twice in
// 10 s, shows at most one alert a second (a burst becomes one digest),
// and stays silent in the user's quiet hours.

export const KEY_REPEAT_MS = 10_000;
export const ALERT_GAP_MS = 1_000;
const KEYS_HELD = 50;
const KEY_STALE_MS = 60_000;

export interface Alert {
  title: string;
  body: string;
}

export interface AlertCenterDeps {
  now(): number;
  /** Whether the quiet window holds now; a failure counts as not quiet. */
  quiet(): boolean;
  /** The digest's title for `n` alerts, in the current language. */
  digestTitle(n: number): string;
  show(alert: Alert): void;
}

export class AlertCenter {
  /** Alert key → when it was last accepted; a Map keeps insertion order. */
  readonly recent = new Map<string, number>();
  private nextFree = 0;
  private queued: Alert[] = [];
  private digestTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: AlertCenterDeps) {}

  notify(title: string, body: string, key: string): void {
    const now = this.deps.now();
    const last = this.recent.get(key);
    if (last !== undefined && last > now - KEY_REPEAT_MS) return;
    // Re-inserted, so that the map's order stays the order of acceptance.
    this.recent.delete(key);
    this.recent.set(key, now);
    if (this.quietNow()) return;
    this.prune(now);
    if (now >= this.nextFree) {
      this.nextFree = now + ALERT_GAP_MS;
      this.showSafely({ title, body });
      return;
    }
    this.queued.push({ title, body });
    this.digestTimer ??= setTimeout(() => this.flushDigest(), this.nextFree - now);
  }

  private flushDigest(): void {
    this.digestTimer = null;
    const list = this.queued;
    this.queued = [];
    if (list.length === 0 || this.quietNow()) return;
    if (list.length === 1) {
      this.showSafely(list[0]);
      return;
    }
    const body = list.map((a) => (a.body ? `${a.title} — ${a.body}` : a.title)).join('\n');
    this.showSafely({ title: this.deps.digestTitle(list.length), body });
  }

  private prune(now: number): void {
    if (this.recent.size <= KEYS_HELD) return;
    for (const [key, at] of this.recent) {
      if (this.recent.size <= KEYS_HELD) return;
      if (at < now - KEY_STALE_MS) this.recent.delete(key);
    }
    for (const key of this.recent.keys()) {
      if (this.recent.size <= KEYS_HELD) return;
      this.recent.delete(key);
    }
  }

  private quietNow(): boolean {
    try {
      return this.deps.quiet();
    } catch {
      return false;
    }
  }

  private showSafely(alert: Alert): void {
    try {
      this.deps.show(alert);
    } catch {
      // An alert never fails its caller.
    }
  }
}
