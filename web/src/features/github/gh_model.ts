// The GitHub work-flow's pure side: what a gh run's result means, the pull
// request and its checks as read from gh's JSON, and the texts built from
// them (failure logs and review comments for the agent, PR drafts, the
// assistant's summary). Nothing here runs anything.

import type { ToolResult } from '../../api/records';
import { stripTypedControls } from '../terminal/typed_text';

export type GhProblem = 'missing' | 'noDir' | 'auth' | 'notRepo' | 'noRemote' | 'noPr' | 'other' | null;
export type PrState = 'open' | 'draft' | 'merged' | 'closed';
export type Bucket = 'pass' | 'fail' | 'skip' | 'pending';
export type CiSummary = 'pass' | 'fail' | 'pending' | 'none';
export type MergeMethod = 'squash' | 'merge' | 'rebase';

export interface CiCheck {
  name: string;
  bucket: Bucket;
  url: string;
}

export interface PullRequest {
  number: number;
  title: string;
  url: string;
  state: PrState;
  head: string;
  base: string;
  mergeable: string;
  checks: CiCheck[];
  reviewRequested: boolean;
  review: string;
  /** The head branch lives in a fork: its branch is not the base repository's to delete. */
  crossRepo: boolean;
}

export interface TabWorkspace {
  cwd: string;
  serverId: string | null;
  label: string;
}

/** The PR query's fields; `isCrossRepository` tells a fork's PR apart before its branch is deleted. */
export const PR_FIELDS =
  'number,title,url,state,isDraft,reviewDecision,headRefName,baseRefName,mergeable,statusCheckRollup,reviewRequests,isCrossRepository';

export const workspace_key = (w: TabWorkspace) => `${w.serverId ?? ''}|${w.cwd}`;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function gh_problem(r: ToolResult): GhProblem {
  if (r.missing || r.code === 127) return 'missing';
  if (r.code === 0) return null;
  if (r.code === 97) return 'noDir';
  const text = `${r.stderr}\n${r.stdout}`.toLowerCase();
  if (
    r.code === 4 ||
    /gh auth login|not logged in|authentication required|bad credentials|http 401/.test(text)
  )
    return 'auth';
  if (/not a git repository/.test(text)) return 'notRepo';
  if (
    /no git remotes|none of the git remotes|not a github|could not determine base repo|unable to determine.*repo/.test(
      text,
    )
  )
    return 'noRemote';
  if (/no pull requests? found|no open pull requests/.test(text)) return 'noPr';
  return 'other';
}

export function gh_failure_text(r: ToolResult): string {
  const source = r.stderr.trim() || r.stdout.trim();
  const lines = source
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '')
    .slice(-4)
    .join('\n');
  const cut = lines.length > 400 ? `${lines.slice(0, 400)}…` : lines;
  return cut || `exit ${r.code}`;
}

export function check_bucket(item: unknown): Bucket {
  const o = obj(item);
  const status = str(o.status).toUpperCase();
  const conclusion = str(o.conclusion).toUpperCase();
  const state = str(o.state).toUpperCase();
  if (o.__typename === 'StatusContext' || (state && !status)) {
    if (state === 'SUCCESS') return 'pass';
    if (state === 'FAILURE' || state === 'ERROR') return 'fail';
    return 'pending';
  }
  if (status && status !== 'COMPLETED') return 'pending';
  if (conclusion === 'SUCCESS' || conclusion === 'NEUTRAL') return 'pass';
  if (conclusion === 'SKIPPED' || conclusion === 'STALE') return 'skip';
  if (['FAILURE', 'TIMED_OUT', 'CANCELLED', 'ACTION_REQUIRED', 'STARTUP_FAILURE'].includes(conclusion))
    return 'fail';
  return 'pending';
}

export function parse_pr_view(stdout: string): PullRequest | null {
  let v: unknown;
  try {
    v = JSON.parse(stdout);
  } catch {
    return null;
  }
  const o = obj(v);
  if (typeof o.number !== 'number') return null;
  const raw = str(o.state).toUpperCase();
  const state: PrState =
    raw === 'MERGED' ? 'merged' : raw === 'CLOSED' ? 'closed' : o.isDraft === true ? 'draft' : 'open';
  const checks = Array.isArray(o.statusCheckRollup)
    ? o.statusCheckRollup.map((item) => {
        const c = obj(item);
        return {
          name: str(c.name) || str(c.context) || 'check',
          bucket: check_bucket(item),
          url: str(c.detailsUrl) || str(c.targetUrl),
        };
      })
    : [];
  return {
    number: o.number,
    title: str(o.title),
    url: str(o.url),
    state,
    head: str(o.headRefName),
    base: str(o.baseRefName),
    mergeable: str(o.mergeable),
    checks,
    reviewRequested: Array.isArray(o.reviewRequests) && o.reviewRequests.length > 0,
    review: str(o.reviewDecision),
    crossRepo: o.isCrossRepository === true,
  };
}

