import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import {
  FLOOD_FRAME_MS,
  FramePacer,
  renderDebouncerOf,
  selectionServiceOf,
  viewportOf,
  type PacerClock,
} from './frame_pacing';
import { stubTerminalDom } from '../../testing/terminal_dom';

const opened: Terminal[] = [];

beforeAll(stubTerminalDom);

function openTerminal(): Terminal {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const term = new Terminal({ cols: 20, rows: 5 });
  term.open(host);
  opened.push(term);
  return term;
}

afterEach(() => {
  for (const term of opened.splice(0)) term.dispose();
  document.body.innerHTML = '';
});

/** A clock whose timers run only when the test moves time on. */
function manualClock() {
  let now = 1000;
  let timers: Array<{ at: number; fn: () => void }> = [];
  const clock: PacerClock = {
    now: () => now,
    later: (fn, ms) => {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => {
        timers = timers.filter((t) => t !== timer);
      };
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    for (const t of due) t.fn();
  };
  return { clock, advance, pending: () => timers.length };
}

describe('the xterm.js member the pacer reaches', () => {
  // Fails when an xterm.js update moves the render debouncer: the pacer
  // then silently stops pacing, and this is where that is noticed.
  test('an opened terminal has a render debouncer with refresh(start, end, rowCount)', () => {
    const term = openTerminal();
    const debouncer = renderDebouncerOf(term);
    expect(debouncer).not.toBeNull();
    expect(debouncer!.refresh.length).toBe(3);
    const pacer = new FramePacer(term, () => false);
    expect(pacer.active).toEqual({ frames: true, scrollArea: true, selection: true });
    pacer.dispose();
  });

  test('an opened terminal has a viewport with _sync(ydisp) and a selection service with refresh()', () => {
    const term = openTerminal();
    expect(viewportOf(term)!._sync.length).toBeLessThanOrEqual(1);
    expect(selectionServiceOf(term)!.refresh.length).toBeLessThanOrEqual(1);
  });
});

describe('FramePacer', () => {
  /** A pacer over a fake debouncer: records what reaches xterm.js's own refresh. */
  function paced(flooding: { on: boolean }, hidden: { on: boolean } = { on: false }) {
    const term = openTerminal();
    const debouncer = renderDebouncerOf(term)!;
    const passed: Array<[number | undefined, number | undefined, number]> = [];
    debouncer.refresh = (start, end, rows) => passed.push([start, end, rows]);
    const synced: Array<number | undefined> = [];
    viewportOf(term)!._sync = (ydisp) => synced.push(ydisp);
    const selections: Array<boolean | undefined> = [];
    selectionServiceOf(term)!.refresh = (mouse) => selections.push(mouse);
    const time = manualClock();
    const pacer = new FramePacer(
      term,
      () => flooding.on,
      time.clock,
      () => hidden.on,
    );
    return { term, debouncer, passed, synced, selections, time, pacer };
  }
  type Paced = ReturnType<typeof paced>;

  test('outside a flood every request is passed on at once', () => {
    const { debouncer, passed, time } = paced({ on: false });
    debouncer.refresh(2, 2, 5);
    debouncer.refresh(0, 4, 5);
    expect(passed).toEqual([
      [2, 2, 5],
      [0, 4, 5],
    ]);
    expect(time.pending()).toBe(0);
  });

  test('during a flood the first request draws, later ones wait for the interval and are drawn together', () => {
    const p = paced({ on: true });
    p.debouncer.refresh(4, 4, 5);
    expect(p.passed).toEqual([[4, 4, 5]]);
    p.pacer.frameDrawn();
    p.debouncer.refresh(3, 3, 5);
    p.debouncer.refresh(undefined, 1, 5);
    p.time.advance(FLOOD_FRAME_MS - 1);
    expect(p.passed).toEqual([[4, 4, 5]]);
    p.time.advance(1);
    expect(p.passed).toEqual([
      [4, 4, 5],
      [0, 3, 5],
    ]);
    expect(p.time.pending()).toBe(0);
  });

  test.each([
    ['the flood ends and the pacer is released', (p: Paced) => p.pacer.release()],
    [
      'an echo arrives after the flood',
      (p: Paced, flooding: { on: boolean }) => {
        flooding.on = false;
        p.debouncer.refresh(2, 4, 5);
      },
    ],
  ])('held rows are drawn at once when %s', (_, finish) => {
    const flooding = { on: true };
    const p = paced(flooding);
    p.pacer.frameDrawn();
    p.debouncer.refresh(3, 3, 5);
    p.debouncer.refresh(2, 4, 5);
    expect(p.passed).toEqual([]);
    finish(p, flooding);
    expect(p.passed).toEqual([[2, 4, 5]]);
    expect(p.time.pending()).toBe(0);
  });

  // Both are asked for once per scrolled line, and take an argument that
  // is never held back: a position to scroll to, a mouse selection.
  test.each([
    ['the scroll area', (p: Paced) => (arg?: number) => viewportOf(p.term)!._sync(arg), 7, 'synced' as const],
    [
      'the selection',
      (p: Paced) => (arg?: boolean) => selectionServiceOf(p.term)!.refresh(arg),
      true,
      'selections' as const,
    ],
  ])(
    'during a flood %s catches up with the next frame drawn, or when the flood ends',
    (_, call, arg, seen) => {
      const flooding = { on: true };
      const p = paced(flooding);
      const ask = call(p) as (arg?: unknown) => void;
      p.pacer.frameDrawn();
      ask(); // lines scrolled: held
      ask();
      expect(p[seen]).toEqual([]);
      ask(arg);
      expect(p[seen]).toEqual([arg]);
      p.debouncer.refresh(0, 4, 5);
      p.time.advance(FLOOD_FRAME_MS);
      expect(p[seen]).toEqual([arg, undefined]);
      ask();
      p.pacer.release();
      expect(p[seen]).toEqual([arg, undefined, undefined]);
      p.pacer.release();
      flooding.on = false;
      ask();
      expect(p[seen]).toEqual([arg, undefined, undefined, undefined]);
    },
  );

  // Every road by which the terminal would draw, in or out of a flood: none
  // draws while it is not shown, and what they asked for is drawn once it
  // is shown and released.
  const roads: Array<[string, (p: Paced) => void]> = [
    ['rows asked for', (p) => p.debouncer.refresh(1, 3, 5)],
    [
      'rows asked for, the interval past',
      (p) => (p.debouncer.refresh(1, 3, 5), p.time.advance(10 * FLOOD_FRAME_MS)),
    ],
    ['rows asked for, then the flood ends', (p) => (p.debouncer.refresh(1, 3, 5), p.pacer.release())],
    ['a line scrolled', (p) => viewportOf(p.term)!._sync()],
    ['the selection redrawn', (p) => selectionServiceOf(p.term)!.refresh()],
  ];
  test.each(roads.flatMap(([road, ask]) => [false, true].map((flood) => [road, flood, ask] as const)))(
    'a terminal not shown draws nothing: %s (flood: %s)',
    (_, flood, ask) => {
      const hidden = { on: true };
      const flooding = { on: flood };
      const p = paced(flooding, hidden);
      ask(p);
      p.time.advance(10 * FLOOD_FRAME_MS);
      expect([p.passed, p.synced, p.selections]).toEqual([[], [], []]);
      hidden.on = false;
      flooding.on = false;
      p.pacer.release();
      expect(p.passed.length + p.synced.length + p.selections.length).toBe(1);
      expect(p.time.pending()).toBe(0);
    },
  );

  test('a frame due as the terminal is hidden waits for its showing', () => {
    const hidden = { on: false };
    const p = paced({ on: true }, hidden);
    p.pacer.frameDrawn();
    p.debouncer.refresh(2, 2, 5);
    hidden.on = true;
    p.time.advance(FLOOD_FRAME_MS);
    expect(p.passed).toEqual([]);
    hidden.on = false;
    p.pacer.release();
    expect(p.passed).toEqual([[2, 2, 5]]);
  });

  test('disposing gives the terminal its own members back', () => {
    const term = openTerminal();
    const debouncer = renderDebouncerOf(term)!;
    const viewport = viewportOf(term)!;
    const selection = selectionServiceOf(term)!;
    const members = () => ({
      refresh: debouncer.refresh,
      sync: viewport._sync,
      selection: selection.refresh,
    });
    const own = members();
    const pacer = new FramePacer(term, () => true);
    expect(debouncer.refresh).not.toBe(own.refresh);
    expect(viewport._sync).not.toBe(own.sync);
    expect(selection.refresh).not.toBe(own.selection);
    pacer.dispose();
    expect(members()).toEqual(own);
  });
});
