import { describe, expect, test } from 'vitest';
import { chipsToDrop, DROP_ORDER, type ChipBox } from './chip_room';

// Every chip of the order once, 50 px each, 4 px apart, with one chip that never goes.
const GAP = 4;
const chips: ChipBox[] = [{ rank: -1, width: 30 }, ...DROP_ORDER.map((_, rank) => ({ rank, width: 50 }))];
const widthOf = (kept: ChipBox[]) =>
  kept.reduce((s, c) => s + c.width, 0) + GAP * Math.max(0, kept.length - 1);

describe('chips that give way', () => {
  test('at every room from none to all, the kept chips fit (but the one that never goes), and the order is kept', () => {
    const wrong: number[] = [];
    const full = widthOf(chips);
    for (let room = 0; room <= full + 10; room++) {
      const drop = chipsToDrop(chips, GAP, room);
      const kept = chips.filter((_, i) => !drop.has(i));
      const dropped = [...drop].map((i) => chips[i].rank).sort((a, b) => a - b);
      // The dropped are exactly the first of the order, as few as make the rest fit.
      const prefix = dropped.every((r, k) => r === k);
      const fits = widthOf(kept) <= room || kept.every((c) => c.rank < 0);
      const fewest = drop.size === 0 || widthOf(kept) + 50 + GAP > room;
      if (!prefix || !fits || !fewest || drop.has(0)) wrong.push(room);
    }
    expect(wrong).toEqual([]);
  });

  test('chips that are not shown count for nothing', () => {
    expect(
      chipsToDrop(
        [
          { rank: 0, width: 0 },
          { rank: 1, width: 40 },
        ],
        GAP,
        40,
      ),
    ).toEqual(new Set());
  });
});
