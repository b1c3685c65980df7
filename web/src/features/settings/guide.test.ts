// @vitest-environment node
import { beforeAll, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { filterGuide, GUIDE_GROUPS, splitKeys } from './guide';

beforeAll(() => loadMessages('en'));

const en = (k: string) => translate('en', k);

describe('guide search', () => {
  test('no query shows all 26 cards in three groups', () => {
    expect(filterGuide('', en).map((g) => g.cards.length)).toEqual([7, 8, 11]);
  });

  test('"ctrl" shows the cards holding it in any case and hides groups without any', () => {
    const expected = GUIDE_GROUPS.flatMap((g) => g.cards).filter((card) =>
      `${en(`${card}T`)} ${en(`${card}B`)}`.toLowerCase().includes('ctrl'),
    ).length;
    const groups = filterGuide('  CTRL ', en);
    expect(groups.reduce((n, g) => n + g.cards.length, 0)).toBe(expected);
    expect(groups.every((g) => g.cards.length > 0)).toBe(true);
    expect(expected).toBeGreaterThan(0);
  });

  test('a word no card has shows nothing', () => {
    expect(filterGuide('qqqxyz', en)).toEqual([]);
  });

  test('every card has a title and a body in each language', async () => {
    await Promise.all(['ja', 'zh'].map((l) => loadMessages(l)));
    for (const locale of ['ko', 'en', 'ja', 'zh'])
      for (const card of GUIDE_GROUPS.flatMap((g) => g.cards))
        for (const part of ['T', 'B']) expect(translate(locale, `${card}${part}`)).not.toBe(`${card}${part}`);
  });
});

describe('key caps in guide texts', () => {
  test.each([
    ['Press Ctrl+Shift+\\ to split', ['Ctrl+Shift+\\']],
    ['Ctrl+Tab and Ctrl+1…9 switch', ['Ctrl+Tab', 'Ctrl+1']],
    ['F5 or F12, not F123 or PDF1', ['F5', 'F12']],
    ['Alt+← goes back; Cmd+K too', ['Alt+←', 'Cmd+K']],
    ['Shift alone is no key', []],
  ])('%j shows %j as keys', (text, keys) => {
    const parts = splitKeys(text);
    expect(parts.filter((p) => p.key).map((p) => p.text)).toEqual(keys);
    expect(parts.map((p) => p.text).join('')).toBe(text);
  });
});
