// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { ConversationEntry, Server } from '../../api/records';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { fixtureTab } from '../../testing/tab_fixtures';
import {
  agentRows,
  boardColumns,
  entryForkRequest,
  filterConversations,
  fullResumeCommand,
  knownRef,
  pageGroups,
  relativeAge,
  resumeCommand,
  savedTabRefs,
  stateDuration,
  unseenCall,
} from './sessions_rules';

const entry = (over: Partial<ConversationEntry> = {}): ConversationEntry => ({
  sessionId: 'abc123',
  agent: 'claude',
  title: 'fix the build',
  cwd: '/srv/app',
  mtimeMs: 0,
  path: '/home/u/.claude/projects/-srv-app/abc123.jsonl',
  ...over,
});

const pane = (over: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'local',
  title: 'bash',
  status: 'connected',
  ...over,
});
const tab = (id: string, panes: Pane[], over: Partial<Tab> = {}) =>
  fixtureTab(id, panes, { title: `tab ${id}`, ...over });

describe('resume commands', () => {
  const ref = (over: Partial<ConversationRef>): ConversationRef => ({ sessionId: 'abc123', at: 1, ...over });
  test.each([
    ['codex without a reference', entry({ agent: 'codex' }), undefined, 'codex resume abc123'],
    ['claude without a reference', entry(), undefined, 'claude --resume abc123'],
    ['opencode', entry({ agent: 'opencode' }), undefined, 'opencode --session abc123'],
    ['gemini', entry({ agent: 'gemini' }), undefined, 'gemini --resume abc123'],
    [
      'an unknown agent resumes as claude',
      entry({ agent: 'aider' as never }),
      undefined,
      'claude --resume abc123',
    ],
    [
      'a bypass mode replaces the permission flags',
      entry(),
      ref({ agent: 'claude', mode: 'bypassPermissions', flags: '--permission-mode plan --model opus' }),
      'claude --resume abc123 --dangerously-skip-permissions --model opus',
    ],
    [
      'codex flags go before resume',
      entry({ agent: 'codex' }),
      ref({ agent: 'codex', flags: '--yolo' }),
      'codex --yolo resume abc123',
    ],
    [
      "another agent's reference is not used",
      entry({ agent: 'codex' }),
      ref({ flags: '--model opus' }),
      'codex resume abc123',
    ],
    ['an identifier of five characters', entry({ sessionId: 'abc12' }), undefined, ''],
    ['an identifier starting with a dot', entry({ sessionId: '.abc123' }), undefined, ''],
  ])('%s', (_, e, r, want) => {
    expect(resumeCommand(e, r)).toBe(want);
  });

  test.each([
    [
      'a local Windows folder',
      entry({ cwd: "C:\\work\\it's" }),
      'local',
      "cd 'C:\\work\\it''s'; claude --resume abc123",
    ],
    ['a server folder', entry({ cwd: "/srv/it's" }), 's1', "cd '/srv/it'\\''s' && claude --resume abc123"],
    [
      'a drive-letter folder on a server is a POSIX word',
      entry({ cwd: 'C:/x' }),
      's1',
      "cd 'C:/x' && claude --resume abc123",
    ],
    ['no folder', entry({ cwd: '' }), 'local', 'claude --resume abc123'],
    ['a folder with a line feed', entry({ cwd: '/a\nb' }), 'local', 'claude --resume abc123'],
    ['a refused identifier', entry({ sessionId: 'x' }), 'local', ''],
  ])('full command: %s', (_, e, host, want) => {
    expect(fullResumeCommand(e, resumeCommand(e), host)).toBe(want);
  });
});

describe('the known reference', () => {
  const r = (sessionId: string, flags: string): ConversationRef => ({ sessionId, at: 1, flags });
  test('open panes come before the saved layouts, and the saved layouts are read leniently', () => {
    const tabs = [tab('t', [pane({ resumeOffer: r('abc123', 'open') })])];
    const saved = savedTabRefs(
      JSON.stringify([
        { layout: { type: 'split', a: { type: 'pane', agent: r('zzz999', 'saved') }, b: { type: 'pane' } } },
        { layout: { type: 'pane', agent: r('abc123', 'saved') } },
        null,
      ]),
    );
    expect(saved.map((x) => x.sessionId)).toEqual(['zzz999', 'abc123']);
    expect(knownRef('abc123', tabs, saved)?.flags).toBe('open');
    expect(knownRef('zzz999', tabs, saved)?.flags).toBe('saved');
    expect(knownRef('nope00', tabs, saved)).toBeUndefined();
    expect(savedTabRefs('{broken')).toEqual([]);
    expect(savedTabRefs('{"tabs":1}')).toEqual([]);
  });
});

