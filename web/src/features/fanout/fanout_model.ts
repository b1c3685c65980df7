// The pure half of fan-outs: group and member records, the member line-up,
// reading git's numstat, the states and progress derived from the tabs, and
// the lookups and summaries the comparison view and the assistant show.
// Nothing here talks to the backend.

import type { FanoutResult } from '../../api/records';
import type { Tab } from '../../store/tab_types';
import { buildWorktree } from '../worktree/worktree_lines';
import { paneOfTab } from './checkpoints';

export const FANOUT_KINDS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export type FanoutKind = (typeof FANOUT_KINDS)[number];
export const MAX_AGENTS = 8;
export const MAX_GROUPS = 12;

export interface FanoutMember {
  letter: string;
  agent: FanoutKind;
  branch: string;
  wt: string;
  name: string;
}

export interface FanoutGroup {
  id: string;
  prompt: string;
  createdAt: number;
  serverId: string;
  top: string;
  base: string;
  baseSha: string;
  worktrees: boolean;
  testCmd: string;
  members: FanoutMember[];
  picked?: string;
}

export interface DiffEntry {
  path: string;
  added: number;
  removed: number;
  binary: boolean;
}

export interface DiffStat {
  files: number;
  added: number;
  removed: number;
  list: DiffEntry[];
}

export type TestVerdict = 'pass' | 'fail' | 'timeout' | 'error';

export interface CompareRow {
  letter: string;
  agent: FanoutKind;
  state: string;
  answer: string;
  stat: DiffStat | null;
  tree: string;
  error?: string;
  testing?: boolean;
  test?: { verdict: TestVerdict; out: string };
}

export interface CompareData {
  at: number;
  busy: boolean;
  rows: CompareRow[];
}

export const kindOf = (kind: string): FanoutKind =>
  (FANOUT_KINDS as readonly string[]).includes(kind) ? (kind as FanoutKind) : 'claude';

/** The command that starts an agent of that kind with a task after it. */
export function agent_launch_command(kind: string): string {
  if (kind === 'gemini') return 'gemini -i';
  if (kind === 'opencode') return 'opencode --prompt';
  return kind;
}

/** Every newline with the white space around it, and every run of blanks, becomes one space. */
export function one_line(text: string): string {
  return text
    .replace(/\s*\n\s*/g, ' ')
    .replace(/[ \t]+/g, ' ')
    .trim();
}

/** The first n characters (code points, so no pair is split). */
const firstChars = (text: string, n: number) => Array.from(text).slice(0, n).join('');
const charCount = (text: string) => Array.from(text).length;

const two = (n: number) => String(n).padStart(2, '0');

