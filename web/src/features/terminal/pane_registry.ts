// What each mounted terminal view offers the rest of the page, by pane id:
// its find bar opener, a screen reader, the last command's output, and taps
// that see the bytes after the terminal processed them.

export interface PaneViewHandle {
  paneId: string;
  sessionId(): string | null;
  /** The last n screen lines (wrapped lines joined). */
  readScreenLines(n: number): string[];
  selection(): string;
  lastCommandOutput(): Promise<string>;
  openSearch(query: string): void;
  /** Whether the pane's shell sits at its prompt, by the shell's prompt marks. */
  atPrompt?(): boolean;
  /** Gives the terminal the keyboard. */
  focus?(): void;
  /** Enters copy mode and gives the terminal the keyboard its keys come by. */
  enterCopyMode?(): void;
  renderer(): 'webgl' | 'dom';
  /** The font size the terminal draws with now, in pixels. */
  fontSize(): number;
  /** Frames the terminal has drawn since it opened. */
  framesDrawn?(): number;
}

const views = new Map<string, PaneViewHandle>();
type Tap = (paneId: string, chunk: Uint8Array) => void;
const taps = new Set<Tap>();

export function registerPaneView(handle: PaneViewHandle): () => void {
  views.set(handle.paneId, handle);
  return () => {
    if (views.get(handle.paneId) === handle) views.delete(handle.paneId);
  };
}

export const paneView = (paneId: string) => views.get(paneId);
export const paneViews = () => [...views.values()];
export const paneViewBySession = (sessionId: string) => paneViews().find((v) => v.sessionId() === sessionId);

/** Puts a pane in copy mode, when its view is mounted. */
export function enterPaneCopyMode(paneId: string): void {
  views.get(paneId)?.enterCopyMode?.();
}

/** Opens a pane's find bar with a query, when its view is mounted. */
export function openPaneSearch(paneId: string, query: string): void {
  views.get(paneId)?.openSearch(query);
}

/** Sees every chunk a pane's terminal has processed; answers a tear-down. */
export function addOutputTap(tap: Tap): () => void {
  taps.add(tap);
  return () => taps.delete(tap);
}

export function tapOutput(paneId: string, chunk: Uint8Array): void {
  for (const tap of taps) tap(paneId, chunk);
}
