// Under WebDriver (and only there) the page offers end-to-end tests and
// benchmarks a look at what a user sees: the store, a pane's screen text,
// the renderer in use, and a counter of processed bytes between two markers.
// These are never program commands and do not exist in a normal run.

import { addOutputTap, paneView } from '../features/terminal/pane_registry';
import type { useStore } from '../store/main_store';

interface Measure {
  start: Uint8Array;
  end: Uint8Array;
  /** 0: looking for the start marker; 1: counting; 2: done. */
  phase: number;
  matched: number;
  bytes: number;
  /** The first bytes counted, so a failed measurement can say what arrived. */
  head: number[];
  startedAt: number;
  endedAt: number;
}

declare global {
  interface Window {
    __corvellaTest?: Record<string, unknown>;
  }
}

const encode = (text: string) => new TextEncoder().encode(text);

/** Counts the bytes a pane processed after the start marker's line and before the end marker. */
function step(m: Measure, chunk: Uint8Array): void {
  for (let i = 0; i < chunk.length && m.phase < 2; i++) {
    const b = chunk[i];
    if (m.phase === 0) {
      m.matched = b === m.start[m.matched] ? m.matched + 1 : b === m.start[0] ? 1 : 0;
      if (m.matched === m.start.length) {
        m.phase = 1;
        m.matched = 0;
        m.startedAt = performance.now();
      }
      continue;
    }
    m.bytes++;
    if (m.head.length < 256) m.head.push(b);
    m.matched = b === m.end[m.matched] ? m.matched + 1 : b === m.end[0] ? 1 : 0;
    if (m.matched === m.end.length) {
      m.bytes -= m.end.length;
      m.phase = 2;
      m.endedAt = performance.now();
    }
  }
}

export function installAutomationHooks(store: typeof useStore): () => void {
  if (!navigator.webdriver) return () => {};
  const measures = new Map<string, Measure>();
  const stopTap = addOutputTap((paneId, chunk) => {
    const m = measures.get(paneId);
    if (m && m.phase < 2) step(m, chunk);
  });
  window.__corvellaTest = {
    state: () => store.getState(),
    screen: (paneId: string, n = 50) => paneView(paneId)?.readScreenLines(n) ?? null,
    renderer: (paneId: string) => paneView(paneId)?.renderer() ?? null,
    measure: (paneId: string, start: string, end: string) => {
      measures.set(paneId, {
        start: encode(start),
        end: encode(end),
        phase: 0,
        matched: 0,
        bytes: 0,
        head: [],
        startedAt: 0,
        endedAt: 0,
      });
    },
    measured: (paneId: string) => {
      const m = measures.get(paneId);
      return m
        ? {
            done: m.phase === 2,
            bytes: m.bytes,
            ms: m.phase === 2 ? m.endedAt - m.startedAt : null,
            head: new TextDecoder().decode(new Uint8Array(m.head)),
          }
        : null;
    },
  };
  return () => {
    stopTap();
    delete window.__corvellaTest;
  };
}
