import { describe, expect, it } from 'vitest';
import { fitOverlappingGlyphs, overlapsNextCell } from './glyph_fit';

const CELL = 9;

/**
 * A span as the DOM renderer draws it: `glyph` px per character at its
 * natural width, pulled back to CELL px by a negative letter spacing.
 * jsdom lays nothing out, so the span measures as a browser would.
 */
function drawnSpan(text: string, glyph: number): HTMLSpanElement {
  const span = document.createElement('span');
  span.textContent = text;
  const spacing = CELL - glyph;
  if (spacing !== 0) span.style.letterSpacing = `${spacing}px`;
  span.getBoundingClientRect = () => {
    const each = glyph + (Number.parseFloat(span.style.letterSpacing) || 0);
    return { width: [...text].length * each } as DOMRect;
  };
  return span;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('glyphs wider than their cells', () => {
  it.each([
    ['-3px', true],
    ['-1px', true],
    // A fraction of a pixel is the measurement's rounding.
    ['-0.4px', false],
    ['2px', false],
    ['', false],
  ])('a span spaced %s overlaps its neighbour: %s', (spacing, overlaps) => {
    const span = document.createElement('span');
    span.style.letterSpacing = spacing;
    expect(overlapsNextCell(span)).toBe(overlaps);
  });

  it('squeezes a row drawn with a wide fallback glyph into its cells and leaves the rest alone', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    const stop = fitOverlappingGlyphs(root);
    const row = document.createElement('div');
    const wide = drawnSpan('⧉⧉', 15);
    const plain = drawnSpan('x', CELL);
    row.append(wide, plain);
    root.append(row);
    await settle();

    expect(wide.style.transform).toBe(`scaleX(${CELL / 15})`);
    expect(wide.style.width).toBe(`${2 * CELL}px`);
    expect(wide.style.letterSpacing).toBe('0px');
    expect(plain.getAttribute('style')).toBeNull();

    // A row drawn again gets new spans: they are squeezed as well.
    const again = drawnSpan('⧉', 15);
    row.replaceChildren(again, drawnSpan('y', CELL));
    await settle();
    expect(again.style.transform).toBe(`scaleX(${CELL / 15})`);

    stop();
    const after = drawnSpan('⧉', 15);
    row.replaceChildren(after);
    await settle();
    expect(after.style.transform).toBe('');
    root.remove();
  });

  it('keeps the spacing of a run that turns out to fit once measured', async () => {
    const root = document.createElement('div');
    const stop = fitOverlappingGlyphs(root);
    const span = drawnSpan('⧉', 15);
    // Measured without the spacing, it is no wider than its cell after all.
    span.getBoundingClientRect = () => ({ width: CELL }) as DOMRect;
    root.append(span);
    await settle();
    expect(span.style.letterSpacing).toBe(`${CELL - 15}px`);
    expect(span.style.transform).toBe('');
    stop();
  });
});