export function ci_summary(pr: PullRequest): CiSummary {
  const counted = pr.checks.filter((c) => c.bucket !== 'skip');
  if (counted.length === 0) return 'none';
  if (counted.some((c) => c.bucket === 'fail')) return 'fail';
  if (counted.some((c) => c.bucket === 'pending')) return 'pending';
  return 'pass';
}

const MINUTE = 60_000;

/** How long a tab's chip may rest after a check, by what that check found; Infinity is never. */
export function pr_recheck_interval(pr: PullRequest | null, problem: GhProblem): number {
  if (problem === 'missing' || problem === 'auth') return 10 * MINUTE;
  if (problem === 'notRepo' || problem === 'noRemote' || problem === 'noDir') return Infinity;
  if (problem === 'noPr' || !pr) return 5 * MINUTE;
  if (pr.state === 'merged' || pr.state === 'closed') return 15 * MINUTE;
  if (ci_summary(pr) === 'pending') return 30_000;
  return 90_000;
}

export function failed_runs(pr: PullRequest): Array<{ run: string; name: string }> {
  const out: Array<{ run: string; name: string }> = [];
  for (const c of pr.checks) {
    if (c.bucket !== 'fail') continue;
    const m = /\/actions\/runs\/(\d+)/.exec(c.url);
    if (m && !out.some((r) => r.run === m[1])) out.push({ run: m[1], name: c.name });
  }
  return out;
}

const LOG_HIT = /error|fail|panic|assert|exception|traceback|✗|×|denied|not found|cannot|undefined|expected/i;

