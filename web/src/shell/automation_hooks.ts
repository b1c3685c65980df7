// Under WebDriver (and only there) the page offers end-to-end tests and
// benchmarks a look at what a user sees: the store, a pane's screen text,
// the renderer in use, a counter of processed bytes between two markers, how
// many times the page called each command, and every toast shown (a short
// one may come and go between two looks).
// These are never program commands and do not exist in a normal run.

import * as assistantStore from '../features/assistant/assistant_store';
import * as chiefLogic from '../features/chief/chief_logic';
import { chiefStore } from '../features/chief/chief_store';
import * as fanoutStore from '../features/fanout/fanout_store';
import * as paletteRanking from '../features/palette/ranking';
import * as peerStore from '../features/peers/peer_store';
import * as reviewStore from '../features/review/review_store';
import { askUsageNow } from '../features/stats/usage_ask_card';
import { runReadingsNow } from '../features/status/usage_readings';
import { addOutputTap, paneView } from '../features/terminal/pane_registry';
import { backendApi } from '../ipc/backend_api';
import { addCallTap } from '../ipc/bridge';
import { startTickProbe } from './tick_probe';

import type { RendererChoice } from '../features/terminal/renderer';
import type { useStore } from '../app/main_store';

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
  /** Chunks the terminal processed while counting (its writes). */
  chunks: number;
  /** Animation frames run while counting, and their time on the page's thread. */
  frames: number;
  frameMs: number;
}

/**
 * Animation frames the page ran while a measurement counted, and the time
 * they held the page's thread: during a flood nearly every frame is a
 * terminal drawing its screen, so this is the drawing's share.
 */
const frames = { counting: 0, n: 0, ms: 0, wrapped: false };

/** Wraps the page's animation-frame callbacks to time them (automation only). */
function timeAnimationFrames(): void {
  if (frames.wrapped) return;
  frames.wrapped = true;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback: FrameRequestCallback) =>
    raf((at) => {
      if (frames.counting === 0) return callback(at);
      const t0 = performance.now();
      try {
        callback(at);
      } finally {
        frames.n++;
        frames.ms += performance.now() - t0;
      }
    });
}

declare global {
  interface Window {
    __corvellaTest?: Record<string, unknown>;
  }
}

const encode = (text: string) => new TextEncoder().encode(text);

/** Counts the bytes a pane processed after the start marker's line and before the end marker. */
function step(m: Measure, chunk: Uint8Array): void {
  let i = 0;
  while (i < chunk.length && m.phase < 2) {
    if (m.phase === 0) {
      const b = chunk[i++];
      m.matched = b === m.start[m.matched] ? m.matched + 1 : b === m.start[0] ? 1 : 0;
      if (m.matched === m.start.length) {
        m.phase = 1;
        m.matched = 0;
        m.startedAt = performance.now();
        frames.counting++;
        frames.n = 0;
        frames.ms = 0;
      }
      continue;
    }
    if (m.matched === 0 && m.head.length >= 256) {
      // Benchmarks count floods through here: skip to the next byte that
      // could start the end marker instead of looking at every byte.
      const next = chunk.indexOf(m.end[0], i);
      const until = next < 0 ? chunk.length : next;
      m.bytes += until - i;
      i = until;
      if (next < 0) break;
    }
    const b = chunk[i++];
    m.bytes++;
    if (m.head.length < 256) m.head.push(b);
    m.matched = b === m.end[m.matched] ? m.matched + 1 : b === m.end[0] ? 1 : 0;
    if (m.matched === m.end.length) {
      m.bytes -= m.end.length;
      m.phase = 2;
      m.endedAt = performance.now();
      frames.counting--;
      m.frames = frames.n;
      m.frameMs = frames.ms;
    }
  }
}

/**
 * Numbered lines of text as the benchmarks' flood file holds them (as the
 * terminal gets them, each line ending in CR LF), `size` bytes at least.
 */
function floodText(size: number): Uint8Array {
  const out = new Uint8Array(size + 512);
  const enc = new TextEncoder();
  let at = 0;
  for (let i = 0; at < size; i++) {
    const line = enc.encode(`${i} ${'the quick brown fox jumps over the lazy dog '.repeat(1 + (i % 3))}\r\n`);
    out.set(line, at);
    at += line.length;
  }
  return out.subarray(0, at);
}

/**
 * Milliseconds xterm.js takes to parse `size` bytes of text into a terminal
 * that draws nothing; with `paneWidths`, one that measures cells the way a
 * pane's terminal does (the C library's widths), which is part of a pane's parse.
 */