/** Local MMDD-HHMMSS of a moment: one stamp for every branch of a group. */
export function fanout_stamp(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

export function plan_members(agents: readonly string[], folder: string, worktrees: boolean, now: number) {
  const stamp = fanout_stamp(now);
  return agents.slice(0, 26).map((raw, i): FanoutMember => {
    const agent = kindOf(raw);
    const letter = String.fromCharCode(65 + i);
    const branch = worktrees ? `fan-${stamp}-${letter.toLowerCase()}-${agent}` : '';
    return {
      letter,
      agent,
      branch,
      wt: worktrees ? buildWorktree(folder, branch, '').wt : folder,
      name: `${agent} ${letter}`,
    };
  });
}

/** The kinds in kind order, each repeated by its count. */
export function line_up(counts: Partial<Record<FanoutKind, number>>): FanoutKind[] {
  return FANOUT_KINDS.flatMap((kind) => Array.from({ length: Math.max(0, counts[kind] ?? 0) }, () => kind));
}

export const member_folder = (group: FanoutGroup, member: FanoutMember) => member.wt || group.top;

/** The path a numstat line names, a rename reduced to its new name. */
function renamedPath(path: string): string {
  return path
    .replace(/\{([^{}]*) => ([^{}]*)\}/, '$2')
    .replace(/^.* => /, '')
    .replace(/\/\//g, '/');
}

export function parse_numstat(out: string): DiffStat {
  const list: DiffEntry[] = [];
  for (const line of out.split('\n')) {
    const fields = line.replace(/\r$/, '').split('\t');
    if (fields.length !== 3) continue;
    const [a, r, path] = fields;
    if (!path || !/^(\d+|-)$/.test(a) || !/^(\d+|-)$/.test(r)) continue;
    const binary = a === '-' || r === '-';
    list.push({
      path: renamedPath(path),
      added: binary ? 0 : Number(a),
      removed: binary ? 0 : Number(r),
      binary,
    });
  }
  return {
    files: list.length,
    added: list.reduce((n, e) => n + e.added, 0),
    removed: list.reduce((n, e) => n + e.removed, 0),
    list,
  };
}

/** Paths changed by any member: the most-changed first, then in the user's order. */
export function changed_files_union(stats: readonly (DiffStat | null | undefined)[]): string[] {
  const count = new Map<string, number>();
  for (const stat of stats) {
    const seen = new Set((stat?.list ?? []).map((e) => e.path));
    for (const path of seen) count.set(path, (count.get(path) ?? 0) + 1);
  }
  return [...count.keys()].sort((a, b) => (count.get(b) ?? 0) - (count.get(a) ?? 0) || a.localeCompare(b));
}

export function test_verdict(r: FanoutResult | null | undefined): TestVerdict {
  if (!r) return 'error';
  if (r.timedOut) return 'timeout';
  if (r.code === null || r.code === undefined) return 'error';
  return r.code === 0 ? 'pass' : 'fail';
}

/** The end of a long text, cut after a word so it starts cleanly. */
export function tail_text(text: string, limit: number): string {
  const clean = text
    .replace(/\r/g, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  const chars = Array.from(clean);
  if (chars.length <= limit) return clean;
  const tail = chars.slice(chars.length - (limit - 1)).join('');
  return `…${tail.replace(/^\S*\s+/, '')}`;
}

export function pick_commit_message(group: FanoutGroup, member: FanoutMember): string {
  const prompt = one_line(group.prompt);
  const short = charCount(prompt) > 60 ? `${firstChars(prompt, 59)}…` : prompt;
  return `${member.agent} (${member.letter}): ${short}\n\nPicked from a Corvella fan-out.`;
}

export interface MemberTab {
  tab: Tab;
  pane: NonNullable<ReturnType<typeof paneOfTab>>;
}

export function member_tab(tabs: readonly Tab[], group: FanoutGroup, member: FanoutMember): MemberTab | null {
  const tab = tabs.find((t) => t.fanout?.id === group.id && t.fanout.letter === member.letter);
  const pane = tab ? paneOfTab(tab) : undefined;
  return tab && pane ? { tab, pane } : null;
}

export function member_state(
  tabs: readonly Tab[],
  worked: ReadonlySet<string>,
  group: FanoutGroup,
  member: FanoutMember,
): string {
  const found = member_tab(tabs, group, member);
  if (!found || found.pane.status === 'closed') return 'gone';
  const state = found.pane.agentState ?? 'idle';
  return state === 'idle' && worked.has(found.pane.id) ? 'done' : state;
}

export interface GroupProgress {
  total: number;
  finished: number;
  working: number;
  needsYou: number;
  gone: number;
  allFinished: boolean;
}

export function group_progress(
  tabs: readonly Tab[],
  worked: ReadonlySet<string>,
  group: FanoutGroup,
): GroupProgress {
  const states = group.members.map((m) => member_state(tabs, worked, group, m));
  const count = (test: (s: string) => boolean) => states.filter(test).length;
  const total = states.length;
  const finished = count((s) => s === 'done');
  const gone = count((s) => s === 'gone');
  return {
    total,
    finished,
    working: count((s) => s === 'working'),
    needsYou: count((s) => s === 'waiting' || s === 'stalled'),
    gone,
    allFinished: total > 0 && finished > 0 && finished + gone === total,
  };
}

export function cleanup_targets(tabs: readonly Tab[], group: FanoutGroup, which: 'others' | 'all') {
  const members = group.members.filter((m) => which === 'all' || m.letter !== group.picked);
  return {
    members,
    tabs: members.flatMap((m) => {
      const found = member_tab(tabs, group, m);
      return found ? [found.tab] : [];
    }),
    folders: group.worktrees ? members.filter((m) => m.branch !== '') : [],
  };
}

export function find_group(groups: readonly FanoutGroup[], input: string | number): FanoutGroup | string {
  const newest = [...groups].sort((a, b) => b.createdAt - a.createdAt);
  if (newest.length === 0) return 'there is no fan-out group';
  const text = String(input).trim();
  if (text === '' || text === 'latest' || text === 'last') return newest[0];
  const byId = newest.find((g) => g.id === text);
  if (byId) return byId;
  if (/^\d+$/.test(text)) {
    const n = Number(text);
    if (n >= 1 && n <= newest.length) return newest[n - 1];
  }
  const ids = newest
    .slice(0, 8)
    .map((g) => g.id)
    .join(', ');
  return `no fan-out group '${text}'. Groups: ${ids}`;
}

export function find_member(input: string, group: FanoutGroup): FanoutMember | string {
  const text = input.trim();
  const list = group.members.map((m) => `${m.letter} (${m.agent})`).join(', ');
  if (/^[A-Za-z]$/.test(text)) {
    const byLetter = group.members.find((m) => m.letter === text.toUpperCase());
    if (byLetter) return byLetter;
  }
  const named = group.members.filter((m) => m.branch === text || m.name.toLowerCase() === text.toLowerCase());
  if (named.length === 1) return named[0];
  const kind = group.members.filter((m) => m.agent === text.toLowerCase());
  if (kind.length === 1) return kind[0];
  if (kind.length > 1) return `more than one ${text}: say which letter — ${list}`;
  return `no member '${text}': ${list}`;
}

export function compare_summary(group: FanoutGroup, data: CompareData | null | undefined): string {
  if (!data || data.rows.length === 0) return 'not compared yet';
  const prompt = firstChars(one_line(group.prompt), 120);
  const picked = group.picked ? `, picked ${group.picked}` : '';
  const lines = [`fan-out ${group.id}: "${prompt}" (base ${group.base || '-'}${picked})`];
  if (!group.worktrees)
    lines.push('(everyone worked in the same folder: the changes are shared, not per agent)');
  for (const row of data.rows) {
    const changes = row.stat
      ? `${row.stat.files} files, +${row.stat.added} -${row.stat.removed}`
      : (row.error ?? 'no changes read');
    const tested = row.test ? ` · tests ${row.test.verdict}` : '';
    lines.push(`${row.letter} ${row.agent} [${row.state}] ${changes}${tested}`);
    if (row.answer) {
      const answer = Array.from(row.answer.replace(/\s+/g, ' ').trim());
      lines.push(`   last answer: ${answer.slice(-300).join('')}`);
    }
  }
  return lines.join('\n');
}

/** Groups read back from storage: a list of entries with a text id and a member list. */
export function readable_groups(value: unknown): FanoutGroup[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (g): g is FanoutGroup =>
      !!g &&
      typeof g === 'object' &&
      typeof (g as FanoutGroup).id === 'string' &&
      Array.isArray((g as FanoutGroup).members),
  );
}

export type Availability = 'ok' | 'missing' | 'unknown';
export type Counts = Record<FanoutKind, number>;

/** The counts after a setup check: kept where the kind is not missing, else a fresh pick of available kinds. */
export function settle_counts(counts: Counts, avail: Partial<Record<FanoutKind, Availability>>): Counts {
  const next = { claude: 0, codex: 0, gemini: 0, opencode: 0 };
  let kept = false;
  for (const kind of FANOUT_KINDS)
    if (counts[kind] > 0 && avail[kind] !== 'missing') {
      next[kind] = counts[kind];
      kept = true;
    }
  if (kept) return next;
  const ready = FANOUT_KINDS.filter((k) => avail[k] !== 'missing');
  if (ready.length >= 2) {
    next[ready[0]] = 1;
    next[ready[1]] = 1;
  } else if (ready.length === 1) next[ready[0]] = 2;
  return next;
}
