// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import {
  changed_files_union,
  compare_summary,
  find_group,
  find_member,
  group_progress,
  line_up,
  one_line,
  parse_numstat,
  pick_commit_message,
  plan_members,
  readable_groups,
  settle_counts,
  tail_text,
  test_verdict,
  type FanoutGroup,
} from './fanout_model';

const group = (over: Partial<FanoutGroup> = {}): FanoutGroup => ({
  id: 'fan-1',
  prompt: 'fix it',
  createdAt: 1,
  serverId: '',
  top: '/r',
  base: 'main',
  baseSha: 'abc',
  worktrees: true,
  testCmd: '',
  members: plan_members(
    ['claude', 'claude', 'codex'],
    '/w/r',
    true,
    new Date(2026, 2, 14, 9, 30, 5).getTime(),
  ),
  ...over,
});

describe('members', () => {
  it('letters members in order with one stamp and folders beside the repository', () => {
    const g = group();
    expect(g.members.map((m) => [m.letter, m.name, m.branch, m.wt])).toEqual([
      ['A', 'claude A', 'fan-0314-093005-a-claude', '/w/r-worktrees/fan-0314-093005-a-claude'],
      ['B', 'claude B', 'fan-0314-093005-b-claude', '/w/r-worktrees/fan-0314-093005-b-claude'],
      ['C', 'codex C', 'fan-0314-093005-c-codex', '/w/r-worktrees/fan-0314-093005-c-codex'],
    ]);
  });

  it('shares the folder without worktrees and takes unknown kinds as claude', () => {
    const [m] = plan_members(['robot'], '/plain', false, 0);
    expect(m).toMatchObject({ agent: 'claude', branch: '', wt: '/plain', name: 'claude A' });
  });

  it('lines kinds up in kind order', () => {
    expect(line_up({ codex: 1, claude: 2, opencode: 1 })).toEqual(['claude', 'claude', 'codex', 'opencode']);
  });
});

describe('numstat', () => {
  it.each([
    ['3\t1\tsrc/a.ts', { path: 'src/a.ts', added: 3, removed: 1, binary: false }],
    ['0\t0\tsrc/{a => b}/x.js', { path: 'src/b/x.js', added: 0, removed: 0, binary: false }],
    ['2\t2\tsrc/{a => }/x.js', { path: 'src/x.js', added: 2, removed: 2, binary: false }],
    ['1\t0\told.txt => new.txt', { path: 'new.txt', added: 1, removed: 0, binary: false }],
    ['-\t-\timg.png', { path: 'img.png', added: 0, removed: 0, binary: true }],
  ])('reads %j', (line, entry) => {
    expect(parse_numstat(`${line}\n`).list).toEqual([entry]);
  });

  it('skips lines that are not numstat and sums the rest', () => {
    const stat = parse_numstat('4\t1\ta\nwarning: something\nx\t1\tb\n1\t1\t\n-\t-\tc\n2\t0\td\n');
    expect(stat).toMatchObject({ files: 3, added: 6, removed: 1 });
  });

  it('orders the union by how many changed a path, then by name', () => {
    const s = (...paths: string[]) => parse_numstat(paths.map((p) => `1\t0\t${p}`).join('\n'));
    expect(changed_files_union([s('b', 'c'), s('c', 'a'), null, s('c', 'b')])).toEqual(['c', 'b', 'a']);
  });
});

describe('states and progress', () => {
  const pane = (id: string, patch: Partial<Pane> = {}): Pane =>
    ({ id, kind: 'local', title: id, status: 'connected', ...patch }) as Pane;
  const tab = (letter: string, p: Pane): Tab => ({
    id: `t-${letter}`,
    title: letter,
    activePaneId: p.id,
    layout: { type: 'pane', pane: p },
    fanout: { id: 'fan-1', letter },
  });

  it.each([
    ['two done and one gone', [tab('A', pane('a')), tab('B', pane('b'))], ['a', 'b'], true, 2, 1],
    ['all gone', [], [], false, 0, 3],
    [
      'one still working',
      [tab('A', pane('a')), tab('B', pane('b', { agentState: 'working' }))],
      ['a', 'b'],
      false,
      1,
      1,
    ],
    ['idle but never worked', [tab('A', pane('a')), tab('B', pane('b'))], [], false, 0, 1],
    [
      'a closed pane is gone',
      [tab('A', pane('a', { status: 'closed' })), tab('B', pane('b'))],
      ['a', 'b'],
      true,
      1,
      2,
    ],
  ])('%s', (_, tabs, worked, all, finished, gone) => {
    const p = group_progress(tabs as Tab[], new Set(worked as string[]), group());
    expect(p).toMatchObject({ total: 3, allFinished: all, finished, gone });
  });

  it('counts waiting and stalled as needing the user', () => {
    const tabs = [
      tab('A', pane('a', { agentState: 'waiting' })),
      tab('B', pane('b', { agentState: 'stalled' })),
    ];
    expect(group_progress(tabs, new Set(), group()).needsYou).toBe(2);
  });
});

