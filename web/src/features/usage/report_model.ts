// The work report's arithmetic: the kinds' ranges, the assistant's period
// words, the last answer's first line, the check script that counts commits
// and changed files per folder, and the Markdown text. Pure functions, so
// the dialog, the assistant and the tests share them.

import { posixQuote } from '../terminal/startup_lines';
import { agentLabel, costTooLarge } from './usage_model';

export type ReportKind = 'today' | 'yesterday' | 'week';
export type EntryStatus = 'working' | 'waiting' | 'done' | 'ended';

export interface ReportRange {
  from: number;
  to: number;
}

export interface ReportEntry {
  title: string;
  tab?: string;
  agent: string;
  place: string;
  cwd?: string;
  status: EntryStatus;
  at: number;
  sessionId?: string;
  lastLine: string;
  files?: number;
  commits?: number;
  // Where the conversation ran, for the answer and the change counts.
  serverId?: string;
  ssh: boolean;
}

export interface UsageItem {
  place: string;
  costUsd: number;
  messages: number;
}

export interface Report {
  range: ReportRange;
  kind: ReportKind;
  entries: ReportEntry[];
  usage: UsageItem[];
  generatedAt: number;
  // The conversations of the period when the list holds fewer (past ones are
  // capped): the count line then says how many of them are listed.
  total?: number;
}

const LIVE_SLACK_MS = 5 * 60_000;

const midnightOf = (ms: number, plusDays = 0) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + plusDays).getTime();
};

/** A range that reaches to within five minutes of now shows open tabs and uncommitted work. */
export const isLive = (range: ReportRange, now: number) => range.to >= now - LIVE_SLACK_MS;

export function kindRange(kind: ReportKind, now: number): ReportRange {
  switch (kind) {
    case 'today':
      return { from: midnightOf(now), to: now };
    case 'yesterday':
      return { from: midnightOf(now, -1), to: midnightOf(now) };
    case 'week':
      return { from: midnightOf(now, -6), to: now };
  }
}

// ---- The assistant's period words ----

function dayStart(text: string, now: number): number {
  const word = text.trim().toLowerCase();
  if (word === 'today' || word === 'now') return midnightOf(now);
  if (word === 'yesterday') return midnightOf(now, -1);
  const ymd = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (ymd) {
    const d = new Date(Number(ymd[1]), Number(ymd[2]) - 1, Number(ymd[3]));
    if (d.getMonth() === Number(ymd[2]) - 1 && d.getDate() === Number(ymd[3])) return d.getTime();
  } else {
    const parsed = Date.parse(text);
    if (!Number.isNaN(parsed)) return midnightOf(parsed);
  }
  throw new Error(`cannot read the date "${text}" — use YYYY-MM-DD`);
}

/** A period named by start and end words; missing words take the day so far. */
export function parseReportPeriod(
  start: string | undefined,
  end: string | undefined,
  now: number,
): ReportRange {
  const from = start ? dayStart(start, now) : midnightOf(now);
  let to: number;
  if (!end) to = start ? midnightOf(from, 1) : now;
  else {
    const word = end.trim().toLowerCase();
    if (word === 'today' || word === 'now') to = now;
    else if (word === 'yesterday') to = midnightOf(now);
    else to = Math.min(midnightOf(dayStart(end, now), 1), now);
  }
  if (to < from) throw new Error('the period ends before it starts');
  return { from, to };
}

// ---- The last answer ----

const ANSWER_LINE_CAP = 140;

export function cutText(text: string, cap: number): string {
  const chars = [...text];
  return chars.length <= cap ? text : `${chars.slice(0, cap - 1).join('')}…`;
}

