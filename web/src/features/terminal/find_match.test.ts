import { describe, expect, test } from 'vitest';
import { answerFind, type FindAnswer, type FindHeld, type FindMove, type FindQuery } from './find_match';

const LIMIT = 1000;

// A buffer of `total` matches of "ab", none, one or three a line, after
// text of its own, and every match found the plain way.
function buffer(total: number) {
  const lines: string[] = [];
  const matches: Array<[number, number]> = [];
  for (let i = 0; matches.length < total || i < 3; i++) {
    const want = Math.min([0, 1, 3, 2][i % 4], total - matches.length);
    let text = `${i}-a-b`;
    for (let k = 0; k < want; k++) text += ' AB';
    lines.push(text);
    for (let at = text.indexOf('AB'); at >= 0; at = text.indexOf('AB', at + 1)) matches.push([i, at]);
  }
  return { lines, matches };
}

const held = (lines: string[]): FindHeld => {
  const h: FindHeld = { lines: [], counted: null };
  answerFind(h, { lines, reset: true });
  return h;
};

// A search from line:offset, by default for "ab" in any case.
const ask = (h: FindHeld, line: number, offset: number, move: FindMove, search: Partial<FindQuery> = {}) =>
  answerFind(h, {
    term: 'ab',
    regex: false,
    caseSensitive: false,
    line,
    offset,
    move,
    limit: LIMIT,
    ...search,
  }) as FindAnswer;

const sizes = [0, 1, 999, 1000, 1001, 5000, 120_000];

describe('the worker counts every match and answers a window around the chosen one', () => {
  test.each(sizes)('%i matches', (total) => {
    const { lines, matches } = buffer(total);
    expect(matches.length).toBe(total);
    const h = held(lines);
    // Anchors at, just past and just before matches around the window's edges and both ends, and off the buffer's ends.
    const anchors: Array<[number, number]> = [
      [0, 0],
      [lines.length, 0],
      [lines.length - 1, 1000],
    ];
    for (const k of [
      0,
      1,
      LIMIT / 2,
      LIMIT - 1,
      LIMIT,
      LIMIT + 1,
      Math.floor(total / 2),
      total - 2,
      total - 1,
    ])
      if (k >= 0 && k < total) {
        const [line, offset] = matches[k];
        anchors.push([line, offset], [line, offset + 1], [line, offset - 1], [line, 0]);
      }
    for (const [line, offset] of anchors)
      for (const move of ['incremental', 'next', 'previous'] as const) {
        const what = `${total} matches, from ${line}:${offset}, ${move}`;
        const after = matches.findIndex(([l, o]) => l > line || (l === line && o >= offset));
        const ahead = after < 0 ? total : after;
        const chosen =
          total === 0
            ? -1
            : move === 'previous'
              ? ahead > 0
                ? ahead - 1
                : total - 1
              : ahead < total
                ? ahead
                : 0;
        const answer = ask(h, line, offset, move);
        if ('error' in answer) throw new Error(answer.error);
        expect([answer.total, answer.chosen], what).toEqual([total, chosen]);
        // The positions answered are the matches from `first` on, at most LIMIT, the chosen one among them.
        const shown = Math.min(LIMIT, total);
        expect(answer.hits.length, what).toBe(3 * shown);
        if (total === 0) continue;
        expect(answer.first, what).toBeLessThanOrEqual(chosen);
        expect(answer.first + shown, what).toBeGreaterThan(chosen);
        const expected = matches.slice(answer.first, answer.first + shown).flatMap(([l, o]) => [l, o, 2]);
        expect(Array.from(answer.hits), what).toEqual(expected);
      }
  });

  test('new lines, or another search, are counted again', () => {
    const h = held(buffer(1500).lines);
    const total = (search: Partial<FindQuery> = {}) => {
      const answer = ask(h, 0, 0, 'incremental', search);
      return 'error' in answer ? answer : answer.total;
    };
    expect(total()).toBe(1500);
    expect(total({ term: 'AB' })).toBe(1500);
    expect(total({ term: 'AB', caseSensitive: true })).toBe(1500);
    expect(total({ caseSensitive: true })).toBe(0);
    // Each line's own "a-" as well.
    expect(total({ term: 'a.', regex: true })).toBe(1500 + buffer(1500).lines.length);
    answerFind(h, { lines: buffer(7).lines, reset: true });
    expect(total()).toBe(7);
    answerFind(h, { lines: ['ab ab'], reset: false });
    expect(total()).toBe(9);
    expect(total({ term: '(', regex: true })).toHaveProperty('error');
  });
});
