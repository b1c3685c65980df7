// Money compared as the person reads it: in whole cents, never as the sum
// of floating-point prices, so $2.40 of a $3 budget is its 80 % (3 × 0.8 is
// 2.4000000000000004 in floating point, and would not be).

/** An amount of dollars in whole cents. */
export const toCents = (usd: number): number => Math.round(usd * 100);

/** Whether `spent` reaches `percent` % of `cap`, both in dollars, compared in whole cents. */
export function reachesShare(spent: number, cap: number, percent: number): boolean {
  return toCents(spent) * 100 >= toCents(cap) * percent;
}
