// The assistant's tools for a tab's pull request and its repository's
// issues: status, creating and merging, sending the failed checks' log or
// the review comments to the tab's agent, and starting an agent on an
// issue, through the GitHub feature's own calls.

import { translate, type MessageParams } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { ci_summary, gh_install_hint, pr_summary_text, type MergeMethod } from '../github/gh_model';
import {
  agent_pane_of_tab,
  create_pull_request,
  draft_pull_request,
  fetch_tab_pr,
  GithubError,
  merge_pull_request,
  offer_worktree_cleanup,
  open_github_dialog,
  send_ci_failure,
  send_review_comments,
  send_to_agent,
  tab_workspace,
} from '../github/github_store';
import { item_prompt, load_work_items, start_from_work_item } from '../github/work_item_ops';
import {
  branch_for_item,
  branch_name_problem,
  find_work_item,
  WORK_ITEM_AGENTS,
  type WorkItem,
} from '../github/work_items';
import { buildWorktree } from '../worktree/worktree_lines';
import {
  chatCard,
  cut,
  quoted,
  tabOf,
  textOf,
  trimmed,
  type ChatCards,
  type Handler,
} from './tool_handler_kit';
import type { PlanStep } from './assistant_model';

const t = (key: string, params?: MessageParams) => translate(useStore.getState().locale, key, params);
const METHODS: readonly MergeMethod[] = ['squash', 'merge', 'rebase'];

function thisPcPlatform(): 'windows' | 'mac' | 'linux' {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (agent.includes('Windows')) return 'windows';
  return agent.includes('Mac') ? 'mac' : 'linux';
}

/** A gh problem as the agent reads it, with the fix the person can make. */
export function ghProblemText(err: GithubError, onServer: boolean): string {
  const head = `${err.message} (${err.problem})`;
  if (err.problem === 'missing')
    return `${head} — install with: ${gh_install_hint(onServer ? 'linux' : thisPcPlatform())}, then the person runs gh auth login`;
  if (err.problem === 'auth')
    return `${head} — the person runs \`gh auth login\` in a terminal tab (never ask for a token)`;
  return head;
}

function sendHandler(
  gather: (tabId: string) => Promise<{ text: string; to: string; count?: number }>,
  done: (n: number | undefined, to: string) => string,
): Handler {
  return async (args) => {
    const tab = tabOf(args);
    const { text, to, count } = await gather(tab.id);
    const name = to || tab.title;
    return {
      gateKey: `prompt:${agent_pane_of_tab(tab)?.sessionId ?? ''}`,
      card: { items: [name, cut(text, 600)] },
      run: async () => {
        const sentTo = await send_to_agent(tab.id, text);
        return done(count, sentTo || name);
      },
    };
  };
}

function tabFolder(args: Record<string, unknown>, hint = '') {
  const tab = tabOf(args);
  const workspace = tab_workspace(tab);
  if (!workspace) throw new Error(`the folder of ${quoted(tab.title)} is not known${hint}`);
  return { tab, workspace };
}

function itemLine(item: WorkItem): string {
  const labels = item.labels.length > 0 ? ` [${item.labels.join(', ')}]` : '';
  return `${item.key} ${item.title}${labels}${item.status ? ` (${item.status})` : ''}`;
}

function mergeWarning(pr: Awaited<ReturnType<typeof fetch_tab_pr>>['pr']): string | undefined {
  const ci = ci_summary(pr);
  if (ci === 'fail') return t('gh.mergeCiFail');
  if (ci === 'pending') return t('gh.mergeCiPending');
  return pr.mergeable === 'CONFLICTING' ? t('gh.mergeConflict') : undefined;
}

// The steps of an issue's plan card, marked as the start goes.
async function startIssue(
  cards: ChatCards | undefined,
  chatId: string,
  args: Record<string, unknown>,
  agent: string,
): Promise<string> {
  const proposePlan = chatCard(cards, 'proposePlan');
  const { workspace } = tabFolder(args, ' — use a tab in the repository');
  const { items, top } = await load_work_items(workspace);
  const item = find_work_item(textOf(args.issue), items);
  if ('error' in item) throw new Error(item.error);
  const branch = trimmed(args.branch) || branch_for_item(item);
  if (branch_name_problem(branch)) throw new Error(`${quoted(branch)} is not a branch name git takes`);
  const wt = buildWorktree(top || workspace.cwd, branch, agent).wt;
  const prompt = item_prompt(item);
  const ref = item.kind === 'issue' ? `#${item.number}` : item.key;
  const step = (id: string, label: string): PlanStep => ({
    id,
    label,
    tool: 'gh',
    risky: false,
    state: 'wait',
  });
  const answer = await proposePlan(chatId, t('gh.plan.title', { ref, title: item.title }), [
    step('1', t('gh.plan.worktree', { wt, branch })),
    step('2', t('gh.plan.agent', { agent })),
    step('3', t('gh.plan.prompt', { prompt: prompt.slice(0, 160) })),
  ]);
  if (answer === 'edit')
    return 'the person wants to change something — ask what (branch name, agent), then call start_from_issue again';
  if (answer !== 'approve') return 'cancelled';
  const plan = cards?.runningPlan(chatId);
  const mark = (id: string, state: PlanStep['state'], error?: string) => {
    if (plan) cards?.markStep(plan.reqId, id, state, error);
  };
  mark('1', 'run');
  try {
    const tabId = await start_from_work_item(workspace, top, item, branch, agent);
    if (!tabId) {
      mark('1', 'fail', t('gh.startSlow'));
      return 'asked the app to open it; no new tab appeared within 15s';
    }
    for (const id of ['1', '2', '3']) mark(id, 'ok');
    return `opened tab ${tabId} on branch ${branch} in ${wt} with ${agent}; its first instruction is the ${item.kind} ${item.key}`;
  } catch (e) {
    mark('1', 'fail', e instanceof Error ? e.message : String(e));
    throw e;
  }
}