async function parseOnly(
  size: number,
  cols: number,
  rows: number,
  scrollback: number,
  paneWidths = false,
): Promise<number> {
  const text = floodText(size);
  // Fetched here: the terminal is its own chunk, which the welcome screen
  // never loads. A pane's terminal, as every terminal the page writes to:
  // it hands the widget no more than the widget keeps.
  const { PaneTerminal } = await import('../features/terminal/pane_terminal');
  const term = new PaneTerminal({ cols, rows, scrollback, allowProposedApi: true });
  if (paneWidths) (await import('../features/terminal/unicode_widths')).applyCellWidths(term);
  const chunk = 65536;
  const started = performance.now();
  await new Promise<void>((resolve) => {
    for (let at = 0; at < text.length; at += chunk) {
      const end = at + chunk >= text.length;
      term.write(text.subarray(at, at + chunk), end ? resolve : undefined);
    }
  });
  const ms = performance.now() - started;
  term.dispose();
  return ms;
}

export function installAutomationHooks(store: typeof useStore): () => void {
  if (!navigator.webdriver) return () => {};
  const measures = new Map<string, Measure>();
  timeAnimationFrames();
  const stopTap = addOutputTap((paneId, chunk) => {
    const m = measures.get(paneId);
    if (!m || m.phase >= 2) return;
    if (m.phase === 1) m.chunks++;
    step(m, chunk);
  });
  const calls = new Map<string, number>();
  const stopCalls = addCallTap((cmd) => calls.set(cmd, (calls.get(cmd) ?? 0) + 1));
  const toasts: Array<{ text: string; variant: string }> = [];
  const stopToasts = store.subscribe((s, prev) => {
    if (s.toastMsg && (s.toastMsg !== prev.toastMsg || s.toastVariant !== prev.toastVariant))
      toasts.push({ text: s.toastMsg, variant: s.toastVariant });
  });
  const ticks = startTickProbe();
  window.__corvellaTest = {
    state: () => store.getState(),
    /** The longest time the page's thread was held since `reset`. */
    ticks: { reset: () => ticks.reset(), read: () => ticks.read() },
    /** Calls `tap` with every chunk of output a pane's view receives; answers its stopper. */
    outputTap: (tap: (paneId: string, chunk: Uint8Array) => void) => addOutputTap(tap),
    /** Opens a pane's find bar with a text, as the palette's pane search does. */
    openFind: (paneId: string, text: string) => paneView(paneId)?.openSearch(text),
    screen: (paneId: string, n = 50) => paneView(paneId)?.readScreenLines(n) ?? null,
    renderer: (paneId: string) => paneView(paneId)?.renderer() ?? null,
    fontSize: (paneId: string) => paneView(paneId)?.fontSize() ?? null,
    /** Frames a pane's terminal has drawn since it opened. */
    framesDrawn: (paneId: string) => paneView(paneId)?.framesDrawn?.() ?? null,
    /** How many calls of `cmd` the page has sent since it started. */
    calls: (cmd: string) => calls.get(cmd) ?? 0,
    toasts: () => [...toasts],
    /** Panes opened from now on take this renderer ('auto': the page's own choice). */
    chooseRenderer: async (next: RendererChoice) =>
      (await import('../features/terminal/renderer')).chooseRenderer(next),
    parseOnly,
    /** The palette's ranking module as the page loads it, for the ranking benchmark in the web view. */
    paletteRanking: () => paletteRanking,
    /** The fan-out store's module, whose dialogs the command palette opens in a normal run. */
    fanout: async () => fanoutStore,
    /** The assistant's chat store: its operations and state. */
    assistant: async () => assistantStore,
    /** The linked PCs' store and the backend calls it makes, for the presence-flood benchmark. */
    peers: async () => ({ ...peerStore, backendApi }),
    /** The review store's module: its operations and state. */
    review: async () => reviewStore,
    /** The chief's logic and its store. */
    chief: async () => ({ ...chiefLogic, chiefStore }),
    /** The plain, unwindowed list the long-list benchmark compares with, and its frame clock. */
    plainList: async () => import('./plain_list'),
    /** The usage-statistics card stops waiting its two minutes. */
    askUsageNow,
    /** The status bar's readings (this PC, plans, servers) run now rather than at their next turn. */
    readUsageNow: runReadingsNow,
    measure: (paneId: string, start: string, end: string) => {
      if (measures.get(paneId)?.phase === 1) frames.counting--;
      measures.set(paneId, {
        start: encode(start),
        end: encode(end),
        phase: 0,
        matched: 0,
        bytes: 0,
        head: [],
        startedAt: 0,
        endedAt: 0,
        chunks: 0,
        frames: 0,
        frameMs: 0,
      });
    },
    measured: (paneId: string) => {
      const m = measures.get(paneId);
      return m
        ? {
            done: m.phase === 2,
            bytes: m.bytes,
            ms: m.phase === 2 ? m.endedAt - m.startedAt : null,
            chunks: m.chunks,
            frames: m.frames,
            frameMs: m.frameMs,
            head: new TextDecoder().decode(new Uint8Array(m.head)),
          }
        : null;
    },
  };
  return () => {
    ticks.stop();
    stopTap();
    stopCalls();
    stopToasts();
    delete window.__corvellaTest;
  };
}