describe('relative age', () => {
  const now = 10 * 86_400_000;
  test.each([
    [now - 59_000, 'sessions.justNow', undefined],
    [now - 60_000, 'sessions.minAgo', 1],
    [now - 59 * 60_000, 'sessions.minAgo', 59],
    [now - 60 * 60_000, 'sessions.hourAgo', 1],
    [now - 23 * 3_600_000 - 3_599_000, 'sessions.hourAgo', 23],
    [now - 24 * 3_600_000, 'sessions.dayAgo', 1],
  ])('%d', (ms, key, n) => {
    expect(relativeAge(ms, now)).toEqual(n === undefined ? { key } : { key, n });
  });
});

describe('filtering, grouping and paging', () => {
  const list = [
    entry({ sessionId: 's1', cwd: '/w/a', agent: 'claude', title: 'Alpha' }),
    entry({ sessionId: 's2', cwd: '/w/b/', agent: 'codex', title: 'beta' }),
    entry({ sessionId: 's3', cwd: '/w/a', agent: 'codex', title: 'gamma' }),
    entry({ sessionId: 's4', cwd: 'C:\\W\\A', agent: 'claude', title: 'delta' }),
    entry({ sessionId: 's5', cwd: '', agent: 'gemini', title: 'eps' }),
  ];
  const base = { search: '', scope: 'all' as const, activeFolder: '', agent: 'all' };
  const ids = (f: ReturnType<typeof filterConversations>) =>
    f.groups.map((g) => g.entries.map((e) => e.sessionId));

  test('groups by folder key in order of first occurrence, labelled by the last component', () => {
    const f = filterConversations(list, base);
    expect(ids(f)).toEqual([['s1', 's3'], ['s2'], ['s4'], ['s5']]);
    expect(f.groups.map((g) => g.label)).toEqual(['a', 'b', 'A', '?']);
    expect(f.agents).toEqual([
      { agent: 'claude', count: 2 },
      { agent: 'codex', count: 2 },
      { agent: 'gemini', count: 1 },
    ]);
  });

  test.each([
    ['the current folder, trailing slash and all', { scope: 'cwd' as const, activeFolder: '/w/b' }, [['s2']]],
    [
      'a Windows folder matches without regard to case',
      { scope: 'cwd' as const, activeFolder: 'c:/w/a/' },
      [['s4']],
    ],
    ['search in titles and folders, any case', { search: ' ALP ' }, [['s1']]],
    ['search in folders', { search: '/w/b' }, [['s2']]],
    ['an agent filter', { agent: 'codex' }, [['s2'], ['s3']]],
  ])('%s', (_, over, want) => {
    const f = filterConversations(list, { ...base, ...over });
    expect(ids(f).map((g) => g.sort())).toEqual(want.map((g) => g.sort()));
  });

  test('searching narrows the agent buttons, and a vanished agent falls back to all', () => {
    const f = filterConversations(list, { ...base, search: 'delta', agent: 'codex' });
    expect(f.agents).toEqual([{ agent: 'claude', count: 1 }]);
    expect(f.agent).toBe('all');
    expect(ids(f)).toEqual([['s4']]);
  });

  test('a collapsed group makes room for the next groups within the same count', () => {
    const many = Array.from({ length: 30 }, (_, i) =>
      entry({ sessionId: `id${i}xx`, cwd: `/g${i < 15 ? 1 : i < 25 ? 2 : 3}` }),
    );
    const groups = filterConversations(many, base).groups;
    const open = pageGroups(groups, new Set(), 20);
    expect(open.map((g) => g.shown.length)).toEqual([15, 5]);
    const shut = pageGroups(groups, new Set(['/g1']), 20);
    expect(shut.map((g) => [g.collapsed, g.shown.length])).toEqual([
      [true, 0],
      [false, 10],
      [false, 5],
    ]);
    expect(pageGroups(groups, new Set(), 15).map((g) => g.shown.length)).toEqual([15]);
  });
});