/** The first line of an answer that says something: no code fence, no rule, marks stripped. */
export function answerFirstLine(answer: string | null | undefined): string {
  for (const raw of (answer ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('```') || /^([-=_*])\1{2,}$/.test(line.replace(/\s+/g, ''))) continue;
    const cleaned = line
      .replace(/^(#{1,6}\s+|[-*+]\s+|>\s*|\d+[.)]\s+)/, '')
      .replace(/\*\*/g, '')
      .trim();
    if (!cleaned) continue;
    return cutText(cleaned, ANSWER_LINE_CAP);
  }
  return '';
}

// ---- Changes per folder ----

const seconds = (ms: number) => Math.floor(ms / 1000);

/**
 * A POSIX sh script that prints "g{i}=none" or "g{i}={commits} {files}" for
 * each folder. Folders come from what servers' shells report: each goes in
 * single-quoted, and one holding a control character is left out (the
 * caller gets no line for it).
 */
export function checkScript(folders: readonly string[], range: ReportRange, live: boolean): string {
  const since = `@${seconds(range.from)} +0000`;
  const until = `@${seconds(range.to)} +0000`;
  const lines = [
    `s=${posixQuote(since)}; u=${posixQuote(until)}`,
    'chk() {',
    '  if [ ! -d "$2" ] || [ "$(git -C "$2" rev-parse --is-inside-work-tree 2>/dev/null)" != true ]; then',
    '    echo "g$1=none"; return',
    '  fi',
    '  c=$(git -C "$2" log --since="$s" --until="$u" --format=%H 2>/dev/null | wc -l | tr -d " ")',
    '  f=$( { git -C "$2" -c core.quotePath=false log --since="$s" --until="$u" --name-only --format= 2>/dev/null',
    live
      ? '    git -C "$2" -c core.quotePath=false diff --name-only HEAD 2>/dev/null; git -C "$2" -c core.quotePath=false ls-files --others --exclude-standard 2>/dev/null; } | grep -v "^$" | sort -u | wc -l | tr -d " ")'
      : '    } | grep -v "^$" | sort -u | wc -l | tr -d " ")',
    '  echo "g$1=$c $f"',
    '}',
  ];
  folders.forEach((folder, i) => {
    // eslint-disable-next-line no-control-regex
    if (!/[\u0000-\u001f\u007f]/.test(folder)) lines.push(`chk ${i} ${posixQuote(folder)}`);
  });
  return `${lines.join('\n')}\n`;
}

export interface FolderChanges {
  commits: number;
  files: number;
}

/** The check's answer lines, by folder number; "none" lines and noise give nothing. */
export function parseCheckOutput(out: string): Map<number, FolderChanges> {
  const found = new Map<number, FolderChanges>();
  for (const line of out.split(/\r?\n/)) {
    const m = /^g(\d+)=(\d+) (\d+)$/.exec(line.trim());
    if (m) found.set(Number(m[1]), { commits: Number(m[2]), files: Number(m[3]) });
  }
  return found;
}

// ---- Markdown ----

export type ReportTranslate = (key: string, params?: Record<string, string | number>) => string;

const pad = (n: number) => String(n).padStart(2, '0');
export function dateText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
const timeText = (ms: number) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const stamp = (ms: number) => `${dateText(ms)} ${timeText(ms)}`;

export const isOneDay = (r: ReportRange) => dateText(r.from) === dateText(r.to - 1);

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

const STATUS_MARK: Record<EntryStatus, string> = { working: '⏳', waiting: '✋', done: '✅', ended: '✅' };
const STATUS_KEY: Record<EntryStatus, string> = {
  working: 'report.stWorking',
  waiting: 'report.stWaiting',
  done: 'report.stDone',
  ended: 'report.stEnded',
};
const TITLE_KEY: Record<ReportKind, string> = {
  today: 'report.mdToday',
  yesterday: 'report.mdYesterday',
  week: 'report.mdOther',
};

/** "{n} conversations", or "{n} of {total} conversations" when the list was cut. */
function countLine(report: Report, t: ReportTranslate, split: { done: number; live: number }): string {
  const n = report.entries.length;
  const total = report.total ?? n;
  return total > n ? t('report.mdCountOf', { n, total, ...split }) : t('report.mdCount', { n, ...split });
}

export function renderReport(report: Report, t: ReportTranslate): string {
  const { range } = report;
  const oneDay = isOneDay(range);
  const date = oneDay ? dateText(range.from) : `${dateText(range.from)} – ${dateText(range.to - 1)}`;
  const when = (ms: number) => (oneDay ? timeText(ms) : stamp(ms));
  const live = report.entries.filter((e) => e.status === 'working' || e.status === 'waiting').length;
  const finished = report.entries.filter((e) => e.status === 'done' || e.status === 'ended').length;
  const out: string[] = [`# ${t(TITLE_KEY[report.kind], { date })}`, ''];
  out.push(
    `${t('report.mdPeriod', { from: stamp(range.from), to: when(range.to) })} · ${countLine(report, t, {
      done: finished,
      live,
    })}`,
    '',
  );
  const placeName = (place: string) => place || t('report.mdThisPc');
  const dollars = (usd: number) => (costTooLarge(usd) ? t('usage.costTooLarge') : `$${usd.toFixed(2)}`);
  if (report.usage.length > 0) {
    out.push(`## ${t('report.mdUsage')}`, '');
    for (const u of report.usage)
      out.push(
        `- ${placeName(u.place)}: ${dollars(u.costUsd)} · ${t('report.mdMessages', { n: u.messages })}`,
      );
    if (report.usage.length > 1) {
      const sum = report.usage.reduce((a, u) => a + u.costUsd, 0);
      out.push(`- **${t('report.mdTotal')}: ${dollars(sum)}**`);
    }
    out.push('', t('report.mdUsageNote'), '');
  }
  out.push(`## ${t('report.mdConversations')}`, '');
  if (report.entries.length === 0) out.push(t('report.mdNone'), '');
  for (const e of report.entries) {
    out.push(`### ${STATUS_MARK[e.status]} ${collapse(e.title) || t('report.mdUntitled')}`);
    let where = `- ${t('report.mdWhere')}: ${[placeName(e.place), e.cwd].filter(Boolean).join(' · ')}`;
    if (e.tab !== undefined) where += ` (${t('report.mdTab')} "${collapse(e.tab)}")`;
    out.push(where);
    const agent = e.agent === 'agent' || !e.agent ? 'agent' : agentLabel(e.agent);
    out.push(`- ${agent} · ${t(STATUS_KEY[e.status])} · ${when(e.at)}`);
    if (e.lastLine) out.push(`- ${t('report.mdLastAnswer')}: ${collapse(e.lastLine)}`);
    if (e.files !== undefined && e.commits !== undefined) {
      let changes = `- ${t('report.mdFiles', { n: e.files })}`;
      if (e.commits > 0) changes += ` (${t('report.mdCommits', { n: e.commits })})`;
      out.push(changes);
    }
    out.push('');
  }
  return `${out
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .replace(/\s+$/, '')}\n`;
}

export function reportFileName(range: ReportRange): string {
  return isOneDay(range)
    ? `corvella-report-${dateText(range.from)}.md`
    : `corvella-report-${dateText(range.from)}_${dateText(range.to - 1)}.md`;
}
