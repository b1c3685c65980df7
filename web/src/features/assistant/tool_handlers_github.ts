// The assistant's tools for a tab's pull request: its status, and sending
// the failed checks' log or the review comments to the tab's agent, through
// the GitHub feature's own calls.

import { gh_install_hint, pr_summary_text } from '../github/gh_model';
import {
  agent_pane_of_tab,
  fetch_tab_pr,
  GithubError,
  send_ci_failure,
  send_review_comments,
  send_to_agent,
  tab_workspace,
} from '../github/github_store';
import { cut, quoted, tabOf, type Handler } from './tool_handler_kit';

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

export const GITHUB_HANDLERS: Readonly<Record<string, Handler>> = {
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
