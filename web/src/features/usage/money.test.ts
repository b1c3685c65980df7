// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { budgetLevel } from '../status/status_model';
import { reachesShare } from './money';

// Every budget from $0.01 to $1,000, in cents.
const BUDGETS = Array.from({ length: 100_000 }, (_, i) => i + 1);

describe('money thresholds in whole cents', () => {
  test('at every budget, 80 % and the whole warn from their first cent and not a cent before', () => {
    const wrong: string[] = [];
    for (const c of BUDGETS) {
      const cap = c / 100;
      const near = Math.ceil((c * 80) / 100);
      const at = (cents: number) => budgetLevel(cents / 100, cap);
      // The dollars as a sum of prices reaches them too: cap × 0.8 in floating point.
      if (near * 100 === c * 80 && budgetLevel(cap * 0.8, cap) !== 1 && near < c) wrong.push(`${c}: cap × 0.8`);
      if (at(near) !== (near >= c ? 2 : 1)) wrong.push(`${c}: ${near} is not near`);
      if (near > 0 && at(near - 1) !== 0) wrong.push(`${c}: ${near - 1} is near`);
      if (at(c) !== 2 || at(c - 1) === 2) wrong.push(`${c}: the cap`);
    }
    expect(wrong.slice(0, 10)).toEqual([]);
  });

  test('$2.40 of $3, $4.80 of $6, $5.60 of $7 and $9.60 of $12 are their 80 %', () => {
    for (const cap of [3, 6, 7, 12]) expect(reachesShare(cap * 0.8, cap, 80)).toBe(true);
  });

  test('no cap, or one under a cent, has no level', () => {
    for (const cap of [0, -1, Number.NaN, 0.004]) expect(budgetLevel(1, cap)).toBeNull();
  });
});
