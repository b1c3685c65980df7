// The GitHub work-flow around agent tabs: the store of PR chips, the open
// dialog and the chip's menu, and the operations the dialogs, the palette,
// the fan-out and the assistant call. Every run goes through gh_exec; what
// a result means is decided here.

import { create } from 'zustand';
import type { Server, ToolResult } from '../../api/records';
import { translate, type MessageParams } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { emitEvent } from '../../ipc/events';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { isAgentLive } from '../agents/agent_state';
import type { PrRequest } from '../fanout/fanout_store';
import { findPane, firstPane } from '../tabs/layout';
import { typeOrThrow } from '../coord/pane_typing';
import {
  ci_fix_prompt,
  ci_log_excerpt,
  collect_review_comments,
  delete_branch_args,
  draft_pr_text,
  failed_runs,
  gh_failure_text,
  gh_problem,
  issue_number_of_branch,
  parse_commit_log,
  parse_pr_view,
  PR_FIELDS,
  pr_create_args,
  pr_merge_args,
  pr_recheck_interval,
  pr_url_in,
  review_prompt,
  workspace_key,
  type GhProblem,
  type MergeMethod,
  type PullRequest,
  type TabWorkspace,
} from './gh_model';
import { paneLiveFolder } from '../tabs/coord_names';
import { nameSeenNow } from '../../ui/shown_text';

export interface PrEntry {
  key: string;
  pr: PullRequest | null;
  problem: GhProblem;
  at: number;
  busy: boolean;
}

export type GithubDialog =
  | { kind: 'create'; tabId: string }
  | { kind: 'merge'; tabId: string }
  | { kind: 'issues'; tabId: string | null }
  | { kind: 'setup'; problem: 'missing' | 'auth'; serverId: string | null }
  | { kind: 'merged'; tabId: string; paneId: string; number: number };

export interface GithubState {
  byTab: Record<string, PrEntry>;
  dialog: GithubDialog | null;
  menu: { tabId: string; x: number; y: number } | null;
}

export const useGithub = create<GithubState>(() => ({ byTab: {}, dialog: null, menu: null }));

export const open_github_dialog = (dialog: GithubDialog | null) => useGithub.setState({ dialog, menu: null });

/** An error whose message is ready for the user. */
export class GithubError extends Error {
  constructor(
    message: string,
    readonly problem: GhProblem,
  ) {
    super(message);
    this.name = 'GithubError';
  }
}

const t = (key: string, params?: MessageParams) => translate(useStore.getState().locale, key, params);

export function gh_problem_text(problem: GhProblem, result?: ToolResult): string {
  if (problem === 'other') return result ? gh_failure_text(result) : t('gh.err.other');
  return t(`gh.err.${problem}`);
}

const serverById = (id: string | undefined): Server | undefined =>
  id ? useStore.getState().servers.find((s) => s.id === id) : undefined;
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function tab_workspace(tab: Tab): TabWorkspace | null {
  const pane = findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);
  const server = serverById(pane.serverId);
  let cwd: string;
  let serverId: string | null = null;
  if (pane.kind === 'ssh') {
    if (!server) return null;
    cwd = pane.cwd || pane.launchCwd || text(server.cwd);
    serverId = server.id;
  } else {
    cwd = pane.cwd || pane.launchCwd || text(server?.path);
  }
  return cwd ? { cwd, serverId, label: tab.title } : null;
}

const tabById = (id: string) => useStore.getState().tabs.find((x) => x.id === id);

export function workspace_for(tabId?: string | null): TabWorkspace | null {
  const s = useStore.getState();
  const tab = tabById(tabId ?? '') ?? s.tabs.find((x) => x.id === s.activeTabId);
  return tab ? tab_workspace(tab) : null;
}

export const gh_run = (w: TabWorkspace, program: 'gh' | 'git', args: string[]) =>
  backendApi.ghExec(w.serverId, w.cwd, program, args);

export async function gh_stdout_or_throw(
  w: TabWorkspace,
  program: 'gh' | 'git',
  args: string[],
): Promise<string> {
  const r = await gh_run(w, program, args);
  const problem = gh_problem(r);
  if (problem) throw new GithubError(gh_problem_text(problem, r), problem);
  return r.stdout;
}

