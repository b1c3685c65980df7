// Which renderer each terminal uses. WebGL draws fast but browsers cap the
// number of live WebGL contexts, so only panes on screen hold one (up to a
// limit) and every other pane falls back to xterm's DOM renderer. A pane
// whose context is lost too often stays on the DOM renderer.

import type { Terminal } from '@xterm/xterm';
import { WebglAddon } from '@xterm/addon-webgl';

/** Live contexts this page holds at most; browsers start dropping old ones at 16. */
export const WEBGL_LIMIT = 12;
const MAX_LOSSES = 3;
const RETRY_AFTER_LOSS_MS = 3000;

let webglAvailable: boolean | null = null;
let live = 0;

function hasWebgl2(): boolean {
  if (webglAvailable === null) {
    try {
      const canvas = document.createElement('canvas');
      const ctx = canvas.getContext('webgl2');
      webglAvailable = !!ctx;
      (ctx?.getExtension('WEBGL_lose_context') as { loseContext(): void } | null)?.loseContext();
    } catch {
      webglAvailable = false;
    }
  }
  return webglAvailable;
}

export type RendererName = 'webgl' | 'dom';

/**
 * Which renderer panes take: the page's own choice ('auto'), or one forced
 * by a benchmark that measures both. Where WebKit composites the page,
 * WebGL measured clearly faster, even under Xvfb with GL on the processor
 * (a 100 MiB flood in 9 s against 16 s with the DOM renderer). Without a
 * GPU the program has its pages painted without compositing; there every
 * WebGL frame is copied back on the processor, and the DOM renderer
 * measured faster both for a keystroke's echo (11 ms from key to screen
 * against 25 ms) and for a flood, so 'auto' takes it there.
 */
export type RendererChoice = 'auto' | RendererName;
let choice: RendererChoice = 'auto';
export function chooseRenderer(next: RendererChoice): void {
  choice = next;
}

/**
 * Whether WebKit composites this page: it answers the -webkit-transform-3d
 * media feature by that. An engine that does not know the feature (or a
 * test page without media queries) counts as compositing.
 */
function pageComposited(): boolean {
  try {
    return typeof window.matchMedia !== 'function' || window.matchMedia('(-webkit-transform-3d)').matches;
  } catch {
    return true;
  }
}

/** Whether a pane takes WebGL under `choice`, on a page that is composited or not. */
export function webglWanted(choice: RendererChoice, composited: boolean): boolean {
  return choice === 'webgl' || (choice === 'auto' && composited);
}

const wantsWebgl = () => webglWanted(choice, pageComposited());

export class PaneRenderer {
  private addon: WebglAddon | null = null;
  private losses = 0;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private wanted = false;

  constructor(private readonly term: Terminal) {}

  get name(): RendererName {
    return this.addon ? 'webgl' : 'dom';
  }

  /** On screen: take a WebGL context when one is free; off screen: give it back. */
  setOnScreen(onScreen: boolean): void {
    this.wanted = onScreen;
    if (onScreen) this.acquire();
    else this.release();
  }

  /** A theme change: recreate the renderer, or clear the DOM glyph cache. */
  refresh(): void {
    if (this.addon) {
      this.release();
      this.acquire();
    }
    this.term.refresh(0, this.term.rows - 1);
  }

  dispose(): void {
    this.wanted = false;
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
    this.release();
  }

  private acquire(): void {
    if (this.addon || this.losses > MAX_LOSSES || live >= WEBGL_LIMIT || !wantsWebgl() || !hasWebgl2())
      return;
    let addon: WebglAddon;
    try {
      addon = new WebglAddon();
      this.term.loadAddon(addon);
    } catch {
      // This web view cannot draw with WebGL after all.
      webglAvailable = false;
      return;
    }
    live++;
    this.addon = addon;
    addon.onContextLoss(() => {
      if (this.addon !== addon) return;
      this.losses++;
      this.release();
      if (this.losses > MAX_LOSSES) return;
      this.retry = setTimeout(() => {
        this.retry = null;
        if (this.wanted) this.acquire();
      }, RETRY_AFTER_LOSS_MS);
    });
  }

  private release(): void {
    if (!this.addon) return;
    const addon = this.addon;
    this.addon = null;
    live--;
    try {
      addon.dispose();
    } catch {
      // A renderer that fails to tear down is gone either way.
    }
  }
}

export const liveWebglContexts = () => live;
