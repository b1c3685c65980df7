// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  indexEntries,
  initialsOf,
  searchEntries,
  shouldOfferAsk,
  type FindEntry,
  type FindKind,
} from './ranking';

const entry = (label: string, more: Partial<FindEntry> = {}): FindEntry => ({
  kind: 'command',
  id: label,
  label,
  data: null,
  ...more,
});

function scoreOf(e: FindEntry, query: string) {
  const hits = searchEntries(indexEntries([e]), query);
  return hits.length === 0 ? null : { score: hits[0].score, strong: hits[0].strong };
}

describe('scores', () => {
  test.each([
    ['a prefix substring earns the cover bonus', entry('Split right'), 'spl', 10_001, true],
    ['the whole label earns 4', entry('Split right'), 'split right', 10_004, true],
    ['scattered word starts', entry('Split right'), 'sr', 10, false],
    ['three word starts', entry('New local shell'), 'nls', 15, false],
    ['the tight form is no better; 1.5 rounds up', entry('Close tab'), 'tab', 9_996, true],
    ['an extra counts as a substring less 3', entry('Zed', { extra: 'Actions' }), 'actions', 9_997, true],
    ['initial consonants of Korean words', entry('새 로컬 셸'), 'ㅅㄹ', 10_000, true],
    ['a Korean syllable substring', entry('새 로컬 셸'), '로컬', 9_998 + 2, true],
    ['a gap restarts the run', entry('abcd'), 'bd', 2 + 2, false],
    ['a run of scattered letters', entry('xaxbc'), 'abc', 2 + 2 + 4, false],
    ['a hint less 1', entry('Zed', { hint: 'Ctrl+Shift+D' }), 'shift', 9_994, true],
    ['the blanks of the query go', entry('Split right'), 'splitri', 9_999 + 3, true],
    ['a separator after a dot counts as a word start', entry('a.b'), 'ab', 5 + 5, false],
  ])('%s', (_name, e, query, score, strong) => {
    expect(scoreOf(e, query)).toEqual({ score, strong });
  });

  test.each([
    ['extras never match scattered', entry('Zed', { extra: 'Actions' }), 'acts'],
    ['a query of blanks', entry('Split right'), '   '],
    ['letters out of order', entry('Split right'), 'ts'],
    ['consonants that are only scattered in the consonant form', entry('새 로컬 셸'), 'ㅅㅋ'],
  ])('no hit: %s', (_name, e, query) => {
    expect(scoreOf(e, query)).toBeNull();
  });

  test('initials take every Hangul syllable to its first consonant and leave the rest', () => {
    expect(initialsOf('가나다 ab 힣')).toBe('ㄱㄴㄷ ab ㅎ');
  });
});

describe('order of the hits', () => {
  const make = (kind: FindKind, label: string) => entry(label, { kind, id: `${kind}:${label}` });

  test('equal scores keep the list order; kinds tie in the fixed order', () => {
    const list = [
      make('command', 'alpha two'),
      make('command', 'alpha one'),
      make('setting', 'alpha'),
      make('tab', 'alpha'),
      make('snippet', 'alpha'),
      make('server', 'alpha'),
      make('chat', 'alpha'),
    ];
    const ids = searchEntries(indexEntries(list), 'alpha').map((h) => h.entry.id);
    expect(ids).toEqual([
      'tab:alpha',
      'server:alpha',
      'chat:alpha',
      'snippet:alpha',
      'setting:alpha',
      'command:alpha two',
      'command:alpha one',
    ]);
  });

  test('buckets follow their best hit, and each keeps its limit of the best', () => {
    const commands = Array.from({ length: 12 }, (_, i) => make('command', `${'x'.repeat(i)}find`));
    const list = [make('tab', 'a find'), ...commands];
    const hits = searchEntries(indexEntries(list), 'find', { perKind: 3, limits: { tab: 0 } });
    expect(hits.map((h) => h.entry.label)).toEqual(['find', 'xfind', 'xxfind']);
    const both = searchEntries(indexEntries(list), 'find', { perKind: 2 });
    expect(both.map((h) => h.entry.kind)).toEqual(['command', 'command', 'tab']);
  });

  test('a later better hit displaces a kept one, with ties in list order', () => {
    const list = [
      make('chat', 'zz find'),
      make('chat', 'z find'),
      make('chat', 'find'),
      make('chat', 'y find'),
    ];
    const hits = searchEntries(indexEntries(list), 'find', { limits: { chat: 2 } });
    expect(hits.map((h) => h.entry.label)).toEqual(['find', 'z find']);
  });
});

describe('the ask rule', () => {
  const strong = searchEntries(indexEntries([entry('Split right')]), 'split');
  const weak = searchEntries(indexEntries([entry('Split right')]), 'sr');
  test.each([
    ['one character', 'a', [], false],
    ['a find query', '?how do I', [], false],
    ['bare consonants are an abbreviation', 'ㅅㄹ', [], false],
    ['consonants with a syllable', 'ㅅ로', [], true],
    ['consonants with Latin letters', 'ㅅ x', [], true],
    ['several words without a strong hit', 'how do I split', weak, true],
    ['several words with a strong hit', 'how do I split', strong, false],
    ['blanks around one character', '  a  ', [], false],
  ])('%s', (_name, query, hits, offered) => {
    expect(shouldOfferAsk(query, hits)).toBe(offered);
  });
});
