// @vitest-environment node
import { beforeAll, describe, expect, test } from 'vitest';
import en from '../../i18n/catalogues/en';
import { loadMessages, translate } from '../../i18n/translate';
import { matchingSections, SECTION_ITEMS, SECTIONS } from './sections';

beforeAll(async () => {
  await Promise.all(['en', 'ja', 'zh'].map((l) => loadMessages(l)));
});

const find = (locale: string, query: string) => matchingSections(query, (k) => translate(locale, k));

describe('section search', () => {
  test.each([
    ['en', '', [...SECTIONS]],
    ['en', 'zzz', []],
    ['en', 'ntfy', ['notifications']],
    ['en', '  NTFY ', ['notifications']],
    ['en', 'scroll', ['terminal']],
    ['en', 'Shortcuts', ['shortcuts']],
    // A label's text finds its section, not only the search words.
    ['en', 'ligatures', ['appearance']],
    ['en', 'sudo', ['terminal']],
    ['en', 'file manager', ['startup']],
    ['en', 'urgency', ['notifications']],
    ['ko', '스크롤', ['terminal']],
    ['ko', '실험실', ['labs']],
    ['ko', '코딩 합자', ['appearance']],
    ['ja', 'ショートカット', ['shortcuts']],
    ['ja', 'おやすみ', ['notifications']],
    ['zh', '快捷键', ['shortcuts']],
    ['zh', '勿扰', ['notifications']],
  ])('%s "%s" lists %j', (locale, query, sections) => {
    expect(find(locale, query)).toEqual(sections);
  });

  test('every item key has a text of its own in every language', () => {
    for (const keys of Object.values(SECTION_ITEMS))
      for (const key of keys ?? []) {
        expect(en[key], key).toBeTruthy();
        for (const locale of ['ko', 'ja', 'zh'])
          expect(translate(locale, key), `${locale} ${key}`).not.toBe(key);
      }
  });

  test('each language shows its own section titles', () => {
    const titles = (locale: string) => SECTIONS.map((id) => translate(locale, `settings.${id}`));
    expect(titles('ko')[0]).toBe('모양');
    expect(titles('en')[0]).toBe('Appearance');
    expect(
      new Set([...titles('ko'), ...titles('en'), ...titles('ja'), ...titles('zh')]).size,
    ).toBeGreaterThan(40);
  });
});
