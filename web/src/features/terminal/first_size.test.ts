import { afterEach, beforeAll, expect, test } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { stubTerminalDom } from '../../testing/terminal_dom';
import { fittedSize } from './first_size';

// A canvas whose "W" is as wide and as high as the case says: xterm measures
// its cell through the same kind of canvas, so both see the same font.
let char = { width: 8.4, ascent: 13.2, descent: 3.6 };
class MeasuringCanvas {
  getContext() {
    return {
      font: '',
      measureText: () => ({
        width: char.width,
        fontBoundingBoxAscent: char.ascent,
        fontBoundingBoxDescent: char.descent,
      }),
    };
  }
}

const terms: Terminal[] = [];
beforeAll(() => {
  stubTerminalDom();
  (globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas = MeasuringCanvas;
});
afterEach(() => {
  for (const term of terms.splice(0)) term.dispose();
});

test.each([
  ['a plain cell at ratio 1', { width: 8.4, ascent: 13.2, descent: 3.6 }, 1, 1, 0, 977, 631],
  ['a fractional ratio', { width: 7.83, ascent: 12.1, descent: 3.3 }, 1.25, 1, 0, 1203, 787],
  ['taller lines and spaced letters', { width: 8.4, ascent: 13.2, descent: 3.6 }, 2, 1.2, 1, 640, 480],
  ['a box one cell short of another column', { width: 10, ascent: 12, descent: 4 }, 1, 1, 0, 153, 159],
])(
  'the terminal is built at the size its fit gives: %s',
  (_, c, dpr, lineHeight, letterSpacing, width, height) => {
    char = c;
    Object.defineProperty(window, 'devicePixelRatio', { value: dpr, configurable: true });
    const host = document.createElement('div');
    host.style.width = `${width}px`;
    host.style.height = `${height}px`;
    document.body.append(host);
    const options = { fontSize: 14, fontFamily: 'monospace', lineHeight, letterSpacing, scrollback: 1000 };
    const built = fittedSize(host, options);
    const term = new Terminal(options);
    terms.push(term);
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(host);
    term.element!.style.padding = '0px';
    expect(built).toBeDefined();
    expect(built).toEqual(fit.proposeDimensions());
    host.remove();
  },
);

test('a host without a size yet gives no size, so the terminal starts at its own', () => {
  const host = document.createElement('div');
  document.body.append(host);
  expect(fittedSize(host, { fontSize: 14, fontFamily: 'monospace' })).toBeUndefined();
  host.remove();
});
