import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  planBar,
  planReadings,
  planTitle,
  chartColumns,
  chartLabels,
  csvCell,
  effectiveGrouping,
  forecastFor,
  forecastText,
  formatCost,
  formatTokens,
  groupLabel,
  groupRows,
  mergeDetails,
  modelLabel,
  periodRange,
  serverGroups,
  usageCsv,
  type AgentPlanReading,
  type UsageRecent,
  type UsageRow,
} from './usage_model';

const row = (over: Partial<UsageRow>): UsageRow => ({
  agent: 'claude',
  model: 'claude-sonnet-4-5',
  day: '2026-03-01',
  project: '',
  host: 'local',
  input: 0,
  output: 0,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd: 0,
  messages: 0,
  ...over,
});

describe('periods across a daylight-saving change', () => {
  let savedTz: string | undefined;
  beforeAll(() => {
    savedTz = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
  });
  afterAll(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });

  // Berlin moved its clocks forward on 2026-03-29 at 02:00.
  const now = new Date(2026, 2, 31, 15, 30).getTime();
  it.each([
    ['today', '2026-03-31T00:00', ['2026-03-31']],
    [
      '7d',
      '2026-03-25T00:00',
      ['2026-03-25', '2026-03-26', '2026-03-27', '2026-03-28', '2026-03-29', '2026-03-30', '2026-03-31'],
    ],
    ['month', '2026-03-01T00:00', null],
  ] as const)('%s', (period, from, days) => {
    const r = periodRange(period, now);
    const start = new Date(r.fromMs);
    expect(
      `${start.getFullYear()}-${String(start.getMonth() + 1).padStart(2, '0')}-${String(start.getDate()).padStart(2, '0')}T${String(start.getHours()).padStart(2, '0')}:${String(start.getMinutes()).padStart(2, '0')}`,
    ).toBe(from);
    expect(r.toMs).toBe(new Date(2026, 3, 1).getTime());
    if (days) expect(r.days).toEqual(days);
    else expect(r.days).toHaveLength(31);
  });
  it('30 days spans the change with 23- and 25-hour days counted as days', () => {
    const r = periodRange('30d', now);
    expect(r.days).toHaveLength(30);
    expect(r.days[0]).toBe('2026-03-02');
    // One hour short of 30 × 24 h: the spring-forward night.
    expect(r.toMs - r.fromMs).toBe(30 * 86_400_000 - 3_600_000);
  });
});

describe('labels and formats', () => {
  it.each([
    ['claude-opus-4-5-20251101', 'Opus 4.5'],
    ['claude-sonnet-4-20250514', 'Sonnet 4'],
    ['HAIKU-3-5', 'Haiku 3.5'],
    ['claude-3-5-sonnet-20241022', 'Sonnet 3.5'],
    ['claude-3-opus-latest', 'Opus 3'],
    ['gpt-5-codex-20250101', 'gpt-5-codex'],
    ['gemini-2.5-pro', 'gemini-2.5-pro'],
  ])('model %s', (name, label) => expect(modelLabel(name)).toBe(label));

  it.each([
    [0, '$0.00'],
    [99.994, '$99.99'],
    [100, '$100'],
    [1234.5, '$1235'],
    [1e308, 'too large'],
    [1e308 + 1e308, 'too large'],
    [null, 'too large'],
  ])('cost %s', (n, text) => expect(formatCost(n, 'too large')).toBe(text));

  it.each([
    [999.4, '999'],
    [1000, '1.0k'],
    [1_250_000, '1.3M'],
    [2_000_000_000, '2.0B'],
  ])('tokens %s', (n, text) => expect(formatTokens(n)).toBe(text));

  it.each([
    ['', 'project', '(folder unknown)'],
    ['codex', 'agent', 'Codex'],
    ['local', 'host', 'Local (this PC)'],
    ['/w/app/', 'project', 'app'],
    ['build box\t/home/u/site', 'project', 'build box · site'],
    ['claude-opus-4-1', 'model', 'Opus 4.1'],
  ] as const)('group label %j by %s', (key, by, label) => expect(groupLabel(key, by)).toBe(label));
});

