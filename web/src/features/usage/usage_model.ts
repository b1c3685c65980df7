// The usage window's arithmetic: periods as local-day ranges, rows grouped
// and labelled, numbers formatted, the CSV text, and the five-hour forecast.
// Pure functions, so that the window, the status bar and the tests share them.

import usageEn from '../../i18n/catalogues/usage_en';
import { reachesShare } from './money';

export type Period = 'today' | '7d' | '30d' | 'month';
export type GroupBy = 'agent' | 'model' | 'day' | 'project' | 'host';

export interface UsageRow {
  agent: string;
  model: string;
  day: string;
  project: string;
  host: string;
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
}

export interface UsageRecent {
  agent: string;
  startMs: number;
  costUsd: number;
  tokens: number;
}

export interface UsageRange {
  fromMs: number;
  toMs: number;
  days: string[];
}

const MAX_DAYS = 400;

function dayKey(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Calendar days are stepped with the date fields, so a daylight-saving
// change never shifts a day's midnight.
export function periodRange(period: Period, nowMs: number): UsageRange {
  const now = new Date(nowMs);
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  let from: Date;
  switch (period) {
    case 'today':
      from = midnight;
      break;
    case '7d':
      from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 6);
      break;
    case '30d':
      from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 29);
      break;
    case 'month':
      from = new Date(now.getFullYear(), now.getMonth(), 1);
      break;
  }
  const days: string[] = [];
  for (
    let d = new Date(from.getFullYear(), from.getMonth(), from.getDate());
    d.getTime() < tomorrow.getTime() && days.length < MAX_DAYS;
    d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)
  ) {
    days.push(dayKey(d));
  }
  return { fromMs: from.getTime(), toMs: tomorrow.getTime(), days };
}

export const AGENT_ORDER = ['claude', 'codex', 'gemini', 'opencode'] as const;
const AGENT_LABELS: Record<string, string> = {
  claude: 'Claude',
  codex: 'Codex',
  gemini: 'Gemini',
  opencode: 'OpenCode',
};

export function agentLabel(agent: string): string {
  return AGENT_LABELS[agent] ?? agent;
}

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1).toLowerCase();

export function modelLabel(name: string): string {
  const family = /^(?:claude-)?(fable|mythos|opus|sonnet|haiku)-(\d+)(?:-(\d{1,2}))?(?:-\d{8})?$/i.exec(name);
  if (family) return `${capitalise(family[1])} ${family[2]}${family[3] !== undefined ? `.${family[3]}` : ''}`;
  const older = /^claude-(\d)(?:-(\d))?-(opus|sonnet|haiku)/.exec(name);
  if (older) return `${capitalise(older[3])} ${older[1]}${older[2] !== undefined ? `.${older[2]}` : ''}`;
  return name.replace(/-\d{8}$/, '');
}

/**
 * No real spend reaches this: past it a cost is a broken log's number (a
 * `costUSD` of 1e308), or a sum past what a number holds, which the backend
 * sends as null. Such a cost reads as too large, never as a figure or zero.
 */
const COST_TOO_LARGE = 1e12;

export function costTooLarge(usd: number | null): boolean {
  return typeof usd !== 'number' || !(usd < COST_TOO_LARGE);
}

/** The cost in dollars, or `tooLarge` (the page's word for it) when it is too large to be real. */
export function formatCost(usd: number | null, tooLarge: string): string {
  if (usd === null || costTooLarge(usd)) return tooLarge;
  return `$${usd >= 100 ? usd.toFixed(0) : usd.toFixed(2)}`;
}

