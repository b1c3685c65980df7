// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  FLOOD_BACKLOG_BYTES,
  FLOOD_SCAN_MS,
  FLOOD_SCAN_TAIL,
  lastBytes,
  OutputBacklog,
  SampledScan,
} from './output_pacing';

const bytes = (...values: number[]) => new Uint8Array(values);
const filled = (n: number, value: number) => new Uint8Array(n).fill(value);

describe('OutputBacklog', () => {
  test('a flood is on while the unparsed bytes reach the mark, and ends once', () => {
    const backlog = new OutputBacklog();
    backlog.written(FLOOD_BACKLOG_BYTES - 1);
    expect(backlog.flooding).toBe(false);
    backlog.written(1);
    expect(backlog.flooding).toBe(true);
    expect(backlog.parsed(0)).toBe(false);
    expect(backlog.parsed(1)).toBe(true);
    expect(backlog.flooding).toBe(false);
    expect(backlog.parsed(FLOOD_BACKLOG_BYTES)).toBe(false);
    backlog.written(1);
    expect(backlog.flooding).toBe(false);
  });
});

describe('lastBytes', () => {
  test.each([
    [[bytes(1, 2), bytes(3, 4, 5)], 3, [3, 4, 5]],
    [[bytes(1, 2), bytes(3, 4, 5)], 4, [2, 3, 4, 5]],
    [[bytes(1, 2), bytes(3)], 10, [1, 2, 3]],
    [[bytes(1, 2, 3, 4)], 2, [3, 4]],
    [[], 4, []],
  ])('%j, at most %i', (chunks, max, want) => {
    expect([...lastBytes(chunks, max)]).toEqual(want);
  });
});

describe('SampledScan', () => {
  function scanner() {
    const scanned: number[][] = [];
    let unread = 0;
    let timer: (() => void) | null = null;
    const scan = new SampledScan({
      scan: (b) => scanned.push([...b]),
      unread: () => unread++,
      later: (fn, ms) => {
        expect(ms).toBe(FLOOD_SCAN_MS);
        timer = fn;
        return () => {
          timer = null;
        };
      },
    });
    return {
      scan,
      scanned,
      unread: () => unread,
      fire: () => {
        const fn = timer;
        timer = null;
        fn?.();
      },
      timerSet: () => timer !== null,
    };
  }

  test('outside a flood every chunk is read whole, at once', () => {
    const s = scanner();
    s.scan.feed(bytes(1, 2), false);
    s.scan.feed(filled(3 * FLOOD_SCAN_TAIL, 7), false);
    expect(s.scanned.map((c) => c.length)).toEqual([2, 3 * FLOOD_SCAN_TAIL]);
    expect(s.timerSet()).toBe(false);
  });

  test('during a flood the end of the latest output is read once per interval', () => {
    const s = scanner();
    s.scan.feed(filled(FLOOD_SCAN_TAIL, 1), true);
    s.scan.feed(filled(FLOOD_SCAN_TAIL, 2), true);
    s.scan.feed(bytes(3, 3), true);
    expect(s.scanned).toEqual([]);
    expect(s.unread()).toBe(3);
    s.fire();
    expect(s.scanned.length).toBe(1);
    const read = s.scanned[0];
    expect(read.length).toBe(FLOOD_SCAN_TAIL);
    expect(read.slice(-3)).toEqual([2, 3, 3]);
    expect(read[0]).toBe(2);
    s.fire();
    expect(s.scanned.length).toBe(1);
  });

  test('the first chunk after a flood reads what the flood left first, then itself', () => {
    const s = scanner();
    s.scan.feed(bytes(1), true);
    s.scan.feed(bytes(2), false);
    expect(s.scanned).toEqual([[1], [2]]);
    expect(s.timerSet()).toBe(false);
  });

  test('disposing drops what is held and stops the timer', () => {
    const s = scanner();
    s.scan.feed(bytes(1), true);
    s.scan.dispose();
    expect(s.timerSet()).toBe(false);
    s.scan.flush();
    expect(s.scanned).toEqual([]);
  });
});