const PR_QUERY = ['pr', 'view', '--json', PR_FIELDS];

function setEntry(tabId: string, entry: PrEntry | null): void {
  useGithub.setState((s) => {
    const byTab = { ...s.byTab };
    if (entry) byTab[tabId] = entry;
    else delete byTab[tabId];
    return { byTab };
  });
}

export async function refresh_tab_pr(tabId: string): Promise<PullRequest | null> {
  const tab = tabById(tabId);
  const w = tab ? tab_workspace(tab) : null;
  if (!w) {
    setEntry(tabId, null);
    return null;
  }
  const key = workspace_key(w);
  const before = useGithub.getState().byTab[tabId];
  setEntry(tabId, { ...(before ?? { key, pr: null, problem: null, at: 0 }), busy: true });
  try {
    const r = await gh_run(w, 'gh', PR_QUERY);
    let problem = gh_problem(r);
    const pr = problem ? null : parse_pr_view(r.stdout);
    if (!problem && !pr) problem = 'other';
    setEntry(tabId, { key, pr, problem, at: Date.now(), busy: false });
    return pr;
  } catch {
    // The chip shows no errors: a failed check only records its problem.
    const same = before && before.key === key;
    setEntry(tabId, {
      key,
      pr: same ? before.pr : null,
      problem: same ? before.problem : 'other',
      at: Date.now(),
      busy: false,
    });
    return same ? before.pr : null;
  }
}

/** Whether the active tab's chip is due for a check now. */
export function chip_due(entry: PrEntry | undefined, key: string, now: number): boolean {
  if (!entry) return true;
  if (entry.busy) return false;
  if (entry.key !== key) return true;
  return now - entry.at >= pr_recheck_interval(entry.pr, entry.problem);
}

let watching = false;

/** Starts the chip checks for the window's life; a second start while running does nothing. */
export function start_pr_watch(): () => void {
  if (watching) return () => {};
  watching = true;
  const tick = () => {
    const s = useStore.getState();
    if (s.settings?.githubPrChip === false || document.hidden) return;
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    const w = tab ? tab_workspace(tab) : null;
    if (!tab || !w) return;
    if (chip_due(useGithub.getState().byTab[tab.id], workspace_key(w), Date.now()))
      void refresh_tab_pr(tab.id);
  };
  const timers: ReturnType<typeof setTimeout>[] = [setTimeout(tick, 3000)];
  const every = setInterval(tick, 15_000);
  let soon: ReturnType<typeof setTimeout> | null = null;
  const unsubscribe = useStore.subscribe((s, prev) => {
    if (s.activeTabId !== prev.activeTabId) {
      if (soon) clearTimeout(soon);
      soon = setTimeout(tick, 400);
    }
    if (s.tabs !== prev.tabs) {
      const live = new Set(s.tabs.map((x) => x.id));
      const byTab = useGithub.getState().byTab;
      if (Object.keys(byTab).some((id) => !live.has(id)))
        useGithub.setState({
          byTab: Object.fromEntries(Object.entries(byTab).filter(([id]) => live.has(id))),
        });
    }
  });
  const onVisible = () => {
    if (!document.hidden) tick();
  };
  document.addEventListener('visibilitychange', onVisible);
  return () => {
    watching = false;
    timers.forEach(clearTimeout);
    if (soon) clearTimeout(soon);
    clearInterval(every);
    unsubscribe();
    document.removeEventListener('visibilitychange', onVisible);
  };
}

function tab_and_workspace(tabId: string): { tab: Tab; workspace: TabWorkspace } {
  const tab = tabById(tabId);
  if (!tab) throw new GithubError(t('gh.err.noTab'), 'other');
  const workspace = tab_workspace(tab);
  if (!workspace) throw new GithubError(t('gh.err.noFolder', { name: nameSeenNow(tab.title) }), 'noDir');
  return { tab, workspace };
}

export async function fetch_tab_pr(
  tabId: string,
): Promise<{ tab: Tab; workspace: TabWorkspace; pr: PullRequest }> {
  const { tab, workspace } = tab_and_workspace(tabId);
  const pr = parse_pr_view(await gh_stdout_or_throw(workspace, 'gh', PR_QUERY));
  if (!pr) throw new GithubError(t('gh.err.noPr'), 'noPr');
  setEntry(tabId, { key: workspace_key(workspace), pr, problem: null, at: Date.now(), busy: false });
  return { tab, workspace, pr };
}

