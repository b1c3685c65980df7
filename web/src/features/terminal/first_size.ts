// The size a pane's terminal is built at: the one the fit will give it. A
// terminal built at xterm's 80 by 24 and fitted straight after redraws every
// row at once inside the resize and lays the page out for it, in the middle
// of the pane's first frame; built at its fitted size, the first fit changes
// nothing. Worked out the way xterm itself measures (a canvas's metrics of
// "W" in the terminal's font) and rounds (its DOM renderer's cell, the fit's
// room beside the scroll bar). A miss costs only what building at 80 by 24
// did: the fit after the build puts it right.

import type { ITerminalOptions } from '@xterm/xterm';

/** The room xterm keeps for its scroll bar beside the rows, in CSS pixels. */
const SCROLL_BAR_WIDTH = 14;

export interface TerminalSize {
  cols: number;
  rows: number;
}

interface Box {
  width: number;
  height: number;
}

/**
 * The cell xterm's DOM renderer draws for a character box `char` (CSS
 * pixels) at device pixel ratio `dpr`.
 */
export function cellOf(char: Box, dpr: number, letterSpacing: number, lineHeight: number): Box {
  const deviceHeight = Math.ceil(char.height * dpr);
  return {
    width: (char.width * dpr + Math.round(letterSpacing)) / dpr,
    height: Math.floor(deviceHeight * lineHeight) / dpr,
  };
}

/** The columns and rows the fit gives a terminal with `cell` in a host of `box`. */
export function sizeIn(box: Box, cell: Box, scrollback: number): TerminalSize {
  const scrollBar = scrollback === 0 ? 0 : SCROLL_BAR_WIDTH;
  return {
    cols: Math.max(2, Math.floor((box.width - scrollBar) / cell.width)),
    rows: Math.max(1, Math.floor(box.height / cell.height)),
  };
}

let measuring: OffscreenCanvasRenderingContext2D | null | undefined;

/** The box of "W" in the terminal's font, as xterm measures it; null where this engine cannot say. */
function charBox(options: ITerminalOptions): Box | null {
  if (measuring === undefined) {
    try {
      measuring =
        typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(100, 100).getContext('2d');
    } catch {
      measuring = null;
    }
  }
  if (!measuring) return null;
  measuring.font = `${options.fontSize}px ${options.fontFamily}`;
  const metrics = measuring.measureText('W');
  const height = metrics.fontBoundingBoxAscent + metrics.fontBoundingBoxDescent;
  return metrics.width > 0 && height > 0 ? { width: metrics.width, height } : null;
}

/** The size the fit will give a terminal built with `options` in `host`; undefined where it cannot tell. */
export function fittedSize(host: HTMLElement, options: ITerminalOptions): TerminalSize | undefined {
  const char = charBox(options);
  if (!char) return undefined;
  const style = getComputedStyle(host);
  const box = { width: Math.max(0, parseInt(style.width, 10)), height: parseInt(style.height, 10) };
  if (!(box.width > 0 && box.height > 0)) return undefined;
  const cell = cellOf(
    char,
    window.devicePixelRatio || 1,
    options.letterSpacing ?? 0,
    options.lineHeight ?? 1,
  );
  return sizeIn(box, cell, options.scrollback ?? 1000);
}
