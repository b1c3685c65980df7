import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { writeJson } from '../../ipc/local_storage';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useLimits } from '../limits/limit_alerts';
import { useReport } from '../usage/report_store';
import { useUsage } from '../usage/usage_store';
import { CHATS_KEY } from './assistant_model';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';
import { rangeOfWords } from './tool_handlers_reports';

beforeAll(() => loadMessages('en'));

const row = (agent: string, model: string, costUsd: number, project = '/w') => ({
  agent,
  model,
  day: '2026-12-16',
  project,
  host: 'local',
  input: 100,
  output: 20,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd,
  messages: 2,
});

const DATES_HELP = 'dates: "today", "yesterday", "7d", "30d" or YYYY-MM-DD';

describe('the date words of the usage tools', () => {
  const now = new Date(2026, 11, 17, 15, 30).getTime();
  const day = (d: number) => new Date(2026, 11, d).getTime();
  test.each([
    ['', '', day(17), now],
    ['7d', '', day(11), now],
    ['30d', 'today', new Date(2026, 10, 18).getTime(), now],
    ['yesterday', '', day(16), day(17)],
    ['2026-12-01', '2026-12-03', day(1), day(4)],
  ])('from %j to %j', (from, to, start, end) => {
    expect(rangeOfWords(from, to, now)).toEqual({ from: start, to: end });
  });
  test.each([
    ['soon', ''],
    ['2026-02-30', ''],
    ['', '7d'],
  ])('from %j to %j cannot be read', (from, to) => {
    expect(() => rangeOfWords(from, to, now)).toThrow(DATES_HELP);
  });
  test('a range that ends before it starts says so', () => {
    expect(() => rangeOfWords('2026-12-05', '2026-12-01', now)).toThrow('the period ends before it starts');
  });
});

describe('the usage and report tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('always', { defaultShell: '' }));
    localStorage.clear();
    useUsage.setState({ remoteRows: [], recent: [], samples: {}, plans: [], open: false });
    useReport.setState({ open: false });
    useLimits.setState({ briefing: null });
    useStore.setState({
      servers: [],
      projects: [],
      tabs: [fixtureTab('tab-a', [fixturePane('pa', { cwd: '/w' })], { title: 'work' })],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('usage sums the last day by agent with its top models, the plans and this chat', async () => {
    fake.on('usage_detail', () => ({
      rows: [
        row('claude', 'claude-opus-4-1', 3),
        row('claude', 'claude-sonnet-4-5', 1),
        row('codex', 'gpt-5', 0.5),
      ],
      recent: [],
      agents: ['claude', 'codex'],
    }));
    fake.on('agent_plans', () => [
      { agent: 'claude', plan: 'max', session: { usedPercent: 41.6, resetsAtMs: null }, weekly: null },
    ]);
    writeJson(CHATS_KEY, [
      { id: 'c1', title: 'a', createdAt: 0, updatedAt: 0, costUsd: 0.25 },
      { id: 'c2', title: 'b', createdAt: 0, updatedAt: 0, costUsd: 1 },
    ]);
    const text = await runTool('usage', {}, fakeCards(false).cards);
    expect(text.split('\n')).toEqual([
      'Last 24h on this PC: $4.50 (estimated from list prices)',
      '  Claude: $4.00, 240 tokens, 4 requests (Opus 4.1 $3.00, Sonnet 4.5 $1.00)',
      '  Codex: $0.50, 120 tokens, 2 requests (gpt-5 $0.50)',
      'Claude plan max: 5-hour 42% used; weekly unknown; not used in the last hour',
      'This assistant: $0.25 in this chat, $1.25 across 2 saved chats',
    ]);
    const [asked] = fake.callsOf('usage_detail');
    expect(asked.toMs - asked.fromMs).toBe(86_400_001);
  });

  test('usage with nothing read says it is not available', async () => {
    fake.on('usage_detail', () => {
      throw new Error('no logs');
    });
    fake.on('agent_plans', () => []);
    await expect(runTool('usage', {}, fakeCards(false).cards)).resolves.toBe('usage is not available');
  });

  test('the usage table sums by the grouping asked for, and refuses another', async () => {
    fake.on('usage_detail', () => ({
      rows: [row('claude', 'm', 2, '/w'), row('codex', 'm', 1, ''), row('claude', 'm', 0.5, '/w')],
      recent: [],
      agents: [],
    }));
    const cards = fakeCards(false).cards;
    await expect(runTool('usage_report', { by: 'colour' }, cards)).rejects.toThrow(
      'by must be agent, model, day, project or host',
    );
    await expect(runTool('usage_report', { from: 'someday' }, cards)).rejects.toThrow(DATES_HELP);
    const text = await runTool('usage_report', { from: '7d', by: 'project', remote: false }, cards);
    expect(text.split('\n')).toEqual([
      '| project | cost | tokens | messages |',
      '| --- | ---: | ---: | ---: |',
      '| w | $2.50 | 240 | 4 |',
      '| (folder unknown) | $1.00 | 120 | 2 |',
      '| Total | $3.50 | 360 | 6 |',
      '(cost estimated from list prices)',
    ]);
    expect(useUsage.getState().open).toBe(false);
  });

  test('the daily report answers its Markdown and opens its window unless told not to', async () => {
    fake.on('claude_sessions_local', () => []);
    fake.on('usage_report', () => ({ total: { found: true, costUsd: 1.5, messages: 3 }, byProject: [] }));
    fake.on('probe_exec', () => '');
    const quiet = await runTool('daily_report', { from: 'yesterday', show: false }, fakeCards(false).cards);
    expect(quiet).toMatch(/^# .*\n/);
    expect(quiet).toContain('$1.50');
    expect(useReport.getState().open).toBe(false);
    await runTool('daily_report', {}, fakeCards(false).cards);
    expect(useReport.getState().open).toBe(true);
  });

  test('the briefing looks back as many hours as asked, else at the present', async () => {
    fake.on('agent_plans', () => []);
    const cards = fakeCards(false).cards;
    expect((await runTool('briefing', {}, cards)).split('\n')[0]).toBe('Right now:');
    expect((await runTool('briefing', { sinceHours: 3 }, cards)).split('\n')[0]).toMatch(/^Since .+:$/);
  });

  test('diagnostics names the version, the shell and whether Claude Code can be used', async () => {
    fake.on('plugin:app|version', () => '1.2.3');
    fake.on('assistant_status', () => ({
      installed: true,
      path: '/usr/bin/claude',
      version: '2.0.1',
      loggedIn: false,
    }));
    const lines = (await runTool('diagnostics', {}, fakeCards(false).cards)).split('\n');
    expect(lines[0]).toBe('Corvella 1.2.3');
    expect(lines[1]).toMatch(/^OS: /);
    expect(lines.slice(2)).toEqual([
      'Default shell: (automatic)',
      'Claude Code: 2.0.1 at /usr/bin/claude, NOT signed in',
    ]);
    fake.on('assistant_status', () => {
      throw new Error('claude not found');
    });
    fake.on('plugin:app|version', () => {
      throw new Error('no version');
    });
    const failed = (await runTool('diagnostics', {}, fakeCards(false).cards)).split('\n');
    expect(failed[0]).toBe('Corvella ?');
    expect(failed[3]).toBe('Claude Code: not usable (claude not found)');
  });
});