export function formatTokens(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}k`;
  return String(Math.round(n));
}

export function formatCount(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

export interface GroupedRow {
  key: string;
  costUsd: number;
  tokens: number;
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  messages: number;
}

export const rowTokens = (r: UsageRow) => r.input + r.output + r.cacheRead + r.cacheWrite;

function groupKey(r: UsageRow, by: GroupBy): string {
  if (by === 'project') {
    if (!r.project) return '';
    return r.host === 'local' ? r.project : `${r.host}\t${r.project}`;
  }
  return r[by];
}

export function groupRows(rows: readonly UsageRow[], by: GroupBy): GroupedRow[] {
  const groups = new Map<string, GroupedRow>();
  for (const r of rows) {
    const key = groupKey(r, by);
    let g = groups.get(key);
    if (!g) {
      g = { key, costUsd: 0, tokens: 0, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, messages: 0 };
      groups.set(key, g);
    }
    g.costUsd += r.costUsd;
    g.tokens += rowTokens(r);
    g.input += r.input;
    g.output += r.output;
    g.cacheRead += r.cacheRead;
    g.cacheWrite += r.cacheWrite;
    g.messages += r.messages;
  }
  const out = [...groups.values()];
  const byKey = (a: GroupedRow, b: GroupedRow) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
  if (by === 'day') return out.sort(byKey);
  return out.sort((a, b) => b.costUsd - a.costUsd || b.tokens - a.tokens || byKey(a, b));
}

function lastPathPart(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed;
}

export function groupLabel(key: string, by: GroupBy): string {
  if (key === '') return '(folder unknown)';
  switch (by) {
    case 'agent':
      return agentLabel(key);
    case 'model':
      return modelLabel(key);
    case 'host':
      return key === 'local' ? 'Local (this PC)' : key;
    case 'project': {
      const tab = key.indexOf('\t');
      if (tab < 0) return lastPathPart(key);
      return `${key.slice(0, tab)} · ${lastPathPart(key.slice(tab + 1))}`;
    }
    case 'day':
      return key;
  }
}

export const groupTooltip = (key: string) => key.replace('\t', ' · ');

// More than one source (this PC and servers) offers "By computer".
export function offeredGroupings(rows: readonly UsageRow[]): GroupBy[] {
  const sources = new Set(rows.map((r) => r.host));
  const base: GroupBy[] = ['agent', 'model', 'day', 'project'];
  return sources.size > 1 ? [...base, 'host'] : base;
}

export function effectiveGrouping(by: GroupBy, rows: readonly UsageRow[]): GroupBy {
  return offeredGroupings(rows).includes(by) ? by : 'agent';
}

// A spreadsheet runs a cell that starts like a formula: such text gets a
// leading apostrophe before the usual quoting.
export function csvCell(value: string | number): string {
  if (typeof value === 'number') return String(value);
  let s = value;
  if (/^[=+\-@\t\r]/.test(s)) s = `'${s}`;
  if (/[",\r\n]/.test(s)) s = `"${s.replace(/"/g, '""')}"`;
  return s;
}

const CSV_HEADER = 'day,agent,model,host,folder,input,output,cache_read,cache_write,messages,cost_usd';

export function usageCsv(rows: readonly UsageRow[]): string {
  const sorted = [...rows].sort(
    (a, b) =>
      a.day.localeCompare(b.day) ||
      a.agent.localeCompare(b.agent) ||
      a.model.localeCompare(b.model) ||
      a.project.localeCompare(b.project),
  );
  const lines = [CSV_HEADER];
  for (const r of sorted) {
    lines.push(
      [
        csvCell(r.day),
        csvCell(r.agent),
        csvCell(r.model),
        csvCell(r.host),
        csvCell(r.project),
        csvCell(r.input),
        csvCell(r.output),
        csvCell(r.cacheRead),
        csvCell(r.cacheWrite),
        csvCell(r.messages),
        r.costUsd.toFixed(4),
      ].join(','),
    );
  }
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

export function csvFileName(range: UsageRange): string {
  return `corvella-usage-${range.days[0] ?? ''}_${range.days[range.days.length - 1] ?? ''}.csv`;
}

// The day chart's geometry: a 70-unit scale topped by the dearest day,
// 10-unit columns 3 apart, every agent's segment at least one unit high.
export const CHART_HEIGHT = 70;
export const COLUMN_WIDTH = 10;
export const COLUMN_GAP = 3;

export interface ChartSegment {
  agent: string;
  y: number;
  height: number;
  costUsd: number;
}

export interface ChartColumn {
  day: string;
  x: number;
  costUsd: number;
  segments: ChartSegment[];
}

export function chartColumns(rows: readonly UsageRow[], days: readonly string[]): ChartColumn[] {
  const perDay = new Map<string, Map<string, number>>();
  for (const r of rows) {
    const agents = perDay.get(r.day) ?? new Map<string, number>();
    agents.set(r.agent, (agents.get(r.agent) ?? 0) + r.costUsd);
    perDay.set(r.day, agents);
  }
  let top = 0.01;
  for (const agents of perDay.values())
    top = Math.max(
      top,
      [...agents.values()].reduce((a, b) => a + b, 0),
    );
  return days.map((day, i) => {
    const agents = perDay.get(day) ?? new Map<string, number>();
    const order = [
      ...AGENT_ORDER,
      ...[...agents.keys()].filter((a) => !(AGENT_ORDER as readonly string[]).includes(a)),
    ];
    let y = CHART_HEIGHT;
    const segments: ChartSegment[] = [];
    let total = 0;
    for (const agent of order) {
      const cost = agents.get(agent);
      if (cost === undefined || cost <= 0) continue;
      total += cost;
      const height = Math.max(1, (cost / top) * CHART_HEIGHT);
      y -= height;
      segments.push({ agent, y, height, costUsd: cost });
    }
    return { day, x: i * (COLUMN_WIDTH + COLUMN_GAP), costUsd: total, segments };
  });
}

// Which columns get a label: the first, the last, and with more than 10
// days the middle one; shown as "MM-DD".
export function chartLabels(days: readonly string[]): { index: number; text: string }[] {
  if (days.length === 0) return [];
  const picks = new Set([0, days.length - 1]);
  if (days.length > 10) picks.add(Math.floor(days.length / 2));
  return [...picks].sort((a, b) => a - b).map((index) => ({ index, text: days[index].slice(5) }));
}

// ---- Forecast of the five-hour limit ----

export interface PlanWindow {
  usedPercent: number;
  resetsAtMs: number | null;
}

export interface AgentPlanReading {
  agent: string;
  plan: string;
  session: PlanWindow | null;
  weekly: PlanWindow | null;
}

export interface PlanSample {
  atMs: number;
  pct: number;
  resetsAtMs: number | null;
}

export interface Forecast {
  source: 'official' | 'estimate';
  pct: number;
  resetsAtMs: number | null;
  pctPerHour: number;
  etaMs: number | null;
}

function planWindowOf(v: unknown): PlanWindow | null {
  if (!v || typeof v !== 'object') return null;
  const w = v as Record<string, unknown>;
  if (typeof w.usedPercent !== 'number' || !Number.isFinite(w.usedPercent)) return null;
  const resets = w.resetsAtMs;
  return {
    usedPercent: w.usedPercent,
    resetsAtMs: typeof resets === 'number' && Number.isFinite(resets) ? resets : null,
  };
}

/** An `agent_plans` answer as readings; entries that are not objects with an agent are left out. */
export function planReadings(answer: unknown): AgentPlanReading[] {
  if (!Array.isArray(answer)) return [];
  const out: AgentPlanReading[] = [];
  for (const v of answer) {
    if (!v || typeof v !== 'object') continue;
    const p = v as Record<string, unknown>;
    if (typeof p.agent !== 'string') continue;
    out.push({
      agent: p.agent,
      plan: typeof p.plan === 'string' ? p.plan : '',
      session: planWindowOf(p.session),
      weekly: planWindowOf(p.weekly),
    });
  }
  return out;
}

// A plan bar: the rounded percent, at most full width, hot from 90 % and
// warm from 70 %.
export interface PlanBar {
  pct: number;
  width: number;
  heat: '' | 'warm' | 'hot';
}

export function planBar(w: PlanWindow): PlanBar {
  const pct = Math.round(w.usedPercent);
  return {
    pct,
    width: Math.max(0, Math.min(100, w.usedPercent)),
    heat: w.usedPercent >= 90 ? 'hot' : w.usedPercent >= 70 ? 'warm' : '',
  };
}

/** The plan's heading: the agent's label and the plan name with its first letter in upper case. */
export function planTitle(p: AgentPlanReading): string {
  const name = p.plan ? p.plan.charAt(0).toUpperCase() + p.plan.slice(1) : '';
  return name ? `${agentLabel(p.agent)} ${name}` : agentLabel(p.agent);
}

/** Hours and minutes, two digits each, local time. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

const HOUR = 3_600_000;
const FIVE_HOURS = 5 * HOUR;
const BUCKET = 300_000;
const SAMPLE_MIN_SPAN = 600_000;

const BUDGETS: Record<string, number> = { pro: 18, max: 35, max5: 35, max20: 140 };

function sameReset(a: number | null, b: number | null): boolean {
  return a === null || b === null || Math.abs(a - b) <= 60_000;
}

function rateBySamples(samples: readonly PlanSample[], reset: number | null, now: number): number {
  const usable = samples.filter(
    (s) => s.atMs >= now - HOUR && s.atMs <= now && sameReset(s.resetsAtMs, reset),
  );
  if (usable.length < 2) return 0;
  const first = usable[0];
  const last = usable[usable.length - 1];
  const span = last.atMs - first.atMs;
  if (span < SAMPLE_MIN_SPAN) return 0;
  return Math.max(0, ((last.pct - first.pct) / span) * HOUR);
}

export function forecastFor(
  plan: AgentPlanReading | undefined,
  recent: readonly UsageRecent[],
  samples: readonly PlanSample[],
  now: number,
): Forecast | null {
  if (!plan) return null;
  const buckets = recent.filter((b) => b.agent === plan.agent).sort((a, b) => a.startMs - b.startMs);
  const spentLastHour = buckets
    .filter((b) => b.startMs >= now - HOUR && b.startMs <= now)
    .reduce((sum, b) => sum + b.costUsd, 0);

  let source: Forecast['source'];
  let pct: number;
  let reset: number | null;
  let rate: number;
  if (plan.session) {
    source = 'official';
    pct = plan.session.usedPercent;
    reset = plan.session.resetsAtMs;
    const windowStart = reset !== null ? reset - FIVE_HOURS : now - FIVE_HOURS;
    const windowCost = buckets
      .filter((b) => b.startMs + BUCKET > windowStart && b.startMs <= now)
      .reduce((sum, b) => sum + b.costUsd, 0);
    const byCost = windowCost > 0 && pct > 0 ? (spentLastHour * pct) / windowCost : 0;
    rate = Math.max(byCost, rateBySamples(samples, reset, now));
  } else {
    const budget = BUDGETS[plan.plan.toLowerCase()];
    if (budget === undefined) return null;
    source = 'estimate';
    let start: number | null = null;
    for (const b of buckets) {
      if (b.costUsd <= 0 && b.tokens <= 0) continue;
      if (start === null || b.startMs >= start + FIVE_HOURS) start = Math.floor(b.startMs / HOUR) * HOUR;
    }
    if (start === null || now >= start + FIVE_HOURS) return null;
    const since = start;
    const spent = buckets.filter((b) => b.startMs >= since).reduce((sum, b) => sum + b.costUsd, 0);
    pct = reachesShare(spent, budget, 100) ? 100 : Math.min(100, (spent / budget) * 100);
    reset = start + FIVE_HOURS;
    rate = (spentLastHour / budget) * 100;
  }

  let etaMs: number | null = null;
  if (pct >= 100) etaMs = now;
  else if (rate > 0) {
    const eta = Math.round(now + ((100 - pct) / rate) * HOUR);
    if (reset === null || eta < reset) etaMs = eta;
  }
  return { source, pct, resetsAtMs: reset, pctPerHour: rate, etaMs };
}

export type ForecastMessage =
  | { key: 'usage.limitNow' }
  | { key: 'usage.limitAround'; etaMs: number }
  | { key: 'usage.limitIdle' }
  | { key: 'usage.limitAfterReset' };

/** Which forecast sentence applies; the window words it in the person's language. */
export function forecastMessage(f: Forecast, now: number): ForecastMessage {
  if (f.etaMs !== null && f.etaMs - now <= 60_000) return { key: 'usage.limitNow' };
  if (f.etaMs !== null) return { key: 'usage.limitAround', etaMs: f.etaMs };
  if (f.pctPerHour <= 0) return { key: 'usage.limitIdle' };
  return { key: 'usage.limitAfterReset' };
}

export function forecastText(f: Forecast, now: number, time: (ms: number) => string): string {
  const m = forecastMessage(f, now);
  const text = usageEn[m.key];
  return m.key === 'usage.limitAround' ? text.replace('{time}', time(m.etaMs)) : text;
}

// ---- Server groups ----

export interface SavedServerLike {
  id: string;
  name?: string;
  host: string;
  port?: number | null;
  user?: string;
  cwd?: string | null;
}

export interface ServerGroup {
  key: string;
  name: string;
  ids: string[];
  folders: string[];
}

// Servers with one account, host and port are read once, with all of
// their start folders.
export function serverGroups(servers: readonly SavedServerLike[]): ServerGroup[] {
  const groups = new Map<string, ServerGroup>();
  for (const s of servers) {
    const key = `${(s.user ?? '').toLowerCase()}@${s.host.toLowerCase()}:${s.port || 22}`;
    let g = groups.get(key);
    if (!g) {
      g = { key, name: s.name || s.host || s.id, ids: [], folders: [] };
      groups.set(key, g);
    }
    g.ids.push(s.id);
    const folder = (s.cwd ?? '').replace(/[\\/]+$/, '');
    // Compared exactly: folders that differ only in letter case are different folders.
    if (folder && !g.folders.includes(folder)) g.folders.push(folder);
  }
  return [...groups.values()];
}

export interface SourcedDetail {
  source: string;
  rows: readonly UsageRow[];
  recent: readonly UsageRecent[];
  agents: readonly string[];
}

export function mergeDetails(results: readonly SourcedDetail[]): {
  rows: UsageRow[];
  recent: UsageRecent[];
  agents: string[];
} {
  const rows: UsageRow[] = [];
  const recent: UsageRecent[] = [];
  const agents: string[] = [];
  for (const r of results) {
    for (const row of r.rows) rows.push({ ...row, host: r.source });
    recent.push(...r.recent);
    for (const a of r.agents) if (!agents.includes(a)) agents.push(a);
  }
  return { rows, recent, agents };
}
