// The DOM renderer draws a glyph wider than its cells at its full width and
// pulls the next cell back under it with a negative letter spacing, so a
// symbol the terminal's font lacks, drawn from a wider fallback font ("⧉"
// from Symbola), covers the character after it. Such runs are squeezed into
// their cells here, as the WebGL renderer does with rescaleOverlappingGlyphs.
// The renderer builds a row's spans afresh whenever it draws the row, so a
// squeezed span never outlives the text it was squeezed for.

/** Overlaps below a pixel are the measurement's rounding, not a glyph over its neighbour. */
const LEAST_OVERLAP_PX = -1;

/** Whether a span the renderer drew pulls its neighbour under its glyphs. */
export function overlapsNextCell(span: HTMLElement): boolean {
  const spacing = Number.parseFloat(span.style.letterSpacing);
  return Number.isFinite(spacing) && spacing <= LEAST_OVERLAP_PX;
}

/**
 * The horizontal scale that fits a run drawn `natural` px wide into the
 * `cells` px its cells give it; 1 when it fits already or cannot be measured.
 */
export function squeezeFor(cells: number, natural: number): number {
  if (!(cells > 0) || !(natural > cells)) return 1;
  return cells / natural;
}

/**
 * Squeezes `spans` into their cells. Reads every width before writing any
 * style, so a frame with many such runs lays the page out twice, not twice
 * per run.
 */
export function fitSpans(spans: readonly HTMLElement[]): void {
  if (spans.length === 0) return;
  const cells = spans.map((span) => span.getBoundingClientRect().width);
  const spacing = spans.map((span) => span.style.letterSpacing);
  for (const span of spans) span.style.letterSpacing = '0px';
  const natural = spans.map((span) => span.getBoundingClientRect().width);
  spans.forEach((span, i) => {
    const scale = squeezeFor(cells[i], natural[i]);
    if (scale === 1) {
      span.style.letterSpacing = spacing[i];
      return;
    }
    span.style.display = 'inline-block';
    span.style.width = `${cells[i]}px`;
    span.style.transformOrigin = 'left';
    span.style.transform = `scaleX(${scale})`;
  });
}

/** Watches a terminal's element for rows drawn with overlapping runs; answers a tear-down. */
export function fitOverlappingGlyphs(root: HTMLElement): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver((records) => {
    const found: HTMLElement[] = [];
    for (const record of records)
      for (const node of record.addedNodes) {
        if (!(node instanceof HTMLElement)) continue;
        if (node.tagName === 'SPAN') {
          if (overlapsNextCell(node)) found.push(node);
        } else {
          for (const span of node.querySelectorAll<HTMLElement>('span[style*="letter-spacing"]'))
            if (overlapsNextCell(span)) found.push(span);
        }
      }
    fitSpans(found);
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}