export interface PrDraft {
  title: string;
  body: string;
  base: string;
  head: string;
  draft: boolean;
}

async function agentAnswer(tab: Tab, workspace: TabWorkspace): Promise<string> {
  const pane = findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);
  const agent = pane.agentSession?.agent || pane.agentProc;
  if (!pane.agentSession && !pane.agentProc) return '';
  try {
    const said = await backendApi.assistantPaneResult({
      kind: pane.kind,
      serverId: workspace.serverId ?? '',
      agent: agent || 'claude',
      agentSession: pane.agentSession?.sessionId ?? '',
      cwd: paneLiveFolder(pane) || workspace.cwd,
    });
    return said ?? '';
  } catch {
    // No answer only leaves the draft without the agent's words.
    return '';
  }
}

export async function draft_pull_request(tabId: string): Promise<PrDraft> {
  const { tab, workspace } = tab_and_workspace(tabId);
  const branch = (await gh_stdout_or_throw(workspace, 'git', ['rev-parse', '--abbrev-ref', 'HEAD'])).trim();
  if (!branch || branch === 'HEAD') throw new GithubError(t('gh.err.detached'), 'other');
  const repo = await gh_run(workspace, 'gh', [
    'repo',
    'view',
    '--json',
    'defaultBranchRef',
    '-q',
    '.defaultBranchRef.name',
  ]).catch(() => null);
  const base = (repo && repo.code === 0 ? repo.stdout.trim() : '') || 'main';
  if (branch === base) throw new GithubError(t('gh.err.onBase', { base }), 'other');
  const fmt = '--format=%s%x1f%b%x1e';
  let log = await gh_run(workspace, 'git', ['log', fmt, '--no-merges', '-n', '30', `origin/${base}..HEAD`]);
  if (log.code !== 0) log = await gh_run(workspace, 'git', ['log', fmt, '--no-merges', '-n', '10']);
  const commits = parse_commit_log(log.code === 0 ? log.stdout : '').reverse();
  const answer = await agentAnswer(tab, workspace);
  const { title, body } = draft_pr_text(branch, commits, answer, issue_number_of_branch(branch));
  return { title, body, base, head: branch, draft: false };
}

export async function create_pull_request_in(
  workspace: TabWorkspace,
  d: { title: string; body: string; base: string; draft: boolean },
): Promise<string> {
  if (!d.title.trim()) throw new GithubError(t('gh.err.noTitle'), 'other');
  await gh_stdout_or_throw(workspace, 'git', ['push', '-u', 'origin', 'HEAD']);
  const out = await gh_stdout_or_throw(workspace, 'gh', pr_create_args({ ...d, head: '' }));
  return pr_url_in(out) || (out.trim().split('\n').pop() ?? '');
}

export async function create_pull_request(
  tabId: string,
  d: { title: string; body: string; base: string; draft: boolean },
): Promise<string> {
  const { workspace } = tab_and_workspace(tabId);
  const url = await create_pull_request_in(workspace, d);
  void refresh_tab_pr(tabId);
  return url;
}

/** The pane of a tab that runs a live agent: the active one first. */
export function agent_pane_of_tab(tab: Tab, now = Date.now()): Pane | undefined {
  const live = (p: Pane) => isAgentLive(p, now) && !!p.sessionId;
  const active = findPane(tab.layout, tab.activePaneId);
  if (active && live(active)) return active;
  return panesOf(tab.layout).find(live);
}

export async function send_to_agent(tabId: string, message: string): Promise<string> {
  const tab = tabById(tabId);
  if (!tab) throw new GithubError(t('gh.err.noTab'), 'other');
  const pane = agent_pane_of_tab(tab);
  if (!pane?.sessionId) throw new GithubError(t('gh.err.noAgent', { name: nameSeenNow(tab.title) }), 'other');
  await typeOrThrow({ road: 'issue', sessionId: pane.sessionId, text: message });
  return pane.title || tab.title;
}

