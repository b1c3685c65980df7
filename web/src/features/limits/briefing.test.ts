// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import type { AgentPlanReading } from '../usage/usage_model';
import { briefingDue, briefingEmpty, briefingText, buildBriefing } from './briefing';

const H = 3_600_000;
const NOW = 1_800_000_000_000;

const pane = fixturePane;
const tab = (id: string, title: string, panes: Pane[]) => fixtureTab(id, panes, { title });

describe('when a briefing is due', () => {
  test.each([
    ['away 9 h with the default', {}, 9, true],
    ['away 7 h with the default', {}, 7, false],
    ['exactly the away hours', {}, 8, true],
    ['a setting of 2 h', { briefingAwayHours: 2 }, 3, true],
    ['0 h falls back to 8', { briefingAwayHours: 0 }, 7, false],
    ['a text falls back to 8', { briefingAwayHours: '1' }, 7, false],
    ['switched off', { briefing: false }, 30, false],
  ])('%s', (_name, settings, hoursAway, due) => {
    expect(briefingDue(settings, NOW - hoursAway * H, NOW)).toBe(due);
  });

  test('never seen before: no briefing', () => {
    expect(briefingDue({}, 0, NOW)).toBe(false);
  });
});

describe('what the briefing lists', () => {
  const since = NOW - 9 * H;
  const tabs: Tab[] = [
    tab('t1', 'api', [
      pane('a', { title: 'api', agentState: 'done', agentStateAt: NOW - H, sawAgent: true }),
      pane('b', {
        title: 'tests',
        agentState: 'waiting',
        agentStateAt: NOW - 2 * H,
        agentLastLine: 'Allow edit?',
      }),
      pane('c', { title: 'api', agentState: 'done', agentStateAt: NOW - 10 * H }),
    ]),
    tab('t2', 'web', [
      pane('d', { agentState: 'stalled', agentStateAt: NOW - 3 * H, agentLastLine: 'npm ERR' }),
    ]),
    tab('t3', 'box', [pane('e', { status: 'error', sawAgent: true, agentStateAt: NOW - 4 * H })]),
    tab('t4', 'old', [pane('f', { status: 'closed', sawAgent: true, agentStateAt: NOW - 5 * H })]),
    tab('t5', 'plain', [pane('g', { status: 'closed' })]),
    tab('t6', 'quiet', [pane('h', { agentState: 'waiting', muteNotify: true })]),
    tab('t7', 'new', [pane('i', { cmdMissing: 'codex', agentStateAt: NOW - 6 * H })]),
    tab('t8', 'early', [pane('j', { agentState: 'done', agentStateAt: NOW - 2 * H })]),
  ];
  const plans: AgentPlanReading[] = [
    { agent: 'claude', plan: 'max', session: { usedPercent: 41.6, resetsAtMs: NOW + H }, weekly: null },
    { agent: 'codex', plan: '', session: null, weekly: null },
  ];

  test('lists by kind, oldest state first; split panes named tab · pane; muted and agentless panes left out', () => {
    const b = buildBriefing(tabs, since, plans, NOW);
    const view = (list: typeof b.finished) =>
      list.map((e) => [e.paneId, e.title, e.reason ?? '', e.line ?? '']);
    expect(view(b.finished)).toEqual([
      ['j', 'early', '', ''],
      ['a', 'api', '', ''],
    ]);
    expect(view(b.waiting)).toEqual([['b', 'api · tests', '', 'Allow edit?']]);
    expect(view(b.trouble)).toEqual([
      ['i', 'new', 'missing', ''],
      ['f', 'old', 'closed', ''],
      ['e', 'box', 'error', ''],
      ['d', 'web', 'stuck', 'npm ERR'],
    ]);
    expect(b.plans.map((p) => p.agent)).toEqual(['claude']);
  });

  test('without a start time it looks back 8 hours', () => {
    const b = buildBriefing(tabs, null, [], NOW);
    expect(b.finished.map((e) => e.paneId)).toEqual(['j', 'a']);
    const older = buildBriefing(
      [tab('x', 'x', [pane('p', { agentState: 'done', agentStateAt: NOW - 8 * H - 1 })])],
      null,
      [],
      NOW,
    );
    expect(older.finished).toEqual([]);
  });

  test('nothing to list and no plan is the quiet briefing', () => {
    expect(briefingEmpty(buildBriefing([tab('x', 'x', [pane('p')])], since, [], NOW))).toBe(true);
    expect(briefingEmpty(buildBriefing([tab('x', 'x', [pane('p')])], since, plans, NOW))).toBe(false);
  });

  test('as text for the assistant', () => {
    const time = (ms: number) => `@${(ms - NOW) / H}h`;
    const long = 'x'.repeat(200);
    const b = buildBriefing(
      [
        ...tabs,
        tab('t9', 'long', [pane('k', { agentState: 'waiting', agentStateAt: NOW, agentLastLine: long })]),
      ],
      since,
      [
        ...plans,
        {
          agent: 'codex',
          plan: 'plus',
          session: { usedPercent: 12.4, resetsAtMs: null },
          weekly: { usedPercent: 70, resetsAtMs: NOW + 48 * H },
        },
      ],
      NOW,
    );
    expect(briefingText(b, time)).toBe(
      [
        'Since @-9h:',
        'Finished:',
        '- t8 "early"',
        '- t1 "api"',
        'Waiting for the person:',
        '- t1 "api · tests" · Allow edit?',
        `- t9 "long" · ${'x'.repeat(160)}`,
        'Stalled / failed:',
        '- t7 "new" · \'codex\' is not installed there',
        '- t4 "old" · disconnected',
        '- t3 "box" · connection error',
        '- t2 "web" · stuck · npm ERR',
        'Plan Claude: 5-hour 42% (resets @1h); weekly ?',
        'Plan Codex: 5-hour 12%; weekly 70% (resets @48h)',
      ].join('\n'),
    );
    expect(briefingText(buildBriefing([], null, [], NOW), time)).toBe(
      [
        'Right now:',
        'Finished: none',
        'Waiting for the person: none',
        'Stalled / failed: none',
        'Plan usage: not known',
      ].join('\n'),
    );
  });
});
