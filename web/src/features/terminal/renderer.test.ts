import { describe, expect, it } from 'vitest';

import { webglWanted, type RendererChoice } from './renderer';

describe('webglWanted', () => {
  // A page painted without compositing (no GPU) copies every WebGL frame on
  // the processor, so the page's own choice there is the DOM renderer; a
  // renderer forced by a benchmark is taken either way.
  it.each<[RendererChoice, boolean, boolean]>([
    ['auto', true, true],
    ['auto', false, false],
    ['webgl', false, true],
    ['dom', true, false],
  ])('%s on a page composited=%s takes WebGL: %s', (choice, composited, webgl) => {
    expect(webglWanted(choice, composited)).toBe(webgl);
  });
});
