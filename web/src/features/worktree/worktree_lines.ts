// Where a new agent worktree goes and the shell lines around it: the one
// POSIX line a tab runs to make the worktree, copy the chosen ignored files,
// run the repository's setup and start the agent; and the lines for tabs
// whose worktree the backend made. Every operand is quoted for its shell.

import { shellQuote, type ShellKind } from '../terminal/startup_lines';
import type { WorktreePrepResult } from '../../api/records';
import { readJson, writeJson } from '../../ipc/local_storage';

export interface WorktreePlan {
  wt: string;
  cmd: string;
}

export interface PrepChoice {
  top?: string;
  copy?: string[];
  setup?: string[];
}

const SETUP_FAILED = '[corvella] setup command failed - starting the agent anyway';
const COPY_FAILED = '[corvella] could not copy some .worktreeinclude files';

/** Each runs only when the one before succeeded. */
export function chain_commands(kind: ShellKind, commands: string[]): string {
  const rest = commands.filter((c) => c !== '');
  if (kind !== 'pwsh') return rest.join(' && ');
  return rest.reduceRight((inner, c) => (inner === '' ? c : `${c}; if ($?) { ${inner} }`), '');
}

/** Each runs whatever the one before did. */
export function join_commands(kind: ShellKind, commands: string[]): string {
  return commands.filter((c) => c !== '').join(kind === 'cmd' ? ' & ' : '; ');
}

export function echo_line(kind: ShellKind, text: string): string {
  if (kind === 'pwsh') return `Write-Host ${shellQuote('pwsh', text)}`;
  if (kind === 'cmd') {
    // cmd has no quoting for echo: its special characters become blanks.
    const plain = Array.from(text)
      .map((ch) => (/[&|<>^%"]/.test(ch) ? ' ' : /^[\x20-\x7e]$/.test(ch) ? ch : '-'))
      .join('');
    return `echo ${plain}`;
  }
  return `echo ${shellQuote('posix', text)}`;
}

export function setup_command(commands: string[] | undefined, kind: ShellKind = 'posix'): string {
  const list = (commands ?? []).map((c) => c.trim()).filter((c) => c !== '');
  if (list.length === 0) return '';
  if (kind === 'posix') return `{ ${list.join(' && ')} || ${echo_line('posix', SETUP_FAILED)}; }`;
  if (kind === 'cmd') return `(${list.join(' && ')}) || ${echo_line('cmd', SETUP_FAILED)}`;
  return `$kxSetupOk = $false; ${chain_commands('pwsh', [...list, '$kxSetupOk = $true'])}; if (-not $kxSetupOk) { ${echo_line('pwsh', SETUP_FAILED)} }`;
}

export function include_copy_command(top: string, paths: string[] | undefined): string {
  if (!top || !paths || paths.length === 0) return '';
  const words = paths.map((p) => shellQuote('posix', `./${p.startsWith('./') ? p.slice(2) : p}`)).join(' ');
  const e = echo_line('posix', COPY_FAILED);
  return `{ { tar -C ${shellQuote('posix', top)} -cf - ${words} || ${e} >&2; } | tar -xf - || ${e}; }`;
}

function branchFolder(branch: string): string {
  const folder = branch
    .replace(/[^\p{L}\p{N}_.-]/gu, '-')
    .replace(/-{2,}/g, '-')
    .replace(/^[-.]+/, '')
    .replace(/-+$/, '');
  return folder || 'agent';
}

export function buildWorktree(
  repoPath: string,
  branch: string,
  agent: string,
  options?: PrepChoice,
): WorktreePlan {
  const repo = repoPath.replace(/[/\\]+$/, '');
  const at = Math.max(repo.lastIndexOf('/'), repo.lastIndexOf('\\'));
  const parent = at > 0 ? repo.slice(0, at) : repo;
  const name = (at >= 0 ? repo.slice(at + 1) : repo) || 'repo';
  const sep = repo.includes('\\') && !repo.includes('/') ? '\\' : '/';
  const worktrees = `${parent}${sep}${name}-worktrees`;
  const wt = `${worktrees}${sep}${branchFolder(branch)}`;
  const q = (t: string) => shellQuote('posix', t);
  const cmd = [
    `mkdir -p ${q(worktrees)}`,
    `git -C ${q(repo)} worktree add -b ${q(branch)} ${q(wt)}`,
    `cd ${q(wt)}`,
    include_copy_command(options?.top ?? '', options?.copy),
    setup_command(options?.setup, 'posix'),
    agent,
  ]
    .filter((item) => item !== '')
    .join(' && ');
  return { wt, cmd };
}

export function prep_choice(
  answer: WorktreePrepResult | null | undefined,
  copy: boolean,
  setup: boolean,
): PrepChoice {
  if (!answer || !answer.ok) return {};
  return {
    top: answer.top,
    copy: copy ? answer.includes.filter((e) => !e.tooBig).map((e) => e.path) : undefined,
    setup: setup ? answer.setup : undefined,
  };
}

export function native_worktree(windows: boolean, thisPc: boolean, kind: ShellKind): boolean {
  return windows && thisPc && kind !== 'posix';
}

export function created_startup(
  kind: ShellKind,
  made: { wt: string; copied: number; failed: string[]; setup?: string[]; agent: string },
): string {
  return join_commands(kind, [
    echo_line(kind, `[corvella] worktree ready: ${made.wt} (${made.copied} files copied)`),
    ...made.failed.map((f) => echo_line(kind, `[corvella] not copied: ${f}`)),
    setup_command(made.setup, kind),
    made.agent,
  ]);
}

export function setup_then_agent(kind: ShellKind, setup: string[] | undefined, agent: string): string {
  return join_commands(kind, [setup_command(setup, kind), agent]);
}

export function format_kb(n: number): string {
  if (n < 1024) return `${n}KB`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}MB`;
  return `${(n / 1048576).toFixed(1)}GB`;
}

/** Repositories' setup lists the user accepted in the dialog, by top folder. */
export const SETUP_ACCEPTED_KEY = 'corvella.worktree.setupAccepted';

const setupText = (setup: string[]) => JSON.stringify(setup.map((c) => c.trim()).filter((c) => c !== ''));

function acceptedLists(): Record<string, string> {
  const value = readJson(SETUP_ACCEPTED_KEY);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, string>) : {};
}

/** Called when the dialog creates a worktree whose setup ran: that list may run unseen later. */
export function remember_setup_accepted(top: string, setup: string[] | undefined): void {
  if (!top || !setup || setup.length === 0) return;
  writeJson(SETUP_ACCEPTED_KEY, { ...acceptedLists(), [top]: setupText(setup) });
}

export function setup_accepted(top: string | undefined, setup: string[] | undefined): boolean {
  return !!top && !!setup && acceptedLists()[top] === setupText(setup);
}

/**
 * The start-up line of a helper tab (spawns, fan-out members, issue starts),
 * which the user never sees before it runs: a repository's setup commands
 * run only when the user accepted that same list in the dialog before;
 * otherwise they are printed, not run, and the agent starts.
 */
export function helper_worktree_line(
  folder: string,
  branch: string,
  agent: string,
  choice: PrepChoice,
): string {
  const setup = (choice.setup ?? []).map((c) => c.trim()).filter((c) => c !== '');
  if (setup.length === 0 || setup_accepted(choice.top, setup))
    return buildWorktree(folder, branch, agent, choice).cmd;
  const notice = echo_line('posix', `[corvella] setup not run: ${setup.join(' && ')}`);
  return buildWorktree(folder, branch, `${notice} && ${agent}`, { ...choice, setup: undefined }).cmd;
}
