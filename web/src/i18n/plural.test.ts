import { beforeAll, describe, expect, test } from 'vitest';
import en from './catalogues/en';
import ja from './catalogues/ja';
import ko from './catalogues/ko';
import zh from './catalogues/zh';
import { choosePlurals } from './plural';
import { loadMessages, translate } from './translate';

const catalogues = { ko, en, ja, zh };
const COUNTS = [0, 1, 2, 5, 21];

// The placeholders that carry a count: "n" in every language, and any that an English text gives plural forms.
const countNames = new Set(['n']);
for (const text of Object.values(en))
  for (const m of text.matchAll(/\{([A-Za-z0-9_]+), plural,/g)) countNames.add(m[1]);
const takesCount = (text: string) =>
  [...countNames].some((name) => text.includes(`{${name}}`) || text.includes(`{${name}, plural,`));
const countTexts = Object.keys(ko).filter((key) =>
  Object.values(catalogues).some((catalogue) => takesCount(catalogue[key])),
);

// Words after "1" that end in "s" without being a plural noun: verbs and
// words that are no noun of the count.
const NOT_PLURAL = new Set([
  'these',
  'this',
  'is',
  'was',
  'has',
  'its',
  'as',
  'works',
  'sends',
  'belongs',
  'becomes',
  'differs',
]);
// Words after a count that end its phrase: what follows is no noun of it.
const ENDS_PHRASE = new Set(['with', 'of', 'to', 'in', 'on', 'at', 'for', 'and', 'or']);

/** Every placeholder of a text, a count or not: a value of any of them may be a number. */
const placeholders = (text: string) => [
  ...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)[},]/g)].map((m) => m[1])),
];

/** The nouns a text puts right after a "1" (of its own or of a value). */
function nounsAfterOne(text: string): string[] {
  const nouns: string[] = [];
  for (const m of text.matchAll(/(?<![\d.#+:'])1 (?:(\p{L}+) )?(\p{L}+)\b/gu)) {
    const [first, second] = [m[1], m[2]];
    if (first && ENDS_PHRASE.has(first)) continue;
    const noun = first && !/s$/.test(first) ? second : (first ?? second);
    if (!NOT_PLURAL.has(noun)) nouns.push(noun);
  }
  return nouns;
}

describe('counts in every catalogue', () => {
  beforeAll(() => Promise.all(['en', 'ja', 'zh'].map(loadMessages)));

  test('the scan finds the count texts', () => {
    expect(countTexts).toEqual(
      expect.arrayContaining(['tab.hiddenLeft', 'proj.confirmClose', 'proj.closed', 'proj.sub']),
    );
  });

  for (const lang of Object.keys(catalogues))
    test(`${lang}: every count text renders each count with no placeholder or plural block left`, () => {
      for (const key of countTexts)
        for (const count of COUNTS) {
          const params = Object.fromEntries([...countNames].map((name) => [name, count]));
          const text = translate(lang, key, params);
          const where = `${lang} ${key} ${count}`;
          for (const name of countNames) expect(text, where).not.toMatch(new RegExp(`\\{${name}[},]`));
          expect(text, where).not.toMatch(/, plural,|#\s|\{(one|other) /);
          expect(text, where).toContain(String(count));
        }
    });

  test('English puts a singular noun after 1 and never writes "(s)", whatever value is the count', () => {
    const wrong: string[] = [];
    for (const [key, source] of Object.entries(en))
      for (const count of COUNTS) {
        // Every value at once: the text does not say which of them are counts.
        const params = Object.fromEntries(placeholders(source).map((name) => [name, count]));
        const text = translate('en', key, params);
        if (text.includes('(s)')) wrong.push(`${key} ${count}: "${text}"`);
        if (count !== 1) continue;
        for (const noun of nounsAfterOne(text))
          if (/[^s]s$/.test(noun)) wrong.push(`${key}: "${noun}" after 1 in "${text}"`);
      }
    expect(wrong).toEqual([]);
  });

  test('the scan of nouns after 1 sees a plural noun after a count and an adjective, not a verb or a phrase', () => {
    expect(nounsAfterOne('Opened 1 new tabs, 1 already open')).toEqual(['tabs', 'open']);
    expect(nounsAfterOne('1 servers, 1 key files')).toEqual(['servers', 'files']);
    expect(nounsAfterOne('1 is missing · 1 with settings · 1 file')).toEqual(['file']);
  });

  for (const lang of Object.keys(catalogues))
    test(`${lang}: every text renders a count of each of the language's plural categories`, () => {
      const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
      const rule = new Intl.PluralRules(lang);
      // A number of each category the language has, among the first hundred.
      const samples = categories.map(
        (c) => Array.from({ length: 100 }, (_, i) => i).find((n) => rule.select(n) === c) ?? 0,
      );
      const wrong: string[] = [];
      for (const [key, source] of Object.entries(catalogues[lang as keyof typeof catalogues]))
        for (const count of samples) {
          const params = Object.fromEntries(placeholders(source).map((name) => [name, count]));
          const text = translate(lang, key, params);
          if (/, plural,|\{(?:one|other|few|many|two|zero) /.test(text))
            wrong.push(`${key} ${count}: "${text}"`);
        }
      expect(wrong).toEqual([]);
    });

  test('the rule chooses the form by the language and keeps the text around the block', () => {
    const text = 'Closed {n, plural, one {# tab} other {# tabs}} of {name}';
    expect(choosePlurals('en', text, { n: 1 })).toBe('Closed 1 tab of {name}');
    expect(choosePlurals('en', text, { n: 0 })).toBe('Closed 0 tabs of {name}');
    expect(choosePlurals('en', text, { n: 21 })).toBe('Closed 21 tabs of {name}');
    expect(choosePlurals('ja', text, { n: 1 })).toBe('Closed 1 tabs of {name}');
    expect(choosePlurals('en', '{n, plural, =0 {none} one {# tab} other {# tabs}}', { n: 0 })).toBe('none');
    expect(choosePlurals('en', text, {})).toBe(text);
  });
});