export function ci_log_excerpt(log: string, limit = 3000): string {
  const lines = log
    .replace(/\r/g, '')
    .replace(/\x1b\[[0-9;]*m/g, '')
    .split('\n')
    .map((line) => {
      const fields = line.split('\t');
      const [where, text] =
        fields.length >= 3 ? [`${fields[0]} / ${fields[1]}`, fields.slice(2).join('\t')] : ['', line];
      return { where, text: text.replace(/^\d{4}-\d\d-\d\dT[\d:.]+Z\s?/, '').trimEnd() };
    })
    .filter((l) => l.text.trim() !== '' && !/^##\[(group|endgroup)\]/.test(l.text));
  if (lines.length === 0) return '';
  const taken = new Set<number>();
  lines.forEach((l, i) => {
    if (!LOG_HIT.test(l.text)) return;
    for (const j of [i - 1, i, i + 1]) if (j >= 0 && j < lines.length) taken.add(j);
  });
  let picked = [...taken].sort((a, b) => a - b).map((i) => lines[i]);
  if (picked.length < 5) picked = lines.slice(-40);
  const out: string[] = [];
  let last: string | null = null;
  for (const l of picked) {
    if (l.where !== last && l.where !== '') out.push(`[${l.where}]`);
    if (l.where !== last) last = l.where;
    out.push(l.text.replace(/^##\[error\]/, 'error: '));
  }
  const text = out.join('\n');
  return text.length > limit ? `…\n${text.slice(-limit)}` : text;
}

export function ci_fix_prompt(
  intro: string,
  pr: PullRequest,
  entries: Array<{ name: string; text: string }>,
): string {
  const parts = [intro, `PR #${pr.number}: ${pr.url}`];
  for (const e of entries) parts.push(`--- ${e.name} ---\n${e.text || '(no log)'}`);
  return stripTypedControls(parts.join('\n\n'));
}

export interface ReviewComment {
  who: string;
  where: string;
  body: string;
  at: string;
}

/** Where the array or object opened at `start` closes, or -1 when it never does. */
function closingAt(text: string, start: number): number {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i++;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === '[' || ch === '{') depth++;
    else if (ch === ']' || ch === '}') {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

/**
 * Every JSON array or object in a text that holds several one after
 * another, as `gh api --paginate` prints one document per page. A piece
 * that does not read (a page whose beginning was cut off) gives nothing;
 * reading goes on at the next page boundary.
 */
export function json_values(text: string): unknown[] {
  const out: unknown[] = [];
  let pos = 0;
  while (pos < text.length) {
    const found = text.slice(pos).search(/[[{]/);
    if (found < 0) break;
    const start = pos + found;
    const end = closingAt(text, start);
    if (end >= 0) {
      try {
        out.push(JSON.parse(text.slice(start, end + 1)));
        pos = end + 1;
        continue;
      } catch {
        // Not a whole value: look for the next page.
      }
    }
    const boundary = /\]\s*\[/g;
    boundary.lastIndex = start + 1;
    const next = boundary.exec(text);
    if (!next) break;
    pos = next.index + next[0].length - 1;
  }
  return out;
}

export function collect_review_comments(commentsJson: string, reviewsJson: string): ReviewComment[] {
  const out: ReviewComment[] = [];
  for (const page of json_values(commentsJson)) {
    if (!Array.isArray(page)) continue;
    for (const item of page) {
      const c = obj(item);
      const line =
        typeof c.line === 'number' ? c.line : typeof c.original_line === 'number' ? c.original_line : null;
      const path = str(c.path);
      out.push({
        who: str(obj(c.user).login),
        where: path ? (line !== null ? `${path}:${line}` : path) : '',
        body: str(c.body).trim(),
        at: str(c.created_at),
      });
    }
  }
  for (const doc of json_values(reviewsJson)) {
    const reviews = obj(doc).reviews;
    if (!Array.isArray(reviews)) continue;
    for (const item of reviews) {
      const r = obj(item);
      const body = str(r.body).trim();
      if (!body) continue;
      out.push({
        who: str(obj(r.author).login),
        where: '',
        body: r.state === 'CHANGES_REQUESTED' ? `[changes requested] ${body}` : body,
        at: str(r.submittedAt),
      });
    }
  }
  return out.filter((c) => c.body !== '').sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
}

export function review_prompt(
  intro: string,
  pr: PullRequest,
  comments: ReviewComment[],
  limit = 4000,
): string {
  const lines = comments
    .map((c) => `- ${c.where ? `${c.where} ` : ''}(${c.who || '?'}): ${c.body.replace(/\s*\r?\n\s*/g, ' ')}`)
    .join('\n');
  const cut = lines.length > limit ? `${lines.slice(0, limit)}…` : lines;
  return stripTypedControls(`${intro}\n\nPR #${pr.number}: ${pr.url}\n\n${cut}`);
}

export function parse_commit_log(out: string): Array<{ subject: string; body: string }> {
  return out
    .split('\x1e')
    .map((rec) => rec.replace(/^\n+/, ''))
    .filter((rec) => rec.trim() !== '')
    .map((rec) => {
      const at = rec.indexOf('\x1f');
      return at < 0
        ? { subject: rec.trim(), body: '' }
        : { subject: rec.slice(0, at).trim(), body: rec.slice(at + 1).trim() };
    });
}

export function title_from_branch(branch: string): string {
  const t = branch
    .replace(/^(feature|feat|fix|chore|issue|task)[/-](\d+[-/])?/i, '')
    .replace(/[-_/]+/g, ' ')
    .trim();
  return t ? t[0].toUpperCase() + t.slice(1) : branch;
}

export function issue_number_of_branch(branch: string): number | null {
  const m = /(?:^|\/)issue-(\d+)(?:-|$)/i.exec(branch);
  return m ? Number(m[1]) : null;
}

export function draft_pr_text(
  branch: string,
  commits: Array<{ subject: string; body: string }>,
  answer: string,
  issue: number | null,
): { title: string; body: string } {
  const title = commits.length === 1 ? commits[0].subject : title_from_branch(branch);
  const parts: string[] = [];
  const said = answer.trim();
  if (said) parts.push(said.length > 1500 ? `${said.slice(0, 1500)}…` : said);
  if (commits.length === 1 && !said && commits[0].body) parts.push(commits[0].body);
  if (commits.length > 1) parts.push(commits.map((c) => `- ${c.subject}`).join('\n'));
  if (issue !== null) parts.push(`Closes #${issue}`);
  return { title, body: parts.join('\n\n') };
}

export function pr_create_args(d: {
  title: string;
  body: string;
  base?: string;
  head?: string;
  draft?: boolean;
}): string[] {
  const args = ['pr', 'create', '--title', d.title, '--body', d.body];
  if (d.base) args.push('--base', d.base);
  if (d.head) args.push('--head', d.head);
  if (d.draft) args.push('--draft');
  return args;
}

export const pr_merge_args = (n: number, method: MergeMethod) => ['pr', 'merge', String(n), `--${method}`];

export const delete_branch_args = (branch: string) => [
  'api',
  '-X',
  'DELETE',
  `repos/{owner}/{repo}/git/refs/heads/${branch.split('/').map(encodeURIComponent).join('/')}`,
];

export function pr_url_in(text: string): string {
  return /https?:\/\/\S+\/pull\/\d+/.exec(text)?.[0] ?? '';
}

export const GH_INSTALL_PAGE = 'https://cli.github.com/';

export function gh_install_hint(platform: 'windows' | 'mac' | 'linux'): string {
  if (platform === 'windows') return 'winget install --id GitHub.cli';
  if (platform === 'mac') return 'brew install gh';
  return `sudo apt install gh   # or: ${GH_INSTALL_PAGE}`;
}

/** What a setup dialog runs: the part of the hint before its three blanks. */
export const runnable_hint = (hint: string) => hint.split('   ')[0];

export function pr_summary_text(pr: PullRequest): string {
  const ci = ci_summary(pr);
  const failed = pr.checks.filter((c) => c.bucket === 'fail').map((c) => c.name);
  const pending = pr.checks.filter((c) => c.bucket === 'pending').length;
  let ciLine = `CI: ${ci}`;
  if (failed.length) ciLine += ` (failed: ${failed.join(', ')})`;
  if (pending) ciLine += ` (${pending} running)`;
  return [
    `PR #${pr.number} "${pr.title}" · ${pr.state} · ${pr.head} → ${pr.base}`,
    pr.url,
    ciLine,
    `review: ${pr.review || 'none'}${pr.reviewRequested ? ' · review requested' : ''}`,
    pr.mergeable === 'CONFLICTING'
      ? 'conflicts with the base branch'
      : `mergeable: ${pr.mergeable || 'unknown'}`,
  ].join('\n');
}
