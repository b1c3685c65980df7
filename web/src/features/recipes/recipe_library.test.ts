// @vitest-environment node
import { beforeAll, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import {
  allRecipes,
  builtinRecipes,
  copyOf,
  mergeRecipes,
  parseRecipeFile,
  recipeCommands,
  recipeFromTabs,
  sanitizeRecipe,
  type RecipeRecord,
} from './recipe_library';

beforeAll(() => loadMessages('en'));
const t = (key: string) => translate('en', key);
let BUILTIN_NAMES: string[] = [];
beforeAll(() => {
  BUILTIN_NAMES = builtinRecipes(t).map((r) => r.name);
});
const recipe = (name: string, extra: Partial<RecipeRecord> = {}): RecipeRecord => ({
  id: '',
  name,
  at: 1,
  note: '',
  tabs: [{ key: 'a', name: 'A', place: 'local', agent: 'claude' }],
  prompt: '',
  ...extra,
});
let ids = 0;
const makeId = () => `new-${++ids}`;

describe('mergeRecipes', () => {
  test('a built-in name gets " (2)", and saving it again replaces that entry', () => {
    const once = mergeRecipes(
      [],
      [recipe('Writer Claude + reviewer Codex', { builtin: true })],
      BUILTIN_NAMES,
      makeId,
    );
    expect(once.map((r) => r.name)).toEqual(['Writer Claude + reviewer Codex (2)']);
    expect(once[0]).not.toHaveProperty('builtin');
    const twice = mergeRecipes(
      once,
      [recipe('Writer Claude + reviewer Codex', { note: 'v2' })],
      BUILTIN_NAMES,
      makeId,
    );
    expect(twice).toHaveLength(1);
    expect(twice[0]).toMatchObject({ id: once[0].id, note: 'v2' });
  });

  test('ids: built-in and taken ones are replaced; a folded name takes the entry in place', () => {
    const own = [recipe('Mine', { id: 'r1' }), recipe('Other', { id: 'r2' })];
    const merged = mergeRecipes(
      own,
      [
        recipe('x', { id: 'builtin-review' }),
        recipe('y', { id: 'r1' }),
        recipe(' m I n e ', { id: 'zzz', note: 'in place' }),
        recipe('dup', { id: 'd1', note: 'first' }),
        recipe('DUP', { id: 'd2', note: 'second' }),
      ],
      BUILTIN_NAMES,
      makeId,
    );
    expect(merged.map((r) => [r.id, r.name])).toEqual([
      ['r1', ' m I n e '],
      ['r2', 'Other'],
      [expect.stringMatching(/^new-/), 'x'],
      [expect.stringMatching(/^new-/), 'y'],
      ['d1', 'DUP'],
    ]);
    expect(merged[4].note).toBe('second');
  });
});

test('copies of a built-in are "(2)" then "(3)", own recipes without the marker', () => {
  const review = builtinRecipes(t)[0];
  const first = copyOf(review, allRecipes([], t));
  const second = copyOf(review, [...allRecipes([], t), first]);
  expect([first.name, second.name]).toEqual([
    'Writer Claude + reviewer Codex (2)',
    'Writer Claude + reviewer Codex (3)',
  ]);
  expect(first).not.toHaveProperty('builtin');
  expect(first.id).toMatch(/^r[0-9a-z]+$/);
});

describe('sanitizeRecipe', () => {
  test('tabs: of the first 12 entries, keys by position, leads to known other tabs, texts checked', () => {
    const tabs = [
      { name: 'no key', agent: 'claude', place: 'server', startup: '  claude --model opus ', role: ' r ' },
      { key: 'a', name: 'same key as the first' },
      'not a tab',
      { key: 'x', name: 'bad\u0007name', agent: 'vim', lead: 'x' },
      { key: 'y', lead: 'a', startup: 'evil\u001b[2J' },
      ...Array.from({ length: 10 }, (_, i) => ({ key: `k${i}` })),
    ];
    const clean = sanitizeRecipe(
      { name: ' R ', tabs, talk: { a: 'a', b: 'a' }, prompt: 'line\r\nline', at: 'x' },
      7,
    );
    expect(clean?.name).toBe('R');
    expect(clean?.at).toBe(7);
    expect(clean?.prompt).toBe('line\r\nline');
    expect(clean?.talk).toBeUndefined();
    const kept = clean?.tabs ?? [];
    // Only the first 12 entries count: two of them are no tab, one repeats a key.
    expect(kept).toHaveLength(10);
    expect(kept.at(-1)?.key).toBe('k6');
    expect(kept[0]).toEqual({
      key: 'a',
      name: 'no key',
      place: 'server',
      agent: 'claude',
      startup: 'claude --model opus',
      role: 'r',
    });
    expect(kept[1]).toEqual({ key: 'x', name: 'x', place: 'local', agent: '' });
    expect(kept[2]).toEqual({ key: 'y', name: 'y', place: 'local', agent: '', lead: 'a' });
  });

  test.each([[{ name: '  ', tabs: [{}] }], [{ name: 'n', tabs: 'x' }], [{ name: 'n', tabs: ['x'] }], [null]])(
    '%j is refused',
    (raw) => {
      expect(sanitizeRecipe(raw)).toBeNull();
    },
  );

  test('a talk between two kept tabs is held to its limits', () => {
    const clean = sanitizeRecipe({
      name: 'n',
      tabs: [{ key: 'a' }, { key: 'b' }],
      talk: { a: 'a', b: 'b', style: 'shout', maxMsgs: 99 },
    });
    expect(clean?.talk).toEqual({ a: 'a', b: 'b', style: 'free', topic: '{topic}', maxMsgs: 40 });
  });
});

describe('parseRecipeFile', () => {
  test.each([
    ['not json', { error: 'notJson' }],
    ['42', { error: 'notRecipes' }],
    ['{"recipes":[{"name":"x"}]}', { error: 'empty' }],
  ])('%j gives %j', (content, answer) => {
    expect(parseRecipeFile(content)).toEqual(answer);
  });

  test('an export file, a bare list and a single recipe all read', () => {
    const one = { name: 'one', tabs: [{ key: 'a', startup: 'make test' }] };
    for (const content of [
      JSON.stringify({ format: 'corvella-recipes', version: 1, recipes: [one] }),
      JSON.stringify([one]),
      JSON.stringify(one),
    ])
      expect(parseRecipeFile(content)).toMatchObject({ recipes: [{ name: 'one' }] });
  });

  test('every distinct command is listed whole, however many', () => {
    const long = `echo ${'x'.repeat(200)}`;
    const tabs = Array.from({ length: 12 }, (_, i) => ({
      key: `k${i}`,
      name: 'n',
      place: 'local',
      agent: '',
      startup: `cmd ${i}`,
    }));
    const many = [
      recipe('a', { tabs }),
      recipe('b', {
        tabs: [...tabs.slice(0, 2), { key: 'z', name: 'z', place: 'local', agent: '', startup: long }],
      }),
    ];
    const commands = recipeCommands(many);
    expect(commands).toHaveLength(13);
    expect(commands.at(-1)).toBe(long);
  });
});

describe('recipeFromTabs', () => {
  const tab = (id: string, pane: Partial<Pane>, extra: Partial<Tab> = {}): Tab => {
    const p: Pane = { id: `p-${id}`, kind: 'local', title: id, status: 'connected', ...pane };
    return { id, title: id, layout: { type: 'pane', pane: p }, activePaneId: p.id, ...extra };
  };

  test('agents, fresh start commands and leads among the chosen tabs', () => {
    const tabs = [
      tab('lead', { launchOrigin: 'claude --resume abc-123 --model opus', agentProc: 'claude' }),
      tab('helper', { kind: 'ssh', serverId: 's' }, { link: { leadPaneId: 'p-lead' } }),
      tab('', { launchStartup: 'codex' }, { coord: { leadPaneId: 'p-elsewhere' } }),
    ];
    const made = recipeFromTabs(
      '  Team ',
      tabs,
      { note: 'n', prompt: 'p', serverStartup: (p) => (p.serverId === 's' ? 'gemini -y' : '') },
      5,
    );
    expect(made).toEqual({
      id: '',
      name: 'Team',
      at: 5,
      note: 'n',
      prompt: 'p',
      tabs: [
        { key: 'a', name: 'lead', place: 'local', agent: 'claude', startup: 'claude --model opus' },
        { key: 'b', name: 'helper', place: 'server', agent: 'gemini', startup: 'gemini -y', lead: 'a' },
        { key: 'c', name: '3', place: 'local', agent: 'codex' },
      ],
    });
    expect(recipeFromTabs(' ', tabs, { note: '', prompt: '', serverStartup: () => '' })).toBeNull();
  });
});
