// The assistant's tools for spending, reports and troubleshooting: the
// usage window's loader and sums, the daily report, the away briefing and
// the facts a support question starts from.

import type { AssistantChat } from './assistant_model';
import { CHATS_KEY } from './assistant_model';
import { dayAndTime } from '../../i18n/translate';
import { appVersion } from '../../ipc/app_info';
import { backendApi } from '../../ipc/backend_api';
import { readJsonList } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { briefingForAssistant } from '../limits/limits_page';
import type { RemoteRow } from '../status/remote_usage';
import { pageReportDeps, pageReportTranslate } from '../usage/report_dialog';
import { parseReportPeriod, type ReportKind, type ReportRange } from '../usage/report_model';
import { loadReport, showReport } from '../usage/report_store';
import {
  agentLabel,
  clockTime,
  forecastFor as forecastOf,
  groupLabel,
  groupRows,
  modelLabel,
  planReadings,
  type AgentPlanReading,
  type GroupBy,
  type Period,
  type PlanWindow,
  type UsageRow,
} from '../usage/usage_model';
import { pageUsageDeps } from '../usage/usage_open';
import { loadUsage, openUsageWindow, useUsage } from '../usage/usage_store';
import { trimmed, type Handler } from './tool_handler_kit';

const DAY_MS = 86_400_000;
const GROUPINGS: readonly GroupBy[] = ['agent', 'model', 'day', 'project', 'host'];
const DATES_HELP = 'dates: "today", "yesterday", "7d", "30d" or YYYY-MM-DD';

const dollars = (usd: number) => `$${usd.toFixed(2)}`;
const sum = <T>(list: readonly T[], of: (x: T) => number) => list.reduce((a, x) => a + of(x), 0);

/** A range from the agent's date words; "7d" and "30d" reach back that many days, today included. */
export function rangeOfWords(from: string, to: string, now: number): ReportRange {
  if (/^\d+d$/.test(to)) throw new Error(DATES_HELP);
  const back = /^(\d+)d$/.exec(from);
  const start = back ? daysBack(now, Number(back[1])) : from || undefined;
  try {
    return parseReportPeriod(start, to || (back ? 'today' : undefined), now);
  } catch (e) {
    const why = e instanceof Error ? e.message : String(e);
    throw new Error(why.startsWith('cannot read') ? DATES_HELP : why);
  }
}

