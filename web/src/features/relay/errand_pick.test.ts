// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { leadingPick, mentionAt, rankTabs, withoutMention } from './errand_pick';

const tabs = [
  'api-server',
  'API',
  'web api',
  'Docs',
  '백엔드 서버',
  'a',
  'b-api',
  'c-api',
  'd-api',
  'e-api',
].map((name, i) => ({ id: `t${i}`, name }));
const names = (q: string) => rankTabs(tabs, q).map((t) => t.name);

describe('picking a tab by name', () => {
  test.each([
    [
      'exact, then prefix, then contained, at most 7',
      'api',
      ['API', 'api-server', 'web api', 'b-api', 'c-api', 'd-api', 'e-api'],
    ],
    ['punctuation and case do not count', 'API_Server', ['api-server']],
    ['Korean initial consonants', 'ㅂㅇ', ['백엔드 서버']],
    ['initials only when the query is nothing else', 'ㅂx', []],
    ['nothing matches', 'zzz', []],
  ])('%s', (_what, q, want) => expect(names(q)).toEqual(want));

  test.each([
    ['a word after an at sign at the caret', 'ask @we', 7, { start: 4, query: 'we' }],
    ['a bare at sign', '@', 1, { start: 0, query: '' }],
    ['an address is no mention', 'mail a@b', 8, null],
    ['a space after the word ends it', 'ask @web now', 12, null],
  ])('mentionAt: %s', (_what, text, caret, want) => expect(mentionAt(text, caret)).toEqual(want));

  test('picking removes the at sign and the word', () =>
    expect(withoutMention('fix @we the tests', 4, 7)).toBe('fix  the tests'));

  test.each([
    ['no at sign', 'do it', { kind: 'none' }],
    ['one exact name among several', '@api  do it', { kind: 'picked', tab: tabs[1], rest: 'do it' }],
    ['a single candidate', '@docs\nread', { kind: 'picked', tab: tabs[3], rest: 'read' }],
    ['no match', '@zzz x', { kind: 'noMatch', q: 'zzz' }],
    ['several', '@d x', { kind: 'many', q: 'd', names: ['Docs', 'd-api'] }],
  ])('leadingPick: %s', (_what, text, want) => expect(leadingPick(tabs, text)).toEqual(want));
});