describe('lookups', () => {
  const groups = [group({ id: 'g-old', createdAt: 1 }), group({ id: 'g-new', createdAt: 5 })];
  it.each([
    ['', 'g-new'],
    ['latest', 'g-new'],
    [2, 'g-old'],
    [' g-old ', 'g-old'],
  ])('finds group %j', (input, id) => {
    expect((find_group(groups, input) as FanoutGroup).id).toBe(id);
  });

  it('explains a group it cannot find', () => {
    expect(find_group(groups, '3')).toBe("no fan-out group '3'. Groups: g-new, g-old");
    expect(find_group([], 'x')).toBe('there is no fan-out group');
  });

  it.each([
    ['c', 'C'],
    ['claude b', 'B'],
    ['fan-0314-093005-a-claude', 'A'],
    ['CODEX', 'C'],
  ])('finds member %j', (input, letter) => {
    expect(find_member(input, group())).toMatchObject({ letter });
  });

  it('refuses an ambiguous or unknown member', () => {
    expect(find_member('claude', group())).toBe(
      'more than one claude: say which letter — A (claude), B (claude), C (codex)',
    );
    expect(find_member('gemini', group())).toBe("no member 'gemini': A (claude), B (claude), C (codex)");
  });
});

describe('texts', () => {
  it.each([
    [{ code: 0, out: '', err: '', timedOut: false }, 'pass'],
    [{ code: 2, out: '', err: '', timedOut: false }, 'fail'],
    [{ code: null, out: '', err: '', timedOut: true }, 'timeout'],
    [{ code: null, out: '', err: '', timedOut: false }, 'error'],
    [null, 'error'],
  ] as const)('verdict of %j is %s', (result, verdict) => {
    expect(test_verdict(result)).toBe(verdict);
  });

  it('keeps the end of a long answer from a word start', () => {
    expect(tail_text('a\r\n\n\n\nb ', 600)).toBe('a\n\nb');
    expect(tail_text('one two three four', 10)).toBe('…four');
  });

  it('folds prompts onto one line and cuts the pick message', () => {
    expect(one_line('  fix\n   the\tlogin  \n')).toBe('fix the login');
    const g = group({ prompt: 'x'.repeat(70) });
    expect(pick_commit_message(g, g.members[2])).toBe(
      `codex (C): ${'x'.repeat(59)}…\n\nPicked from a Corvella fan-out.`,
    );
  });

  it('summarises a comparison', () => {
    const g = group({ picked: 'A' });
    const text = compare_summary(g, {
      at: 1,
      busy: false,
      rows: [
        {
          letter: 'A',
          agent: 'claude',
          state: 'done',
          answer: 'all\n good',
          stat: parse_numstat('1\t2\ta'),
          tree: 't',
        },
        {
          letter: 'B',
          agent: 'claude',
          state: 'gone',
          answer: '',
          stat: null,
          tree: '',
          error: 'boom',
          test: { verdict: 'fail', out: '' },
        },
      ],
    });
    expect(text).toBe(
      [
        'fan-out fan-1: "fix it" (base main, picked A)',
        'A claude [done] 1 files, +1 -2',
        '   last answer: all good',
        'B claude [gone] boom · tests fail',
      ].join('\n'),
    );
    expect(compare_summary(g, undefined)).toBe('not compared yet');
  });

  it('reads stored groups, dropping malformed entries', () => {
    expect(readable_groups({ a: 1 })).toEqual([]);
    expect(readable_groups([{ id: 'x', members: [] }, { id: 1, members: [] }, { id: 'y' }, null])).toEqual([
      { id: 'x', members: [] },
    ]);
  });
});

describe('launcher counts after a setup check', () => {
  const start = { claude: 2, codex: 0, gemini: 0, opencode: 0 };
  it.each([
    [
      'codex missing, claude there',
      { claude: 'ok', codex: 'missing' },
      start,
      { claude: 2, codex: 0, gemini: 0, opencode: 0 },
    ],
    [
      'claude missing',
      { claude: 'missing', codex: 'ok', gemini: 'ok', opencode: 'missing' },
      start,
      { claude: 0, codex: 1, gemini: 1, opencode: 0 },
    ],
    [
      'only gemini left',
      { claude: 'missing', codex: 'missing', gemini: 'ok', opencode: 'missing' },
      start,
      { claude: 0, codex: 0, gemini: 2, opencode: 0 },
    ],
    [
      'nothing installed',
      { claude: 'missing', codex: 'missing', gemini: 'missing', opencode: 'missing' },
      start,
      { claude: 0, codex: 0, gemini: 0, opencode: 0 },
    ],
    [
      'a failed check marks nothing',
      {},
      { claude: 1, codex: 3, gemini: 0, opencode: 0 },
      { claude: 1, codex: 3, gemini: 0, opencode: 0 },
    ],
  ] as const)('%s', (_, avail, counts, expected) => {
    expect(settle_counts(counts, avail)).toEqual(expected);
  });
});