describe('grouping', () => {
  const rows = [
    row({ agent: 'codex', day: '2026-03-02', costUsd: 1, input: 10, messages: 1 }),
    row({ agent: 'claude', day: '2026-03-01', costUsd: 1, input: 20, messages: 2, project: '/w/a' }),
    row({
      agent: 'claude',
      day: '2026-03-02',
      costUsd: 2,
      output: 5,
      messages: 1,
      host: 'box',
      project: '/w/a',
    }),
  ];
  it('sums by key, dearest first, then by tokens and key', () => {
    expect(groupRows(rows, 'agent').map((g) => [g.key, g.costUsd, g.tokens, g.messages])).toEqual([
      ['claude', 3, 25, 3],
      ['codex', 1, 10, 1],
    ]);
    expect(groupRows(rows, 'day').map((g) => g.key)).toEqual(['2026-03-01', '2026-03-02']);
    expect(groupRows(rows, 'project').map((g) => g.key)).toEqual(['box\t/w/a', '/w/a', '']);
  });
  it('offers "By computer" only with more than one source', () => {
    expect(effectiveGrouping('host', rows)).toBe('host');
    expect(effectiveGrouping('host', rows.slice(0, 2))).toBe('agent');
  });
  it('merges sources, each row carrying its own', () => {
    const merged = mergeDetails([
      { source: 'local', rows: [row({ host: 'x' })], recent: [], agents: ['claude'] },
      { source: 'box', rows: [row({ host: '' })], recent: [], agents: ['codex', 'claude'] },
    ]);
    expect(merged.rows.map((r) => r.host)).toEqual(['local', 'box']);
    expect(merged.agents).toEqual(['claude', 'codex']);
  });
  it('reads servers of one account, host and port once, with every start folder', () => {
    // Folders compare exactly once trailing slashes are gone: on a Linux
    // server /SRV/APP is another folder than /srv/app.
    expect(
      serverGroups([
        { id: 'a', name: 'Box', host: 'Box.example', user: 'U', cwd: '/srv/app/' },
        { id: 'b', host: 'box.example', port: 22, user: 'u', cwd: '/SRV/APP' },
        { id: 'c', host: 'box.example', port: 22, user: 'u', cwd: '/srv/other' },
        { id: 'd', host: 'box.example', port: 2222, user: 'u' },
        { id: 'e', host: 'box.example', user: 'u', cwd: '/srv/app' },
      ]),
    ).toEqual([
      {
        key: 'u@box.example:22',
        name: 'Box',
        ids: ['a', 'b', 'c', 'e'],
        folders: ['/srv/app', '/SRV/APP', '/srv/other'],
      },
      { key: 'u@box.example:2222', name: 'box.example', ids: ['d'], folders: [] },
    ]);
  });
});

