// The status bar's periodic readings: local usage 3 s after the start and
// then every 30 s, plan limits at once and then every 5 minutes, usage on
// servers 15 s after the start and then every 5 minutes. While the page is
// hidden a due reading is skipped and remembered, and runs as soon as the
// page shows again: each reading scans agents' log files.

export interface Reading {
  firstMs: number;
  everyMs: number;
  run(): Promise<void>;
}

export interface ReadingPage {
  hidden(): boolean;
  /** Calls back when the page becomes visible; answers a tear-down. */
  onVisible(run: () => void): () => void;
}

export const LOCAL_READING = { firstMs: 3_000, everyMs: 30_000 };
export const PLANS_READING = { firstMs: 0, everyMs: 300_000 };
export const REMOTE_READING = { firstMs: 15_000, everyMs: 300_000 };

// Each running set of readings, so that the desktop tests can ask for a
// reading at once instead of waiting out its five minutes.
const running = new Set<() => void>();

/** Runs every reading of every running set now, as its own turn would. */
export function runReadingsNow(): void {
  for (const now of [...running]) now();
}

export function startReadings(readings: readonly Reading[], page: ReadingPage): () => void {
  const missed = new Set<Reading>();
  const run = (reading: Reading) => {
    if (page.hidden()) {
      missed.add(reading);
      return;
    }
    // A failed reading keeps what the bar shows; the next one tries again.
    void reading.run().catch(() => {});
  };
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  for (const reading of readings) {
    const begin = () => {
      run(reading);
      timers.push(setInterval(() => run(reading), reading.everyMs));
    };
    if (reading.firstMs === 0) begin();
    else timers.push(setTimeout(begin, reading.firstMs));
  }
  const now = () => {
    for (const reading of readings) run(reading);
  };
  running.add(now);
  const stopVisible = page.onVisible(() => {
    const due = [...missed];
    missed.clear();
    for (const reading of due) run(reading);
  });
  return () => {
    running.delete(now);
    stopVisible();
    for (const timer of timers) clearTimeout(timer);
  };
}

/** The page's own visibility. */
export const documentPage: ReadingPage = {
  hidden: () => document.visibilityState === 'hidden',
  onVisible: (run) => {
    const on = () => {
      if (document.visibilityState === 'visible') run();
    };
    document.addEventListener('visibilitychange', on);
    return () => document.removeEventListener('visibilitychange', on);
  },
};
