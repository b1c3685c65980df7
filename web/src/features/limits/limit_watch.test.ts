import { describe, expect, test } from 'vitest';
import { LimitWatch, limitLevel, sameWindow } from './limit_watch';

const T = 1_800_000_000_000;

describe('limit marks', () => {
  test.each([
    [79.9, 0],
    [80, 80],
    [94.99, 80],
    [95, 95],
    [100, 95],
  ])('%d %% is level %d', (pct, level) => {
    expect(limitLevel(pct)).toBe(level);
  });

  test.each([
    ['equal', T, T, true],
    ['both unknown', null, null, true],
    ['59 s apart', T, T + 59_000, true],
    ['exactly 60 s apart', T, T + 60_000, false],
    ['one unknown', T, null, false],
  ] as const)('same window: %s', (_name, a, b, same) => {
    expect(sameWindow(a, b)).toBe(same);
  });

  // Each case: the readings in order (percent, reset time) and the warning each one raises.
  test.each([
    [
      '82 then 85 in one window warns once',
      [
        [82, T],
        [85, T],
      ],
      [80, null],
    ],
    [
      'a new window at 81 warns again',
      [
        [82, T],
        [85, T],
        [81, T + 5 * 3_600_000],
      ],
      [80, null, 80],
    ],
    ['96 at the first reading (a restart) warns once, at 95', [[96, T]], [95]],
    [
      '80 then 95 warns at both',
      [
        [80, T],
        [95, T + 30_000],
      ],
      [80, 95],
    ],
    [
      '95 twice warns once',
      [
        [95, T],
        [97, T],
      ],
      [95, null],
    ],
    [
      'a window that went without its reset time starts over',
      [
        [85, T],
        [86, null],
      ],
      [80, 80],
    ],
    [
      'a reading that falls re-arms the warning',
      [
        [85, T],
        [50, T],
        [85, T],
      ],
      [80, null, 80],
    ],
    [
      'below 80 never warns',
      [
        [10, null],
        [79, null],
      ],
      [null, null],
    ],
  ] as const)('%s', (_name, readings, warnings) => {
    const watch = new LimitWatch();
    expect(readings.map(([usedPercent, resetsAtMs]) => watch.check({ usedPercent, resetsAtMs }))).toEqual(
      warnings,
    );
  });
});
