import { describe, expect, test } from 'vitest';
import { normalise, resolveNamed, resolveTab } from './tool_resolve';

const tabs = [
  { id: 'tab-1', title: 'My Tab' },
  { id: 'tab-7', title: 'build' },
  { id: 'tab-8', title: 'builder' },
  { id: 'tab-9', title: 'web' },
  { id: 'tab-10', title: 'Web' },
];

describe('resolveTab', () => {
  test.each([
    ['  @my  TAB ', 'tab-1'],
    ['#7', 'tab-7'],
    [7, 'tab-7'],
    ['tab-8', 'tab-8'],
    ['현재', 'tab-9'],
    [' Current ', 'tab-9'],
    ['이 탭', 'tab-9'],
    ['', 'tab-9'],
    [undefined, 'tab-9'],
    [{ tab: 1 }, 'tab-9'],
    ['build', 'tab-7'],
    ['BUILDER', 'tab-8'],
    ['my', 'tab-1'],
  ])('%o is %s', (raw, want) => {
    expect(resolveTab(tabs, 'tab-9', raw).id).toBe(want);
  });

  test.each([
    [
      'bui',
      `'bui' could mean more than one tab. Tabs: tab-7 "build", tab-8 "builder". Ask the person which one (ask_user) if unsure.`,
    ],
    [
      'WEB',
      `'WEB' could mean more than one tab. Tabs: tab-9 "web", tab-10 "Web". Ask the person which one (ask_user) if unsure.`,
    ],
    [
      '@nothing',
      `no tab called 'nothing'. Tabs: tab-1 "My Tab", tab-7 "build", tab-8 "builder", tab-9 "web", tab-10 "Web". Ask the person which one (ask_user) if unsure.`,
    ],
  ])('%s is refused with its candidates', (raw, error) => {
    expect(() => resolveTab(tabs, 'tab-9', raw)).toThrow(error);
  });

  test('without tabs, or without an active one', () => {
    expect(() => resolveTab([], null, 'x')).toThrow(/^no tab called 'x' \(no tabs are open\)$/);
    expect(() => resolveTab(tabs, null, 'current')).toThrow(/^there is no current tab$/);
    expect(() => resolveTab(tabs, 'tab-gone', '')).toThrow(/^there is no current tab$/);
  });

  test('lists at most twelve candidates', () => {
    const many = Array.from({ length: 15 }, (_, i) => ({ id: `tab-${i}`, title: `shell ${i}` }));
    const error = (() => {
      try {
        resolveTab(many, null, 'shell');
      } catch (e) {
        return (e as Error).message;
      }
    })();
    expect(error).toContain('tab-11 "shell 11". Ask');
    expect(error).not.toContain('tab-12');
  });
});

describe('resolveNamed', () => {
  const servers = [
    { id: 's1', name: 'Build Box' },
    { id: 's2', name: 'build box 2' },
    { id: 'nas', name: 'Storage' },
    { id: 's4', name: 'nas' },
  ];
  test.each([
    ['s2', 's2'],
    [' @buildbox ', 's1'],
    ['BUILD BOX 2', 's2'],
    ['stor', 'nas'],
    // an exact id wins over another's name
    ['nas', 'nas'],
  ])('%o is %s', (raw, want) => {
    expect(resolveNamed('server', servers, raw).id).toBe(want);
  });

  test.each([
    ['', 'no server named'],
    [42, 'no server named'],
    ['@', 'no server named'],
    ['box', `'box' could mean more than one server. Known: s1 "Build Box", s2 "build box 2".`],
    ['cloud', `no server called 'cloud'. Known: s1 "Build Box", s2 "build box 2", nas "Storage", s4 "nas".`],
  ])('%o is refused: %s', (raw, error) => {
    expect(() => resolveNamed('server', servers, raw)).toThrow(error);
  });

  test('with nothing saved the error stands alone', () => {
    expect(() => resolveNamed('recipe', [], 'x')).toThrow(/^no recipe called 'x'$/);
  });
});

test('normalise drops case and every kind of white space', () => {
  expect(normalise(' A\tb\u00a0C\nd ')).toBe('abcd');
});