export const GITHUB_HANDLERS: Readonly<Record<string, Handler>> = {
  create_pr: async (args) => {
    const { tab } = tabFolder(args);
    if (args.ui === true)
      return {
        nothingToDo: true,
        run: async () => {
          open_github_dialog({ kind: 'create', tabId: tab.id });
          return 'opened the PR dialog — the person edits and creates it';
        },
      };
    const draft = await draft_pull_request(tab.id);
    const pr = {
      title: trimmed(args.title) || draft.title,
      body: typeof args.body === 'string' ? args.body : draft.body,
      base: trimmed(args.base) || draft.base,
      draft: args.draft === true,
    };
    return {
      card: {
        items: [`${draft.head} → ${pr.base}${pr.draft ? ' (draft)' : ''}`, pr.title, cut(pr.body, 400)],
      },
      run: async () => `created ${await create_pull_request(tab.id, pr)}`,
    };
  },
  merge_pr: async (args) => {
    const { tab } = tabFolder(args);
    const { pr } = await fetch_tab_pr(tab.id);
    if (pr.state !== 'open') throw new Error(`PR #${pr.number} is ${pr.state}`);
    const method = METHODS.find((m) => m === args.method) ?? 'squash';
    const dropBranch = args.deleteRemoteBranch !== false;
    return {
      card: {
        items: [
          `#${pr.number} ${pr.title}`,
          `${pr.head} → ${pr.base} · ${t(`gh.method.${method}`)}`,
          ...(dropBranch ? [t('gh.deleteRemote', { branch: pr.head })] : []),
        ],
        warn: mergeWarning(pr),
      },
      run: async () => {
        const done = await merge_pull_request(tab.id, method, dropBranch);
        offer_worktree_cleanup(tab.id, done.pr.number);
        const failed = done.note ? `; deleting the remote branch failed: ${done.note}` : '';
        return `merged PR #${done.pr.number} (${method})${failed}. The worktree cleanup is offered on screen.`;
      },
    };
  },
  list_issues: (args) => {
    const repo = trimmed(args.repo);
    const workspace =
      repo && args.tab === undefined ? { cwd: '', serverId: null, label: repo } : tabFolder(args).workspace;
    return {
      run: async () => {
        const { items, top, issueError } = await load_work_items(workspace, repo || undefined);
        const lines = [`repository ${repo || top}`];
        if (issueError) lines.push(`issues: ${issueError}`);
        lines.push(...items.map(itemLine));
        if (items.length === 0) lines.push('no open issues or backlog tasks');
        return lines.join('\n');
      },
    };
  },
  start_from_issue: (args, chatId, cards) => {
    const agent = trimmed(args.agent) || 'claude';
    if (!(WORK_ITEM_AGENTS as readonly string[]).includes(agent))
      throw new Error('agent must be claude, codex, gemini or opencode');
    tabFolder(args, ' — use a tab in the repository');
    chatCard(cards, 'proposePlan');
    return { run: () => startIssue(cards, chatId, args, agent) };
  },
  pr_status: (args) => {
    const tab = tabOf(args);
    const workspace = tab_workspace(tab);
    if (!workspace) throw new Error(`the folder of ${quoted(tab.title)} is not known`);
    return {
      run: async () => {
        try {
          return pr_summary_text((await fetch_tab_pr(tab.id)).pr);
        } catch (e) {
          if (e instanceof GithubError) return ghProblemText(e, workspace.serverId !== null);
          throw e;
        }
      },
    };
  },
  send_ci_failure: sendHandler(
    (id) => send_ci_failure(id, true),
    (_n, to) => `sent the failure log to the agent in ${quoted(to)}`,
  ),
  send_review_comments: sendHandler(
    (id) => send_review_comments(id, true),
    (n, to) => `sent ${n ?? 0} review comment(s) to the agent in ${quoted(to)}`,
  ),
};
