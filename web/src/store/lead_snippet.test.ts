// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Snippet } from '../api/records';
import en from '../i18n/catalogues/en';
import ja from '../i18n/catalogues/ja';
import ko from '../i18n/catalogues/ko';
import zh from '../i18n/catalogues/zh';
import { healLeadSnippets, isLeadSnippet, KNOWN_LEAD_DIGESTS, leadDigest } from './lead_snippet';

const snippet = (name: string, body: string, id = ''): Snippet => ({ id, name, body });

describe('lead digest', () => {
  test.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('FNV-1a of %j is %s', (text, digest) => {
    expect(leadDigest(text)).toBe(digest);
  });

  test('a character outside the basic plane is combined whole, not as two halves', () => {
    expect(leadDigest('🐙')).toBe('1d4da554');
  });

  test('the lead body of every language is known', () => {
    for (const catalogue of [ko, en, ja, zh])
      expect(KNOWN_LEAD_DIGESTS.has(leadDigest(catalogue['snippet.leadBody']))).toBe(true);
  });
});

describe('healing lead snippets', () => {
  const target = snippet(en['snippet.leadName'], en['snippet.leadBody']);

  test('a Korean lead becomes the English one, and a second copy goes', () => {
    const list = [
      snippet('build', 'make', 's0'),
      snippet(ko['snippet.leadName'], ko['snippet.leadBody'], 's1'),
      snippet(ko['snippet.leadName'], ko['snippet.leadBody'], 's2'),
    ];
    expect(healLeadSnippets(list, target)).toEqual([
      list[0],
      { ...list[1], name: target.name, body: target.body },
    ]);
  });

  test('a lead whose body the user edited stays as written', () => {
    const edited = snippet('Make this a lead', 'You are the lead for this task. Only review.');
    expect(isLeadSnippet(edited)).toBe(true);
    expect(healLeadSnippets([edited], target)).toBeNull();
  });

  test('a current lead changes nothing', () => {
    expect(healLeadSnippets([target], target)).toBeNull();
  });
});
