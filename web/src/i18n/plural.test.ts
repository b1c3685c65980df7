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

// Words after "1" that end in "s" without being a plural noun.
const NOT_PLURAL = new Set(['these', 'this', 'is', 'was', 'has', 'its', 'as']);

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

  test('English puts a singular noun after 1 and never writes "(s)"', () => {
    for (const key of countTexts)
      for (const count of COUNTS) {
        const params = Object.fromEntries([...countNames].map((name) => [name, count]));
        const text = translate('en', key, params);
        const where = `${key} ${count}`;
        expect(text, where).not.toContain('(s)');
        if (count !== 1) continue;
        for (const m of text.matchAll(/(?<![\d.#+])1 (?:(\p{L}+) )?(\p{L}+)\b/gu)) {
          const [first, second] = [m[1], m[2]];
          const noun = first && !/s$/.test(first) ? second : (first ?? second);
          if (!NOT_PLURAL.has(noun)) expect(noun, `${where}: "${text}"`).not.toMatch(/[^s]s$/);
        }
      }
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
