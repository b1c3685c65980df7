// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { headingInto, placeSubmenu } from './submenu_geometry';

const sub = { left: 300, top: 100, right: 500, bottom: 200 };

describe('heading into an open submenu', () => {
  test.each([
    ['one point is not enough', [{ x: 310, y: 150 }], false],
    [
      'inside the submenu',
      [
        { x: 100, y: 10 },
        { x: 310, y: 150 },
      ],
      true,
    ],
    [
      'diagonally down towards it across other rows',
      [
        { x: 200, y: 60 },
        { x: 220, y: 80 },
        { x: 250, y: 120 },
      ],
      true,
    ],
    [
      'moving away from it',
      [
        { x: 200, y: 60 },
        { x: 190, y: 70 },
      ],
      false,
    ],
    [
      'straight down past the triangle',
      [
        { x: 200, y: 60 },
        { x: 205, y: 260 },
      ],
      false,
    ],
    [
      'towards a submenu on the left',
      [
        { x: 600, y: 150 },
        { x: 560, y: 140 },
      ],
      true,
    ],
  ])('%s', (_what, points, want) => expect(headingInto(points, sub)).toBe(want));
});

describe('placing a submenu beside its row', () => {
  const win = { width: 1000, height: 600 };
  const row = (left: number, top: number) => ({ left, top, right: left + 200, bottom: top + 24 });
  test.each([
    [
      'right of the row when it fits',
      row(100, 50),
      { width: 200, height: 100 },
      { x: 302, y: 46, height: 100 },
    ],
    [
      'left when the right side is full',
      row(700, 50),
      { width: 200, height: 100 },
      { x: 498, y: 46, height: 100 },
    ],
    [
      'moved up to end below the row near the bottom',
      row(100, 560),
      { width: 200, height: 100 },
      { x: 302, y: 488, height: 100 },
    ],
    [
      'too tall: the available height, scrolling',
      row(100, 50),
      { width: 200, height: 900 },
      { x: 302, y: 8, height: 584 },
    ],
    [
      'no room either side: the wider side, 8 pixels in',
      row(10, 50),
      { width: 985, height: 50 },
      { x: 8, y: 46, height: 50 },
    ],
  ])('%s', (_what, r, size, want) => expect(placeSubmenu(r, size, win)).toEqual(want));
});
