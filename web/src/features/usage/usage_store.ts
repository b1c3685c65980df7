// The usage window's store and loader: this PC's rows and every connected
// server group's rows for a period, merged with each row's source. Loads
// overlap safely: each takes a generation number, and only the newest one
// may change what is shown.

import { create } from 'zustand';
import {
  forecastFor as forecastOf,
  mergeDetails,
  periodRange,
  serverGroups,
  type GroupBy,
  type Period,
  type SavedServerLike,
  type AgentPlanReading,
  type Forecast,
  type PlanSample,
  type ServerGroup,
  type SourcedDetail,
  type UsageRange,
  type UsageRecent,
  type UsageRow,
} from './usage_model';

export const REMOTE_TIMEOUT_MS = 90_000;

export interface UsageDetailAnswer {
  rows: UsageRow[];
  recent: UsageRecent[];
  agents: string[];
}

export interface UsageReportView {
  rows: UsageRow[];
  recent: UsageRecent[];
  agents: string[];
}

/** What the loader reads and calls; the page's defaults sit in usage_dialog. */
export interface UsageLoadDeps {
  remoteUsage(): boolean;
  // Saved servers that have a connected SSH pane.
  connectedServers(): SavedServerLike[];
  localFolders(): string[];
  usageDetail(fromMs: number, toMs: number, projects: string[]): Promise<UsageDetailAnswer>;
  usageDetailRemote(
    serverId: string,
    fromMs: number,
    toMs: number,
    projects: string[],
  ): Promise<UsageDetailAnswer>;
  now(): number;
  warn(text: string): void;
}

export interface UsageState {
  // What the status bar hands over: plan readings with the session-window
  // samples of the last two hours, the recent spending series, server rows.
  plans: AgentPlanReading[];
  samples: Record<string, PlanSample[]>;
  recent: UsageRecent[];
  recentAt: number;
  remoteRows: unknown[];
  open: boolean;
  period: Period;
  by: GroupBy;
  loading: boolean;
  range: UsageRange | null;
  report: UsageReportView | null;
  pending: string[];
  failed: string[];
}

export const useUsage = create<UsageState>(() => ({
  plans: [],
  samples: {},
  recent: [],
  recentAt: 0,
  remoteRows: [],
  open: false,
  period: '7d',
  by: 'agent',
  loading: false,
  range: null,
  report: null,
  pending: [],
  failed: [],
}));

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

async function readGroup(
  group: ServerGroup,
  range: UsageRange,
  deps: UsageLoadDeps,
  timeoutMs: number,
): Promise<SourcedDetail | null> {
  for (const id of group.ids) {
    try {
      const d = await withTimeout(
        deps.usageDetailRemote(id, range.fromMs, range.toMs, group.folders),
        timeoutMs,
      );
      return { source: group.name, ...d };
    } catch {
      // The next server of the group may answer; a group none answers is
      // listed under "Could not read".
    }
  }
  return null;
}

export interface LoadProgress {
  report: UsageReportView;
  pending: string[];
}

/** This PC first, every server group at once; progress once the local answer is in. */
export async function loadUsage(
  range: UsageRange,
  localOnly: boolean,
  deps: UsageLoadDeps,
  onProgress: (p: LoadProgress) => void,
  timeoutMs = REMOTE_TIMEOUT_MS,
): Promise<{ report: UsageReportView; failed: string[] }> {
  const groups = localOnly || !deps.remoteUsage() ? [] : serverGroups(deps.connectedServers());
  const results: SourcedDetail[] = [];
  const pending = new Set(groups.map((g) => g.name));
  const failed: string[] = [];
  let localIn = false;
  const progress = () => {
    if (localIn) onProgress({ report: mergeDetails(results), pending: [...pending] });
  };
  const remote = groups.map(async (g) => {
    const got = await readGroup(g, range, deps, timeoutMs);
    if (got) results.push(got);
    else failed.push(g.name);
    pending.delete(g.name);
    progress();
  });
  const local = await deps.usageDetail(range.fromMs, range.toMs, deps.localFolders());
  results.unshift({ source: 'local', ...local });
  localIn = true;
  progress();
  await Promise.all(remote);
  return { report: mergeDetails(results), failed };
}

let generation = 0;
let lastKey = '';

/** Loads the stored period; a newer load's answers replace an older one's. */
export async function runUsageLoad(deps: UsageLoadDeps): Promise<void> {
  const mine = ++generation;
  const range = periodRange(useUsage.getState().period, deps.now());
  const key = `${range.fromMs}:${range.toMs}`;
  const keep = key === lastKey && useUsage.getState().report !== null;
  lastKey = key;
  useUsage.setState(
    keep ? { range, loading: true } : { range, loading: true, report: null, pending: [], failed: [] },
  );
  try {
    const done = await loadUsage(range, false, deps, (p) => {
      if (mine === generation) useUsage.setState({ report: p.report, pending: p.pending });
    });
    if (mine !== generation) return;
    useUsage.setState({ report: done.report, failed: done.failed, pending: [], loading: false });
  } catch (err) {
    if (mine !== generation) return;
    useUsage.setState({ loading: false, pending: [] });
    deps.warn(err instanceof Error ? err.message : String(err));
  }
}

export function openUsageWindow(deps: UsageLoadDeps, period?: Period, by?: GroupBy): Promise<void> {
  useUsage.setState((s) => ({ open: true, period: period ?? s.period, by: by ?? s.by }));
  return runUsageLoad(deps);
}

export function setUsagePeriod(deps: UsageLoadDeps, period: Period): Promise<void> {
  useUsage.setState({ period });
  return runUsageLoad(deps);
}

export const setUsageBy = (by: GroupBy) => useUsage.setState({ by });
export const closeUsageWindow = () => useUsage.setState({ open: false });

const SAMPLE_SPAN_MS = 2 * 3_600_000;

/** Stores an `agent_plans` answer and adds each session window's reading to its samples. */
export function notePlanReadings(plans: AgentPlanReading[], now: number): void {
  useUsage.setState((s) => {
    const samples: Record<string, PlanSample[]> = {};
    for (const [agent, list] of Object.entries(s.samples)) {
      const kept = list.filter((x) => x.atMs >= now - SAMPLE_SPAN_MS);
      if (kept.length > 0) samples[agent] = kept;
    }
    for (const p of plans) {
      if (!p.session) continue;
      samples[p.agent] = [
        ...(samples[p.agent] ?? []),
        { atMs: now, pct: p.session.usedPercent, resetsAtMs: p.session.resetsAtMs },
      ];
    }
    return { plans, samples };
  });
}

export function noteRecent(recent: UsageRecent[], now = Date.now()): void {
  useUsage.setState({ recent, recentAt: now });
}

export function noteRemoteRows(rows: unknown[]): void {
  useUsage.setState({ remoteRows: rows });
}

export function forecastFor(agent: string, now: number): Forecast | null {
  const s = useUsage.getState();
  return forecastOf(
    s.plans.find((p) => p.agent === agent),
    s.recent,
    s.samples[agent] ?? [],
    now,
  );
}