describe('CSV', () => {
  it.each([
    ['=SUM(A1)', "'=SUM(A1)"],
    ['-1', "'-1"],
    ['@x', "'@x"],
    ['\tx', "'\tx"],
    ['/w/a,b', '"/w/a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['+a,b', `"'+a,b"`],
    ['plain', 'plain'],
  ])('cell %j', (value, cell) => expect(csvCell(value)).toBe(cell));

  it('starts with a BOM, ends every line with CRLF and sorts by day, agent, model, folder', () => {
    const text = usageCsv([
      row({ day: '2026-03-02', costUsd: 0.12345, input: 1, project: '=x' }),
      row({ day: '2026-03-01', agent: 'codex', model: 'gpt-5', host: 'box', costUsd: 2, messages: 3 }),
    ]);
    expect(text).toBe(
      '\uFEFFday,agent,model,host,folder,input,output,cache_read,cache_write,messages,cost_usd\r\n' +
        '2026-03-01,codex,gpt-5,box,,0,0,0,0,3,2.0000\r\n' +
        "2026-03-02,claude,claude-sonnet-4-5,local,'=x,1,0,0,0,0,0.1235\r\n",
    );
  });
});

describe('day chart', () => {
  it('stacks agents in order on a 70-unit scale with a visible 1-unit segment', () => {
    const cols = chartColumns(
      [
        row({ day: 'd1', agent: 'codex', costUsd: 3 }),
        row({ day: 'd1', agent: 'claude', costUsd: 4 }),
        row({ day: 'd2', agent: 'gemini', costUsd: 0.001 }),
      ],
      ['d1', 'd2', 'd3'],
    );
    expect(cols.map((c) => c.x)).toEqual([0, 13, 26]);
    expect(cols[0].segments).toEqual([
      { agent: 'claude', y: 30, height: 40, costUsd: 4 },
      { agent: 'codex', y: 0, height: 30, costUsd: 3 },
    ]);
    expect(cols[1].segments).toEqual([{ agent: 'gemini', y: 69, height: 1, costUsd: 0.001 }]);
    expect(cols[2].segments).toEqual([]);
  });
  it('labels the first, last and, past 10 days, the middle column', () => {
    expect(chartLabels(['2026-03-01', '2026-03-02'])).toEqual([
      { index: 0, text: '03-01' },
      { index: 1, text: '03-02' },
    ]);
    const days = Array.from({ length: 11 }, (_, i) => `2026-03-${String(i + 1).padStart(2, '0')}`);
    expect(chartLabels(days).map((l) => l.text)).toEqual(['03-01', '03-06', '03-11']);
  });
});

describe('forecast', () => {
  const H = 3_600_000;
  const now = Date.UTC(2026, 2, 1, 12, 40);
  const bucket = (startMs: number, costUsd: number, agent = 'claude'): UsageRecent => ({
    agent,
    startMs,
    costUsd,
    tokens: 1,
  });
  const max20: AgentPlanReading = { agent: 'claude', plan: 'Max20', session: null, weekly: null };

  it('estimates from the plan tier: $70 of max20 is 50 %, reset 5 h after the first hour', () => {
    const f = forecastFor(
      max20,
      [bucket(now - 2 * H - 10 * 60_000, 35), bucket(now - 20 * 60_000, 35)],
      [],
      now,
    );
    expect(f).toEqual({
      source: 'estimate',
      pct: 50,
      resetsAtMs: Date.UTC(2026, 2, 1, 15, 0),
      pctPerHour: 25,
      etaMs: now + 2 * H,
    });
    expect(forecastText(f!, now, () => '14:40')).toBe('At this pace the 5-hour limit is hit around 14:40');
  });

  it('gives none for an unknown plan or a window already over', () => {
    expect(forecastFor({ ...max20, plan: 'team' }, [bucket(now - H, 5)], [], now)).toBeNull();
    expect(forecastFor(max20, [bucket(now - 6 * H, 5)], [], now)).toBeNull();
  });

  it('takes no rate from samples under 10 minutes apart', () => {
    const plan: AgentPlanReading = {
      agent: 'claude',
      plan: 'max',
      session: { usedPercent: 40, resetsAtMs: now + 2 * H },
      weekly: null,
    };
    const close = [
      { atMs: now - 5 * 60_000, pct: 30, resetsAtMs: now + 2 * H },
      { atMs: now, pct: 40, resetsAtMs: now + 2 * H },
    ];
    const f = forecastFor(plan, [], close, now)!;
    expect(f.pctPerHour).toBe(0);
    expect(forecastText(f, now, String)).toBe('Not used in the last hour');
    const apart = [{ atMs: now - 30 * 60_000, pct: 30, resetsAtMs: now + 2 * H }, ...close.slice(1)];
    const g = forecastFor(plan, [], apart, now)!;
    expect(g.pctPerHour).toBe(20);
    expect(g.etaMs).toBeNull(); // 3 h away, after the reset
    expect(forecastText(g, now, String)).toBe('At this pace the limit is not hit before the reset');
  });
});

describe('plan bars', () => {
  it('reads an agent_plans answer, dropping what is not a reading', () => {
    expect(
      planReadings([
        { agent: 'claude', plan: 'max', session: { usedPercent: 12, resetsAtMs: null }, weekly: null },
        {
          agent: 'codex',
          plan: null,
          session: { usedPercent: 'x' },
          weekly: { usedPercent: 3, resetsAtMs: 9 },
        },
        'junk',
        { plan: 'pro' },
      ]),
    ).toEqual([
      { agent: 'claude', plan: 'max', session: { usedPercent: 12, resetsAtMs: null }, weekly: null },
      { agent: 'codex', plan: '', session: null, weekly: { usedPercent: 3, resetsAtMs: 9 } },
    ]);
    expect(planReadings(null)).toEqual([]);
  });

  it.each([
    [69.4, { pct: 69, width: 69.4, heat: '' }],
    [70, { pct: 70, width: 70, heat: 'warm' }],
    [89.5, { pct: 90, width: 89.5, heat: 'warm' }],
    [90, { pct: 90, width: 90, heat: 'hot' }],
    [100, { pct: 100, width: 100, heat: 'hot' }],
  ])('a window at %s %% draws %o', (usedPercent, bar) => {
    expect(planBar({ usedPercent, resetsAtMs: null })).toEqual(bar);
  });

  it('titles a plan with its agent and capitalised name', () => {
    expect(planTitle({ agent: 'claude', plan: 'max', session: null, weekly: null })).toBe('Claude Max');
    expect(planTitle({ agent: 'codex', plan: '', session: null, weekly: null })).toBe('Codex');
  });
});
