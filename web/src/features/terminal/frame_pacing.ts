// While a flood streams into a pane, its screen is drawn a few times a
// second instead of at every animation frame, the way native terminals
// coalesce their frames during a flood: nobody reads text scrolling at
// megabytes a second, and without a GPU (WebGL on the processor) every
// frame drawn is time the page's one thread does not spend parsing. Outside
// a flood every request is passed on as it comes, so an echo after a
// keystroke is drawn in the next frame.
//
// The same goes for two things xterm.js does for every line that scrolls,
// drawn or not: it brings its scroll area up to date (its size, its
// position, a fade timer), a million times for a 100 MiB flood, and it asks
// for the selection to be redrawn at the next animation frame, which the DOM
// renderer answers by drawing every row again, even in a hidden pane.
// During a flood both wait for the frame the pacer lets through, and are
// done once more when the flood ends.
//
// A terminal not shown (a pane of a tab in the background) draws nothing at
// all: its requests, scroll area and selection wait until it is shown and
// released. Its tab stays laid out at its real size, so that its terminal
// is fitted to the area it will be shown in; the widget's own pause sees
// only what lies outside the window, and such a tab lies inside it.
//
// xterm.js offers no public way to pace any of this: this module is the one
// place that reaches into it, for the render debouncer that turns a
// terminal's "rows changed" into an animation frame, the viewport's sync and
// the selection's refresh. When a later xterm.js moves those members, the
// pacer leaves that part alone and the terminal works as before
// (frame_pacing.test.ts fails first, so it is noticed).

import type { IDisposable, Terminal } from '@xterm/xterm';

/** Frames drawn at most this often while a flood streams. */
export const FLOOD_FRAME_MS = 100;

type Refresh = (start: number | undefined, end: number | undefined, rowCount: number) => void;

interface RenderDebouncer {
  refresh: Refresh;
}

type Sync = (ydisp?: number) => void;

interface Viewport {
  _sync: Sync;
}

type SelectionRefresh = (isLinuxMouseSelection?: boolean) => void;

interface SelectionService {
  refresh: SelectionRefresh;
}

interface Core {
  _renderService?: { _renderDebouncer?: Partial<RenderDebouncer> };
  _viewport?: Partial<Viewport>;
  _selectionService?: Partial<SelectionService>;
}

const coreOf = (term: Terminal) => (term as unknown as { _core?: Core })._core;

/** The render debouncer of an opened terminal, or null where this xterm.js keeps none. */
export function renderDebouncerOf(term: Terminal): RenderDebouncer | null {
  const debouncer = coreOf(term)?._renderService?._renderDebouncer;
  return debouncer && typeof debouncer.refresh === 'function' ? (debouncer as RenderDebouncer) : null;
}

/** The selection service of an opened terminal, or null where this xterm.js keeps none. */
export function selectionServiceOf(term: Terminal): SelectionService | null {
  const service = coreOf(term)?._selectionService;
  return service && typeof service.refresh === 'function' ? (service as SelectionService) : null;
}

/** The scroll area of an opened terminal, or null where this xterm.js keeps none. */
export function viewportOf(term: Terminal): Viewport | null {
  const viewport = coreOf(term)?._viewport;
  return viewport && typeof viewport._sync === 'function' ? (viewport as Viewport) : null;
}

export interface PacerClock {
  now(): number;
  later(fn: () => void, ms: number): () => void;
}

/** Timers of the page itself. */
export const realClock: PacerClock = {
  now: () => performance.now(),
  later: (fn, ms) => {
    const timer = setTimeout(fn, ms);
    return () => clearTimeout(timer);
  },
};

/**
 * Holds a terminal's redraw requests while `flooding()` answers true, so
 * that at most one frame is drawn per FLOOD_FRAME_MS; rows asked for in
 * between are drawn together. `release` draws what is held at once (the
 * flood has ended). While `hidden()` answers true nothing is drawn, however
 * long it waits: what is asked for is held for the `release` once shown.
 */
export class FramePacer implements IDisposable {
  private readonly debouncer: RenderDebouncer | null;
  private readonly passOn: Refresh | null = null;
  private readonly viewport: Viewport | null;
  private readonly syncNow: Sync | null = null;
  /** Lines scrolled during the flood that the scroll area has not caught up with. */
  private syncHeld = false;
  private readonly selection: SelectionService | null;
  private readonly selectionNow: SelectionRefresh | null = null;
  /** A selection redraw asked for during the flood. */
  private selectionHeld = false;
  private held: { start: number; end: number; rows: number } | null = null;
  private cancelTimer: (() => void) | null = null;
  private lastFrame = Number.NEGATIVE_INFINITY;
  private readonly onRender: IDisposable;

