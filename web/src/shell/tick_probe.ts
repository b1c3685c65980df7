// How long the page's thread was held: a timer that asks to run every few
// milliseconds notes the longest time between two of its runs. Anything
// that holds the thread (a long render, a search, a parse) shows as a gap.
// Only the automation hooks start it; a normal run has none.

export const TICK_MS = 4;

export interface TickProbe {
  /** Forgets what was seen and starts noting afresh. */
  reset(): void;
  /** The longest gap since the last reset, in milliseconds, and how long it has been noting. */
  read(): { longestMs: number; forMs: number };
  stop(): void;
}

export function startTickProbe(): TickProbe {
  let since = performance.now();
  let last = since;
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, TICK_MS);
  return {
    reset() {
      since = performance.now();
      last = since;
      longest = 0;
    },
    read() {
      const now = performance.now();
      // A gap still going on counts too.
      return { longestMs: Math.max(longest, now - last), forMs: now - since };
    },
    stop: () => clearInterval(timer),
  };
}