describe('the fork request of a listed conversation', () => {
  const servers: Server[] = [
    { id: 's1', name: 'box', host: 'box.lan', startup: 'nohup ~/bin/claude --model opus' },
  ];
  test.each([
    ['a server that is gone', entry(), 'gone', { block: { reason: 'noAgent', agent: null } }],
    ['gemini', entry({ agent: 'gemini' }), 'local', { block: { reason: 'unsupported', agent: 'gemini' } }],
    [
      'opencode',
      entry({ agent: 'opencode' }),
      'local',
      { block: { reason: 'unsupported', agent: 'opencode' } },
    ],
    [
      'a refused identifier',
      entry({ sessionId: '.bad00' }),
      'local',
      { block: { reason: 'noSession', agent: 'claude' } },
    ],
  ])('%s is refused', (_, e, host, want) => {
    expect(entryForkRequest(e, host, servers, undefined, 'posix')).toEqual(want);
  });

  test('a server conversation forks over SSH with the server start-up program and the known flags', () => {
    const ref: ConversationRef = {
      sessionId: 'abc123',
      at: 5,
      agent: 'claude',
      mode: 'bypassPermissions',
      cwd: '/old',
    };
    const answer = entryForkRequest(entry(), 's1', servers, ref, 'powershell');
    expect(answer).toEqual({
      req: {
        ref: { sessionId: 'abc123', at: 0, agent: 'claude', mode: 'bypassPermissions', cwd: '/srv/app' },
        kind: 'ssh',
        shell: 'posix',
        serverId: 's1',
        title: 'app',
        cwd: '/srv/app',
        program: '~/bin/claude',
        admin: false,
        origin: '',
      },
    });
    const local = entryForkRequest(entry({ agent: 'codex', cwd: '' }), 'local', servers, ref, 'powershell');
    expect(local && 'req' in local && local.req).toMatchObject({
      kind: 'local',
      shell: 'powershell',
      title: 'Codex',
      cwd: '',
    });
    expect(local && 'req' in local && local.req.ref).toEqual({ sessionId: 'abc123', at: 0, agent: 'codex' });
  });
});

describe('the agents view', () => {
  const tabs = [
    tab('a', [
      pane({ id: 'a1', sawAgent: true, agentState: 'working', agentStateAt: 30 }),
      pane({ id: 'a2', agentState: 'stalled', agentStateAt: 50 }),
    ]),
    tab('b', [pane({ id: 'b1', sawAgent: true })]),
    tab('c', [
      pane({ id: 'c1', agentState: 'waiting', agentStateAt: 40, status: 'closed' as Pane['status'] }),
    ]),
    tab('d', [pane({ id: 'd1', agentState: 'done', agentStateAt: 10 })]),
    tab('e', [pane({ id: 'e1', agentState: 'waiting', agentStateAt: 20 })]),
    tab('f', [pane({ id: 'f1', agentState: 'waiting', sawAgent: true })], { chief: true }),
    tab('g', [pane({ id: 'g1' })]),
  ];

  test('rows: connected panes that showed an agent, outside the chief, most urgent first', () => {
    expect(agentRows(tabs).map((r) => [r.pane.id, r.state])).toEqual([
      ['e1', 'waiting'],
      ['a2', 'stalled'],
      ['a1', 'working'],
      ['d1', 'done'],
      ['b1', 'idle'],
    ]);
  });

  test('board: a stalled pane needs you, columns oldest first', () => {
    const c = boardColumns(agentRows(tabs));
    const col = (k: keyof typeof c) => c[k].map((r) => r.pane.id);
    expect([col('working'), col('need'), col('review'), col('idle')]).toEqual([
      ['a1'],
      ['e1', 'a2'],
      ['d1'],
      ['b1'],
    ]);
  });

  test.each([
    [undefined, null],
    [1_000_000 - 59_000, { key: 'agents.justNow' }],
    [1_000_000 - 5 * 60_000, { key: 'agents.forMin', n: 5 }],
    [1_000_000 - 125 * 60_000, { key: 'agents.forHour', h: 2, m: 5 }],
  ])('duration since %s', (at, want) => {
    expect(stateDuration(at, 1_000_000)).toEqual(want);
  });

  test.each([
    ['an unseen wait', pane({ agentState: 'waiting', agentStateAt: 7, sawAgent: true }), {}, true, true],
    [
      'seen at that state and time',
      pane({ agentState: 'waiting', agentStateAt: 7, sawAgent: true }),
      { p1: 'waiting@7' },
      true,
      false,
    ],
    [
      'seen earlier',
      pane({ agentState: 'done', agentStateAt: 9, agentProc: 'claude' }),
      { p1: 'done@7' },
      true,
      true,
    ],
    ['muted', pane({ agentState: 'waiting', sawAgent: true, muteNotify: true }), {}, true, false],
    ['no agent seen, agents only', pane({ agentState: 'waiting' }), {}, true, false],
    ['no agent seen, every pane counts', pane({ agentState: 'waiting' }), {}, false, true],
    ['working', pane({ agentState: 'working', sawAgent: true }), {}, true, false],
  ])('the new mark: %s', (_, p, read, agentsOnly, want) => {
    expect(unseenCall(p, read, agentsOnly)).toBe(want);
  });
});