function daysBack(now: number, days: number): string {
  const d = new Date(now);
  const first = new Date(d.getFullYear(), d.getMonth(), d.getDate() - Math.max(days - 1, 0));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${first.getFullYear()}-${pad(first.getMonth() + 1)}-${pad(first.getDate())}`;
}

/** The usage window's period that best shows a range of this many days. */
export function periodFor(range: ReportRange): Period {
  const days = (range.to - range.from) / DAY_MS;
  if (days <= 1) return 'today';
  if (days <= 7) return '7d';
  return days <= 30 ? '30d' : 'month';
}

function usageTable(rows: readonly UsageRow[], by: GroupBy): string {
  const groups = groupRows(rows, by);
  const lines = [`| ${by} | cost | tokens | messages |`, '| --- | ---: | ---: | ---: |'];
  for (const g of groups)
    lines.push(`| ${groupLabel(g.key, by)} | ${dollars(g.costUsd)} | ${g.tokens} | ${g.messages} |`);
  lines.push(
    `| Total | ${dollars(sum(groups, (g) => g.costUsd))} | ${sum(groups, (g) => g.tokens)} | ${sum(groups, (g) => g.messages)} |`,
  );
  return lines.join('\n');
}

function windowPart(w: PlanWindow | null): string {
  if (!w) return 'unknown';
  const resets =
    w.resetsAtMs === null ? '' : `, resets ${dayAndTime(w.resetsAtMs, useStore.getState().locale)}`;
  return `${Math.round(w.usedPercent)}% used${resets}`;
}

// The forecast of a fresh plan reading, with the spending and samples the status bar keeps.
function forecastPart(plan: AgentPlanReading, now: number): string {
  const kept = useUsage.getState();
  const f = forecastOf(plan, kept.recent, kept.samples[plan.agent] ?? [], now);
  if (!f) return '';
  if (f.etaMs !== null)
    return `; at the last hour's pace the 5-hour limit is reached around ${clockTime(f.etaMs)} (estimate${
      f.source === 'official' ? ', % is official' : ', % estimated too'
    })`;
  return f.pctPerHour > 0
    ? '; at this pace it will not reach the limit before the reset'
    : '; not used in the last hour';
}

function serverLine(): string | null {
  const rows = useUsage.getState().remoteRows as RemoteRow[];
  const spent = rows.filter((r) => r.usage.costUsd > 0);
  if (spent.length === 0) return null;
  const parts = spent.map(
    (r) => `${r.rest ? `${r.name} other folders` : r.name} ${dollars(r.usage.costUsd)}`,
  );
  return `Servers, last 24h (Claude/Codex): ${parts.join(', ')}`;
}

function assistantCostLine(chatId: string): string | null {
  const chats = readJsonList(CHATS_KEY) as Partial<AssistantChat>[];
  const cost = (c: Partial<AssistantChat>) => (typeof c.costUsd === 'number' ? c.costUsd : 0);
  const all = sum(chats, cost);
  if (all <= 0) return null;
  const here = cost(chats.find((c) => c.id === chatId) ?? {});
  return `This assistant: ${dollars(here)} in this chat, ${dollars(all)} across ${chats.length} saved chats`;
}

async function usageText(chatId: string): Promise<string> {
  const now = Date.now();
  const [detail, plans] = await Promise.all([
    backendApi.usageDetail(now - DAY_MS, now + 1, pageUsageDeps.localFolders()).catch(() => null),
    backendApi
      .agentPlans()
      .then(planReadings)
      .catch(() => []),
  ]);
  const lines: string[] = [];
  const rows = (detail?.rows ?? []) as UsageRow[];
  if (detail) {
    lines.push(`Last 24h on this PC: ${dollars(sum(rows, (r) => r.costUsd))} (estimated from list prices)`);
    for (const g of groupRows(rows, 'agent')) {
      const models = groupRows(
        rows.filter((r) => r.agent === g.key),
        'model',
      )
        .slice(0, 3)
        .map((m) => `${modelLabel(m.key)} ${dollars(m.costUsd)}`);
      lines.push(
        `  ${agentLabel(g.key)}: ${dollars(g.costUsd)}, ${g.tokens} tokens, ${g.messages} requests` +
          (models.length > 0 ? ` (${models.join(', ')})` : ''),
      );
    }
  }
  const servers = serverLine();
  if (servers) lines.push(servers);
  for (const p of plans)
    lines.push(
      `${agentLabel(p.agent)} plan ${p.plan}: 5-hour ${windowPart(p.session)}; weekly ${windowPart(p.weekly)}` +
        forecastPart(p, now),
    );
  const mine = assistantCostLine(chatId);
  if (mine) lines.push(mine);
  return lines.length > 0 ? lines.join('\n') : 'usage is not available';
}

function reportKind(from: string, to: string): ReportKind {
  if (!to && (!from || from === 'today')) return 'today';
  if (!to && from === 'yesterday') return 'yesterday';
  // The report names any other range by its dates, as it does a week.
  return 'week';
}

function statusLine(s: {
  installed: boolean;
  version: string;
  path: string;
  loggedIn: boolean;
  reason?: string;
}) {
  if (!s.installed) return `Claude Code: not usable (${s.reason || '?'})`;
  return `Claude Code: ${s.version} at ${s.path}, ${s.loggedIn ? 'signed in' : 'NOT signed in'}`;
}

export const REPORT_HANDLERS: Readonly<Record<string, Handler>> = {
  usage: (_args, chatId) => ({ run: () => usageText(chatId) }),
  usage_report: (args) => {
    const by = (trimmed(args.by) || 'agent') as GroupBy;
    if (!GROUPINGS.includes(by)) throw new Error('by must be agent, model, day, project or host');
    const range = rangeOfWords(trimmed(args.from).toLowerCase(), trimmed(args.to).toLowerCase(), Date.now());
    const localOnly = args.remote === false;
    return {
      run: async () => {
        const window = { fromMs: range.from, toMs: range.to, days: [] };
        const done = await loadUsage(window, localOnly, pageUsageDeps, () => {});
        if (args.show === true) void openUsageWindow(pageUsageDeps, periodFor(range), by);
        const failed = done.failed.length > 0 ? `; could not read: ${done.failed.join(', ')}` : '';
        return `${usageTable(done.report.rows, by)}\n(cost estimated from list prices${failed})`;
      },
    };
  },
  daily_report: (args) => {
    const from = trimmed(args.from).toLowerCase();
    const to = trimmed(args.to).toLowerCase();
    const range = rangeOfWords(from, to, Date.now());
    return {
      run: async () => {
        const markdown = await loadReport(range, reportKind(from, to), pageReportDeps, pageReportTranslate);
        if (args.show !== false) showReport();
        return markdown;
      },
    };
  },
  briefing: (args) => {
    const hours = typeof args.sinceHours === 'number' && args.sinceHours > 0 ? args.sinceHours : null;
    return { run: () => briefingForAssistant(hours === null ? null : Date.now() - hours * 3_600_000) };
  },
  diagnostics: () => ({
    run: async () => {
      const [version, status] = await Promise.all([
        appVersion().catch(() => ''),
        backendApi.assistantStatus().catch((e: unknown) => ({
          installed: false,
          path: '',
          version: '',
          loggedIn: false,
          reason: e instanceof Error ? e.message : String(e),
        })),
      ]);
      const shell = trimmed(useStore.getState().settings?.defaultShell);
      return [
        `Corvella ${version || '?'}`,
        `OS: ${typeof navigator === 'undefined' ? '?' : navigator.userAgent}`,
        `Default shell: ${shell || '(automatic)'}`,
        statusLine(status),
      ].join('\n');
    },
  }),
};