  constructor(
    term: Terminal,
    private readonly flooding: () => boolean,
    private readonly clock: PacerClock = realClock,
    private readonly hidden: () => boolean = () => false,
  ) {
    this.onRender = term.onRender(() => this.frameDrawn());
    this.debouncer = renderDebouncerOf(term);
    if (this.debouncer) {
      this.passOn = this.debouncer.refresh.bind(this.debouncer);
      this.debouncer.refresh = (start, end, rowCount) => this.request(start, end, rowCount);
    }
    this.viewport = viewportOf(term);
    if (this.viewport) {
      this.syncNow = this.viewport._sync.bind(this.viewport);
      this.viewport._sync = (ydisp) => this.sync(ydisp);
    }
    this.selection = selectionServiceOf(term);
    if (this.selection) {
      this.selectionNow = this.selection.refresh.bind(this.selection);
      this.selection.refresh = (isLinuxMouseSelection) => this.refreshSelection(isLinuxMouseSelection);
    }
  }

  /** What is paced (false: this xterm.js keeps that member elsewhere). */
  get active(): { frames: boolean; scrollArea: boolean; selection: boolean } {
    return {
      frames: this.passOn !== null,
      scrollArea: this.syncNow !== null,
      selection: this.selectionNow !== null,
    };
  }

  /** The terminal drew a frame: the next one is due an interval later. */
  frameDrawn(): void {
    this.lastFrame = this.clock.now();
  }

  /** Draws what is held now: the flood is over, or the terminal is shown again. */
  release(): void {
    if (this.hidden()) return;
    if (this.held) this.drawHeld();
    this.syncScrollArea();
    this.redrawSelection();
  }

  dispose(): void {
    this.onRender.dispose();
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.held = null;
    this.syncHeld = false;
    this.selectionHeld = false;
    if (this.debouncer && this.passOn) delete (this.debouncer as Partial<RenderDebouncer>).refresh;
    if (this.viewport && this.syncNow) delete (this.viewport as Partial<Viewport>)._sync;
    if (this.selection && this.selectionNow) delete (this.selection as Partial<SelectionService>).refresh;
  }

  /** A redraw of the selection; a mouse selection (Linux's primary selection) is never held. */
  private refreshSelection(isLinuxMouseSelection: boolean | undefined): void {
    if (!isLinuxMouseSelection && this.waits()) this.selectionHeld = true;
    else this.selectionNow?.(isLinuxMouseSelection);
  }

  private redrawSelection(): void {
    if (!this.selectionHeld) return;
    this.selectionHeld = false;
    this.selectionNow?.();
  }

  /** A scrolled line asks for a sync (no position given); during a flood it waits for the frame. */
  private sync(ydisp: number | undefined): void {
    if (ydisp === undefined && this.waits()) this.syncHeld = true;
    else this.syncNow?.(ydisp);
  }

  /** Whether what is asked for once per line waits: during a flood, and while not shown. */
  private waits(): boolean {
    return this.hidden() || this.flooding();
  }

  private syncScrollArea(): void {
    if (!this.syncHeld) return;
    this.syncHeld = false;
    this.syncNow?.();
  }

  private request(start: number | undefined, end: number | undefined, rowCount: number): void {
    const from = start ?? 0;
    const to = end ?? rowCount - 1;
    this.held = this.held
      ? { start: Math.min(this.held.start, from), end: Math.max(this.held.end, to), rows: rowCount }
      : { start: from, end: to, rows: rowCount };
    if (this.hidden()) return;
    if (!this.flooding()) {
      this.drawHeld();
      return;
    }
    if (this.cancelTimer) return;
    const wait = this.lastFrame + FLOOD_FRAME_MS - this.clock.now();
    if (wait <= 0) this.drawHeld();
    else this.cancelTimer = this.clock.later(() => this.drawHeld(), wait);
  }

  private drawHeld(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
    // Hidden since the frame was due: it waits for the showing.
    if (this.hidden()) return;
    const held = this.held;
    this.held = null;
    this.syncScrollArea();
    this.redrawSelection();
    if (held && this.passOn) this.passOn(held.start, held.end, held.rows);
  }
}
