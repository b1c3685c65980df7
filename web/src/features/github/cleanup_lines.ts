// The worktree cleanup's pure side: the shell lines the cleanup tab runs,
// every operand quoted for its shell, and why a listed worktree may not be
// removed yet.

import type { WorktreeListResult } from '../../api/records';
import type { Pane } from '../../store/tab_types';
import { shellQuote, type ShellKind } from '../terminal/startup_lines';
import { chain_commands, join_commands } from '../worktree/worktree_lines';

export type CleanupMode = 'keep' | 'discard' | 'branch' | 'merge';
export type ListedWorktree = WorktreeListResult['worktrees'][number];
export type BlockReason = 'unmerged' | 'missing' | 'locked' | 'dirty' | 'busy' | null;

const gitIn = (kind: ShellKind, repo: string) => `git -C ${shellQuote(kind, repo)}`;
const removeLine = (kind: ShellKind, repo: string, folder: string) =>
  `${gitIn(kind, repo)} worktree remove ${shellQuote(kind, folder)}`;

export function worktree_cleanup_command(
  repo: string,
  folder: string,
  branch: string,
  mode: CleanupMode,
  kind: ShellKind,
): string {
  const r = removeLine(kind, repo, folder);
  const b = shellQuote(kind, branch);
  switch (mode) {
    case 'keep':
      return r;
    case 'discard':
      return `${r} --force`;
    case 'branch':
      return chain_commands(kind, [`${r} --force`, `${gitIn(kind, repo)} branch -D ${b}`]);
    case 'merge':
      return chain_commands(kind, [
        `${gitIn(kind, repo)} merge --ff-only ${b}`,
        r,
        `${gitIn(kind, repo)} branch -d ${b}`,
      ]);
  }
}

export function merged_cleanup_command(
  repo: string,
  worktrees: ListedWorktree[],
  dropBranches: boolean,
  kind: ShellKind,
): string {
  return join_commands(
    kind,
    worktrees.map((w) => {
      const r = removeLine(kind, repo, w.path);
      return dropBranches && w.branch
        ? chain_commands(kind, [r, `${gitIn(kind, repo)} branch -d ${shellQuote(kind, w.branch)}`])
        : r;
    }),
  );
}

function normal(path: string): string {
  const p = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return /^[A-Za-z]:\//.test(p) ? p.toLowerCase() : p;
}

export function path_within(path: string, folder: string): boolean {
  const f = normal(folder);
  if (!f) return false;
  const p = normal(path);
  return p === f || p.startsWith(`${f}/`);
}

export function cleanup_block_reason(w: ListedWorktree, busy: boolean): BlockReason {
  if (!w.merged) return 'unmerged';
  if (w.missing) return 'missing';
  if (w.locked) return 'locked';
  if (w.dirty > 0) return 'dirty';
  if (busy) return 'busy';
  return null;
}

const BUSY_STATES = new Set(['working', 'waiting', 'stalled']);

export const pane_busy = (pane: Pane) => pane.sawAgent === true && BUSY_STATES.has(pane.agentState ?? '');
export const pane_folder_of = (pane: Pane) => pane.cwd || pane.launchCwd || '';
/** The machine a pane runs on: its saved server for an SSH pane, "" for this PC. */
export const pane_machine = (pane: Pane) => (pane.kind === 'ssh' ? (pane.serverId ?? '') : '');
