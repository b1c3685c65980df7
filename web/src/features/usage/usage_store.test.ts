import { beforeEach, describe, expect, it } from 'vitest';
import type { UsageRow } from './usage_model';
import {
  forecastFor,
  loadUsage,
  notePlanReadings,
  noteRecent,
  runUsageLoad,
  setUsagePeriod,
  useUsage,
  type UsageDetailAnswer,
  type UsageLoadDeps,
} from './usage_store';

const row = (agent: string, costUsd: number): UsageRow => ({
  agent,
  model: 'm',
  day: '2026-03-01',
  project: '',
  host: 'x',
  input: 1,
  output: 0,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd,
  messages: 1,
});

const answer = (rows: UsageRow[], agents = ['claude']): UsageDetailAnswer => ({ rows, recent: [], agents });

interface Gate<T> {
  promise: Promise<T>;
  open(v: T): void;
  fail(e: Error): void;
}
function gate<T>(): Gate<T> {
  let open!: (v: T) => void;
  let fail!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    open = res;
    fail = rej;
  });
  return { promise, open, fail };
}

function fakeDeps(
  over: Partial<UsageLoadDeps> = {},
): UsageLoadDeps & { calls: string[]; warnings: string[] } {
  const calls: string[] = [];
  const warnings: string[] = [];
  return {
    calls,
    warnings,
    remoteUsage: () => true,
    connectedServers: () => [],
    localFolders: () => ['/w'],
    usageDetail: async (_from, _to, projects) => {
      calls.push(`local ${projects.join(',')}`);
      return answer([row('claude', 1)]);
    },
    usageDetailRemote: async (id, _f, _t, projects) => {
      calls.push(`${id} ${projects.join(',')}`);
      return answer([row('codex', 2)], ['codex']);
    },
    now: () => new Date(2026, 2, 10, 12).getTime(),
    warn: (t) => warnings.push(t),
    ...over,
  };
}

const range = { fromMs: 0, toMs: 1, days: ['2026-03-01'] };

describe('loadUsage', () => {
  it('reads a server group once with all its folders, and tries its servers in turn', async () => {
    const deps = fakeDeps({
      connectedServers: () => [
        { id: 'a', name: 'Box', host: 'box', user: 'u', cwd: '/srv/a' },
        { id: 'b', host: 'box', user: 'u', cwd: '/srv/b' },
      ],
      usageDetailRemote: async (id, _f, _t, projects) => {
        deps.calls.push(`${id} ${projects.join(',')}`);
        if (id === 'a') throw new Error('refused');
        return answer([row('codex', 2)], ['codex']);
      },
    });
    const got = await loadUsage(range, false, deps, () => {});
    expect([...deps.calls].sort()).toEqual(['a /srv/a,/srv/b', 'b /srv/a,/srv/b', 'local /w']);
    expect(got.failed).toEqual([]);
    expect(got.report.rows.map((r) => [r.agent, r.host])).toEqual([
      ['claude', 'local'],
      ['codex', 'Box'],
    ]);
    expect(got.report.agents).toEqual(['claude', 'codex']);
  });

  it('lists a group no server answers, and reads none with server reading off', async () => {
    const servers = () => [{ id: 'a', name: 'Box', host: 'box' }];
    const failing = fakeDeps({
      connectedServers: servers,
      usageDetailRemote: () => Promise.reject(new Error('x')),
    });
    expect((await loadUsage(range, false, failing, () => {})).failed).toEqual(['Box']);
    const off = fakeDeps({ connectedServers: servers, remoteUsage: () => false });
    await loadUsage(range, false, off, () => {});
    expect(off.calls).toEqual(['local /w']);
  });

  it('reports progress only once the local answer is in', async () => {
    const local = gate<UsageDetailAnswer>();
    const deps = fakeDeps({
      connectedServers: () => [{ id: 'a', name: 'Box', host: 'box' }],
      usageDetail: () => local.promise,
    });
    const seen: string[][] = [];
    const done = loadUsage(range, false, deps, (p) => seen.push(p.report.rows.map((r) => r.host)));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);
    local.open(answer([row('claude', 1)]));
    await done;
    expect(seen[seen.length - 1]).toEqual(['local', 'Box']);
  });
});

describe('load generations', () => {
  beforeEach(() =>
    useUsage.setState({ period: '7d', report: null, loading: false, pending: [], failed: [] }),
  );

  it('shows only the newest load of quick period changes', async () => {
    const answers: Gate<UsageDetailAnswer>[] = [];
    const deps = fakeDeps({
      usageDetail: () => {
        const g = gate<UsageDetailAnswer>();
        answers.push(g);
        return g.promise;
      },
    });
    const loads = [
      setUsagePeriod(deps, 'today'),
      setUsagePeriod(deps, '7d'),
      setUsagePeriod(deps, 'today'),
      setUsagePeriod(deps, '7d'),
    ];
    // Answered out of order: the newest first, the older ones later.
    answers[3].open(answer([row('claude', 4)]));
    await loads[3];
    answers[0].open(answer([row('claude', 1)]));
    answers[1].open(answer([row('claude', 2)]));
    answers[2].open(answer([row('claude', 3)]));
    await Promise.all(loads);
    const s = useUsage.getState();
    expect(s.report?.rows.map((r) => r.costUsd)).toEqual([4]);
    expect(s.loading).toBe(false);
  });

  it('ends loading and warns when this PC cannot be read', async () => {
    const deps = fakeDeps({ usageDetail: () => Promise.reject(new Error('disk gone')) });
    await runUsageLoad(deps);
    expect(useUsage.getState().loading).toBe(false);
    expect(deps.warnings).toEqual(['disk gone']);
  });
});

describe('plan readings', () => {
  const H = 3_600_000;
  const t0 = Date.UTC(2026, 2, 1, 10, 0);
  const claude = (pct: number, resetsAtMs: number | null) => [
    { agent: 'claude', plan: 'max', session: { usedPercent: pct, resetsAtMs }, weekly: null },
  ];
  beforeEach(() => useUsage.setState({ plans: [], samples: {}, recent: [] }));

  it('keeps two hours of session samples per agent and forecasts from them', () => {
    const reset = t0 + 4.5 * H;
    notePlanReadings(claude(10, reset), t0);
    notePlanReadings(claude(20, reset), t0 + 2.5 * H);
    notePlanReadings(claude(30, reset), t0 + 3 * H);
    expect(useUsage.getState().samples.claude.map((s) => s.pct)).toEqual([20, 30]);
    // 10 points in half an hour: 20 %/h, 70 % left takes 3.5 h, after the reset.
    const f = forecastFor('claude', t0 + 3 * H)!;
    expect(f).toMatchObject({ source: 'official', pct: 30, pctPerHour: 20, etaMs: null });
  });

  it('a plan without a session window adds no sample; its forecast is the tier estimate', () => {
    notePlanReadings([{ agent: 'claude', plan: 'pro', session: null, weekly: null }], t0);
    noteRecent([{ agent: 'claude', startMs: t0 - 30 * 60_000, costUsd: 9, tokens: 1 }], t0);
    expect(useUsage.getState().samples).toEqual({});
    expect(useUsage.getState().recentAt).toBe(t0);
    expect(forecastFor('claude', t0)).toMatchObject({ source: 'estimate', pct: 50 });
    expect(forecastFor('codex', t0)).toBeNull();
  });
});
