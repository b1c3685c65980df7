// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hiddenCount, justUpdatedVersion, parseReleaseList, shownCount } from './release_notes';

describe('release list', () => {
  it.each([
    [
      '{"releases":[{"version":"2.41.0","changelog":"a\\nb"},{"version":"2.40.0"}]}',
      [
        { version: '2.41.0', changelog: 'a\nb' },
        { version: '2.40.0', changelog: '' },
      ],
    ],
    ['{"releases":{"version":"1"}}', []],
    ['{}', []],
    ['null', []],
    [
      '{"releases":[{"changelog":"no version"},7,{"version":"1.0.0","extra":true}]}',
      [{ version: '1.0.0', changelog: '' }],
    ],
  ])('%s', (text, want) => {
    expect(parseReleaseList(text)).toEqual(want);
  });

  it('throws for text that is not JSON', () => {
    expect(() => parseReleaseList('<html>')).toThrow();
  });

  it('shows 3, then 13, then all 15; the button counts 12, 2, then hides', () => {
    expect([0, 1, 2].map((c) => shownCount(15, c))).toEqual([3, 13, 15]);
    expect([0, 1, 2].map((c) => hiddenCount(15, c))).toEqual([12, 2, 0]);
    expect(hiddenCount(2, 0)).toBe(0);
  });
});

describe('updated banner', () => {
  it.each([
    [null, '2.41.0', null],
    ['2.41.0', '2.41.0', null],
    ['2.40.3', '2.41.0', '2.41.0'],
  ])('stored %s, running %s', (stored, current, want) => {
    expect(justUpdatedVersion(stored, current)).toBe(want);
  });
});
