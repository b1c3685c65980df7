import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AwayWatch, BRIEFING_DELAY_MS, readStoredTime } from './away_watch';
import { briefingDue } from './briefing';

const H = 3_600_000;
const START = 1_800_000_000_000;

function setup(stored: number) {
  const shows: number[] = [];
  const writes: number[] = [];
  let shown = false;
  const watch = new AwayWatch({
    now: () => Date.now(),
    read: () => stored,
    write: (ms) => void writes.push(ms),
    due: (lastSeen, now) => briefingDue({}, lastSeen, now),
    shown: () => shown,
    show: (since) => {
      shows.push(since);
      shown = true;
    },
  });
  return { watch, shows, writes, close: () => (shown = false) };
}

describe('the away watch', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  test.each([
    ['away 9 h: the briefing follows the start', 9, true],
    ['away 7 h: none', 7, false],
  ])('%s', (_name, hours, shows) => {
    const w = setup(START - hours * H);
    w.watch.start();
    expect(w.writes).toEqual([START]);
    vi.advanceTimersByTime(BRIEFING_DELAY_MS - 1);
    expect(w.shows).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(w.shows).toEqual(shows ? [START - hours * H] : []);
  });

  test('a press within the first seconds does not swallow the start-up briefing, nor doubles it', () => {
    const w = setup(START - 9 * H);
    w.watch.start();
    vi.advanceTimersByTime(2_000);
    w.watch.seen();
    vi.advanceTimersByTime(BRIEFING_DELAY_MS);
    expect(w.shows).toEqual([START - 9 * H]);
  });

  test('hours without a press in an open window: the next press brings one, once', () => {
    const w = setup(0);
    w.watch.start();
    vi.advanceTimersByTime(BRIEFING_DELAY_MS);
    expect(w.shows).toEqual([]);
    const lastPress = Date.now();
    w.watch.seen();
    vi.advanceTimersByTime(8 * H);
    w.watch.seen();
    w.watch.seen();
    expect(w.shows).toEqual([lastPress]);
    w.close();
    vi.advanceTimersByTime(60_000);
    w.watch.seen();
    expect(w.shows).toHaveLength(1);
  });

  test('the stored copy is written at most once a minute, and on leaving', () => {
    const w = setup(0);
    w.watch.start();
    for (let i = 0; i < 12; i++) {
      vi.advanceTimersByTime(10_000);
      w.watch.seen();
    }
    expect(w.writes).toEqual([START, START + 60_000, START + 120_000]);
    vi.advanceTimersByTime(5_000);
    w.watch.seen();
    w.watch.flush();
    expect(w.writes.at(-1)).toBe(START + 125_000);
  });

  test.each([
    [null, 0],
    ['', 0],
    ['abc', 0],
    ['-5', 0],
    ['1800000000000', 1_800_000_000_000],
  ])('stored text %j reads as %d', (text, ms) => {
    expect(readStoredTime(text)).toBe(ms);
  });
});
