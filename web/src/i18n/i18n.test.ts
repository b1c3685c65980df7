import { afterEach, describe, expect, test } from 'vitest';
import en from './catalogues/en';
import ja from './catalogues/ja';
import ko from './catalogues/ko';
import zh from './catalogues/zh';
import { forgetLoadedCataloguesForTests, loadLocale, loadMessages, messagesOf, translate } from './translate';

const catalogues = { ko, en, ja, zh };
// A plural block ("{n, plural, one {…} other {…}}") stands for its count's placeholder.
const placeholders = (text: string) =>
  [...text.matchAll(/\{([A-Za-z0-9_]+)(?:\}|, plural,)/g)].map((m) => m[1]).sort();

describe('catalogues', () => {
  test('all four hold the same keys with the same placeholders and no empty text', () => {
    const keys = Object.keys(ko).sort();
    for (const [lang, catalogue] of Object.entries(catalogues)) {
      expect(Object.keys(catalogue).sort(), lang).toEqual(keys);
      for (const key of keys) {
        expect(catalogue[key].trim(), `${lang} ${key}`).not.toBe('');
        expect(placeholders(catalogue[key]), `${lang} ${key}`).toEqual(placeholders(ko[key]));
      }
    }
  });

  test('every key is a namespace and a name joined by a full stop', () => {
    // The assistant's tool titles are named after their tools, whose names join words with "_".
    const toolTitle = /^assistant\.do\.[a-z]+(_[a-z]+)*$/;
    for (const key of Object.keys(ko))
      if (!toolTitle.test(key)) expect(key).toMatch(/^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/);
  });
});

describe('translate', () => {
  afterEach(() => {
    forgetLoadedCataloguesForTests();
    localStorage.clear();
  });

  test('fills placeholders in the given language', async () => {
    await loadMessages('en');
    expect(translate('en', 'app.confirmQuit', { n: 3 })).toBe('3 sessions still connected. Quit anyway?');
  });

  test.each([
    ['a language not loaded yet falls back to Korean', 'en', 'app.quit', undefined, '종료'],
    ['an unknown key is the key itself', 'ja', 'no.suchKey', undefined, 'no.suchKey'],
    ['a placeholder without a parameter stays', 'ko', 'tabbar.closedN', undefined, ko['tabbar.closedN']],
    ['a parameter the text does not name is ignored', 'ko', 'app.quit', { n: 1 }, '종료'],
    ['a value is inserted literally', 'ko', 'sdrag.failed', { err: '$& {x}' }, '보내지 못했습니다: $& {x}'],
  ])('%s', (_name, code, key, params, expected) => {
    expect(translate(code, key, params)).toBe(expected);
  });

  test('replacements run in the order of the parameters', () => {
    expect(translate('ko', 'sdrag.failed', { err: '{n}', n: 4 })).toBe('보내지 못했습니다: 4');
  });

  test('a loaded language is looked up in its own catalogue', async () => {
    await loadMessages('ja');
    expect(messagesOf('ja')).toBe(ja);
    expect(translate('ja', 'app.quit')).toBe('終了');
  });

  test.each([
    ['fr', 'ko'],
    ['', 'ko'],
    ['zh', 'zh'],
  ])('stored language %j starts as %s', (stored, expected) => {
    localStorage.setItem('corvella.locale', stored);
    expect(loadLocale()).toBe(expected);
  });
});
