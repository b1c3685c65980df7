// The command line a fork starts with: the agent's own fork form, the tab
// title, the branch name and, for a POSIX shell in a known folder, the
// script that makes a git worktree first and starts the agent in the same
// sub-folder there.

import type { ConversationRef } from '../../store/tab_types';
import { effectiveFlags } from '../terminal/startup_lines';
import type { ForkRequest } from './fork_request';

const CONTROL = /[\u0000-\u001f\u007f]/;
const refAgent = (ref: ConversationRef) => ref.agent || 'claude';

/** The agent's command that forks the conversation. */
export function fork_command(ref: ConversationRef, program?: string): string {
  const agent = refAgent(ref);
  const word = program || agent;
  const flags = effectiveFlags(ref).join(' ');
  if (agent === 'codex') return `${word}${flags ? ` ${flags}` : ''} fork ${ref.sessionId}`;
  return `${word} --resume ${ref.sessionId} --fork-session${flags ? ` ${flags}` : ''}`;
}

export const fork_title = (title: string): string => `${title.trim() || 'fork'} ↱`;

/** Whether the fork runs without permission prompts, as the original did. */
export function skips_permissions(ref: ConversationRef): boolean {
  const words = effectiveFlags(ref);
  const agent = refAgent(ref);
  const pair = (flag: string, value: string) => words.some((w, i) => w === flag && words[i + 1] === value);
  if (
    words.some((w) =>
      [
        '--dangerously-skip-permissions',
        '--permission-mode=bypassPermissions',
        '--dangerously-bypass-approvals-and-sandbox',
        '--yolo',
      ].includes(w),
    ) ||
    pair('--permission-mode', 'bypassPermissions')
  )
    return true;
  if (agent === 'gemini')
    return words.includes('-y') || words.includes('--approval-mode=yolo') || pair('--approval-mode', 'yolo');
  if (agent === 'opencode') return words.includes('--auto');
  return false;
}

const two = (n: number) => String(n).padStart(2, '0');

export function default_fork_branch(now = new Date()): string {
  return `fork-${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

export function sanitize_branch(text: string): string {
  return text
    .trim()
    .replace(/[^A-Za-z0-9_.-]+/g, '-')
    .replace(/\.{2,}/g, '.')
    .replace(/^[-.]+|[-.]+$/g, '')
    .slice(0, 80);
}

export function worktree_possible(shell: string, folder: string): boolean {
  return folder !== '' && !CONTROL.test(folder) && shell === 'posix' && folder.startsWith('/');
}

/** A value as one single-quoted POSIX word. */
const sq = (value: string) => `'${value.replace(/'/g, "'\\''")}'`;

/** The POSIX script that makes the worktree and starts the fork in the same sub-folder there. */
export function worktree_script(folder: string, branch: string, command: string): string {
  return (
    `cd ${sq(folder)} && if git rev-parse --show-toplevel >/dev/null 2>&1; then ` +
    `p=$(git rev-parse --show-prefix) && c=$(cd "$(git rev-parse --git-common-dir)" && pwd) && ` +
    `t=$(git rev-parse --show-toplevel) && case "$c" in */.git) m=\${c%/.git} ;; *) m=$t ;; esac && ` +
    `w="$(dirname "$m")/$(basename "$m")-worktrees/"${sq(branch)} && mkdir -p "$(dirname "$w")" && ` +
    `git -C "$m" worktree add -b ${sq(branch)} "$w" && { cd "$w/$p" 2>/dev/null || cd "$w"; } && ${command}; ` +
    `else echo '[Corvella] not a git repository - same folder'; ${command}; fi`
  );
}

/** The folder the forked tab starts in and the line it types there. */
export function fork_startup(req: ForkRequest, branch?: string): { cwd?: string; startup: string } {
  const command = fork_command(req.ref, req.program);
  const cwd = req.cwd && !CONTROL.test(req.cwd) ? req.cwd : undefined;
  const clean = branch ? sanitize_branch(branch) : '';
  if (clean && cwd && worktree_possible(req.shell, cwd))
    return { cwd, startup: worktree_script(cwd, clean, command) };
  return { cwd, startup: command };
}