async function deliver(
  tabId: string,
  message: string,
  preview: boolean,
): Promise<{ text: string; to: string }> {
  if (preview) {
    const tab = tabById(tabId);
    return { text: message, to: (tab && agent_pane_of_tab(tab)?.title) || '' };
  }
  return { text: message, to: await send_to_agent(tabId, message) };
}

export async function send_ci_failure(tabId: string, preview = false): Promise<{ text: string; to: string }> {
  const { workspace, pr } = await fetch_tab_pr(tabId);
  const runs = failed_runs(pr);
  const failed = pr.checks.filter((c) => c.bucket === 'fail');
  if (runs.length === 0 && failed.length === 0) throw new GithubError(t('gh.err.noFailure'), 'other');
  const entries =
    runs.length > 0
      ? await Promise.all(
          runs.slice(0, 3).map(async ({ run, name }) => {
            const r = await gh_run(workspace, 'gh', ['run', 'view', run, '--log-failed']);
            return { name, text: ci_log_excerpt(r.code === 0 ? r.stdout : gh_failure_text(r), 2500) };
          }),
        )
      : failed.map((c) => ({ name: c.name, text: c.url || '(no Actions log)' }));
  return deliver(tabId, ci_fix_prompt(t('gh.ciAsk'), pr, entries), preview);
}

export async function send_review_comments(
  tabId: string,
  preview = false,
): Promise<{ text: string; to: string; count: number }> {
  const { workspace, pr } = await fetch_tab_pr(tabId);
  const [comments, reviews] = await Promise.all([
    gh_run(workspace, 'gh', ['api', `repos/{owner}/{repo}/pulls/${pr.number}/comments`, '--paginate']),
    gh_run(workspace, 'gh', ['pr', 'view', String(pr.number), '--json', 'reviews']),
  ]);
  const list = collect_review_comments(
    comments.code === 0 ? comments.stdout : '[]',
    reviews.code === 0 ? reviews.stdout : '{}',
  );
  if (list.length === 0) throw new GithubError(t('gh.err.noReviews'), 'other');
  const sent = await deliver(tabId, review_prompt(t('gh.reviewAsk'), pr, list), preview);
  return { ...sent, count: list.length };
}

export async function merge_pull_request(
  tabId: string,
  method: MergeMethod,
  deleteBranch: boolean,
): Promise<{ pr: PullRequest; note: string }> {
  const { workspace, pr } = await fetch_tab_pr(tabId);
  if (pr.state !== 'open')
    throw new GithubError(t('gh.err.notOpen', { state: t(`gh.state.${pr.state}`) }), 'other');
  await gh_stdout_or_throw(workspace, 'gh', pr_merge_args(pr.number, method));
  let note = '';
  if (deleteBranch && pr.head) {
    if (pr.crossRepo) {
      // The head lives in a fork; the api path would name the base
      // repository's branch of the same name, which is not this PR's.
      note = t('gh.forkBranchKept', { branch: pr.head });
    } else {
      const r = await gh_run(workspace, 'gh', delete_branch_args(pr.head));
      if (r.code !== 0 && !/reference does not exist|422|404/i.test(r.stderr)) note = gh_failure_text(r);
    }
  }
  void refresh_tab_pr(tabId);
  return { pr, note };
}

export function offer_worktree_cleanup(tabId: string, number: number): void {
  const tab = tabById(tabId);
  if (!tab) return;
  open_github_dialog({ kind: 'merged', tabId, paneId: firstPane(tab.layout).id, number });
}

export function run_in_new_tab(serverId: string | null, line: string, title: string): void {
  const s = useStore.getState();
  const server = serverById(serverId ?? undefined);
  if (server && server.kind === 'ssh') s.openSshTab(server, null, { startup: line, title });
  else s.openLocalTab(title, { startup: line });
}

/** Registered with the fan-out as its pull-request opener: the member's folder, server and branch. */
export function fanout_pr_opener(request: PrRequest): Promise<string> {
  return create_pull_request_in(
    { cwd: request.folder, serverId: request.serverId || null, label: request.branch },
    { title: request.title, body: '', base: request.base, draft: false },
  );
}

export const spawnWorkItem = (request: Record<string, unknown>) => emitEvent('coord-spawn', request);
