import { describe, expect, it } from 'vitest';
import {
  dockedRect,
  dragGrip,
  dragHead,
  panelRect,
  pillBottom,
  readPos,
  readSize,
  talkInset,
} from './panel_geometry';

describe('docked panel', () => {
  it.each([
    // size, window, inset -> rect, over
    [{ w: 800, h: 540 }, 600, 900, 0, { x: 16, y: 316, w: 568, h: 540 }, false],
    [{ w: 400, h: 540 }, 200, 200, 0, { x: -116, y: -104, w: 300, h: 260 }, false],
    [{ w: 400, h: 540 }, 1000, 800, talkInset(true, false), { x: 152, y: 216, w: 400, h: 540 }, false],
    [{ w: 400, h: 540 }, 700, 800, talkInset(true, false), { x: 284, y: 216, w: 400, h: 540 }, true],
    [{ w: 400, h: 540 }, 1000, 800, talkInset(true, true), { x: 462, y: 216, w: 400, h: 540 }, false],
    [{ w: 400, h: 900 }, 1000, 800, 0, { x: 584, y: 56, w: 400, h: 700 }, false],
    [{ w: 400.4, h: 540.6 }, 1000, 800, 0, { x: 584, y: 215, w: 400, h: 541 }, false],
  ])('%o in %i x %i with inset %i', (size, vw, vh, inset, rect, over) => {
    expect(dockedRect(size, vw, vh, inset)).toEqual({ ...rect, over });
  });

  it('lifts the pill of a panel docked over the talk panel', () => {
    expect(pillBottom(true) - pillBottom(false)).toBe(40);
  });
});

describe('moved panel', () => {
  it.each([
    [{ x: 100, y: 100 }, { w: 400, h: 540 }, 1000, 800, { x: 100, y: 100, w: 400, h: 540 }],
    [{ x: -50, y: -50 }, { w: 400, h: 540 }, 1000, 800, { x: 4, y: 4, w: 400, h: 540 }],
    [{ x: 900, y: 700 }, { w: 400, h: 540 }, 1000, 800, { x: 596, y: 256, w: 400, h: 540 }],
    [{ x: 10, y: 10 }, { w: 2000, h: 2000 }, 1000, 800, { x: 4, y: 4, w: 992, h: 792 }],
    [{ x: 10, y: 10 }, { w: 100, h: 100 }, 200, 200, { x: 4, y: 4, w: 300, h: 260 }],
  ])('%o of %o in %i x %i', (pos, size, vw, vh, rect) => {
    expect(panelRect(size, pos, vw, vh, 0)).toEqual({ ...rect, over: false });
  });
});

describe('stored frame', () => {
  it.each([
    ['{"w":500,"h":600}', { w: 500, h: 600 }],
    ['{"w":"500","h":600}', { w: 400, h: 540 }],
    ['{"w":500}', { w: 400, h: 540 }],
    ['not json', { w: 400, h: 540 }],
    [null, { w: 400, h: 540 }],
  ])('size %s', (raw, size) => {
    expect(readSize(raw)).toEqual(size);
  });

  it.each([
    ['{"x":5,"y":6}', { x: 5, y: 6 }],
    ['{"x":5}', null],
    ['[1,2]', null],
    ['{', null],
    [null, null],
  ])('position %s', (raw, pos) => {
    expect(readPos(raw)).toEqual(pos);
  });
});

describe('dragging', () => {
  const docked = { x: 584, y: 216, w: 400, h: 540 };

  it('moves the panel by its head and keeps it inside', () => {
    expect(dragHead(docked, -100, -50, 1000, 800)).toEqual({
      size: { w: 400, h: 540 },
      pos: { x: 484, y: 166 },
    });
    expect(dragHead(docked, 500, 500, 1000, 800).pos).toEqual({ x: 596, y: 256 });
  });

  it.each([
    ['nw', -50, -40, null, { w: 450, h: 580 }],
    ['n', 0, -40, null, { w: 400, h: 580 }],
    ['w', -50, 0, null, { w: 450, h: 540 }],
    ['se', 10, 10, { x: 584, y: 216 }, { w: 410, h: 550 }],
    ['ne', 0, -40, { x: 584, y: 176 }, { w: 400, h: 580 }],
    ['sw', -20, 0, { x: 564, y: 216 }, { w: 420, h: 540 }],
  ] as const)('a docked panel pulled by %s', (g, dx, dy, pos, size) => {
    expect(dragGrip(docked, true, g, dx, dy, 1000, 800)).toEqual({ size, pos });
  });

  it.each([
    ['e', -500, 0, { x: 100, y: 100, w: 300, h: 400 }],
    ['e', 5000, 0, { x: 100, y: 100, w: 896, h: 400 }],
    ['w', 5000, 0, { x: 200, y: 100, w: 300, h: 400 }],
    ['n', 0, 5000, { x: 100, y: 240, w: 400, h: 260 }],
    ['s', 0, 5000, { x: 100, y: 100, w: 400, h: 696 }],
  ] as const)('never shrinks below the minimum nor leaves the window (%s by %i, %i)', (g, dx, dy, rect) => {
    const f = dragGrip({ x: 100, y: 100, w: 400, h: 400 }, false, g, dx, dy, 1000, 800);
    expect({ ...f.pos, ...f.size }).toEqual(rect);
  });
});
