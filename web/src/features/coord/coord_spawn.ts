// The window's answer to a spawn request: a helper tab opened in the
// background with an agent started in it, on this PC or a saved server, in a
// fresh git worktree when the request names a branch. Agents' spawn ops, the
// fan-out and the other work-flows of the window all come through here.

import { bytesOf, exactOf, textOf, type Exact } from '../../api/exact';
import type { Server, WorktreeCreateResult, WorktreePrepResult } from '../../api/records';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { paneFolderOf } from '../tabs/pane_folder';
import { shellKindOf } from '../tabs/restore';
import { AGENT_KINDS, type ShellKind } from '../terminal/startup_lines';
import { hasControlCharacters, quoteKindFor, quotePath, type QuoteKind } from '../terminal/typed_text';
import {
  buildWorktree,
  created_startup,
  echo_line,
  helper_worktree_line,
  native_worktree,
  prep_choice,
  type PrepChoice,
} from '../worktree/worktree_lines';
import { nameSeenNow } from '../../ui/shown_text';

export interface SpawnEvent {
  reqId: string;
  from: string;
  agent: string;
  /** The folder with its exact bytes (`cwdBytes`) when its name is not UTF-8. */
  cwd: Exact;
  branch: string;
  remote: string;
  task: string;
  name: string;
  admin: boolean;
  fanout?: { id: string; letter: string };
}

/** A "coord-spawn" payload as it travels: the folder's bytes beside its text when it has them. */
export type SpawnRequest = Omit<SpawnEvent, 'cwd'> & { cwd: string; cwdBytes?: string };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The request's keys as texts; `fanout` only when it is well formed. */
export function readSpawnEvent(p: Record<string, unknown> | null | undefined): SpawnEvent | null {
  if (!p || typeof p !== 'object') return null;
  const fan = p.fanout as { id?: unknown; letter?: unknown } | undefined;
  const event: SpawnEvent = {
    reqId: text(p.reqId),
    from: text(p.from),
    agent: text(p.agent),
    cwd: exactOf(p, 'cwd'),
    branch: text(p.branch),
    remote: text(p.remote),
    task: text(p.task),
    name: text(p.name),
    admin: p.admin === true,
  };
  if (fan && typeof fan.id === 'string' && typeof fan.letter === 'string')
    event.fanout = { id: fan.id, letter: fan.letter };
  return event;
}

/** The agents a helper tab may start; any other name is refused. */
export const SPAWN_AGENTS: readonly string[] = AGENT_KINDS;

/** A start-up command is one line: the task's line breaks become blanks. */
export const oneLineTask = (task: string) => task.replace(/\r\n|\r|\n/g, ' ');

/**
 * Why a request cannot open a helper: an agent this program does not know
 * (its name would be typed into a shell as a command), or a folder, branch
 * or task holding a control character, which no quoting makes safe to type.
 */
export function spawnRefusal(event: SpawnEvent): { key: string; params?: Record<string, string> } | null {
  const agent = event.agent.trim() || 'claude';
  if (!SPAWN_AGENTS.includes(agent)) return { key: 'coord.spawnUnknownAgent', params: { agent } };
  for (const text of [textOf(event.cwd), event.branch, oneLineTask(event.task)])
    if (hasControlCharacters(text)) return { key: 'coord.spawnControl' };
  return null;
}

const READER_OF: Record<ShellKind, QuoteKind> = { posix: 'posix', cmd: 'cmd', pwsh: 'powershell' };

/**
 * The agent's prompt-taking form followed by the task as one word of the
 * shell that reads it; null when the task cannot be typed for that shell.
 */
export function agent_command_line(agent: string, task: string, reader: QuoteKind): string | null {
  const name = agent.trim() || 'claude';
  // A task that starts with a dash would reach the agent as an option (one
  // that skips its permission prompts, say): a leading blank keeps it a prompt.
  const line = oneLineTask(task).replace(/^-/, ' -');
  if (!line) return name;
  const form = name === 'gemini' ? 'gemini -i' : name === 'opencode' ? 'opencode --prompt' : name;
  const word = quotePath(line, reader);
  return word === null ? null : `${form} ${word}`;
}

/** fish reads no POSIX line: there the line runs under sh as one fish-quoted word. */
export function for_reader(line: string, reader: QuoteKind): string {
  if (reader !== 'fish') return line;
  return `sh -c '${line.replace(/[\\']/g, (c) => `\\${c}`)}'`;
}

export function spawn_title(event: SpawnEvent, tabs: readonly Tab[]): string {
  const base = event.name || event.branch || event.agent || 'agent';
  const taken = new Set(tabs.flatMap((t) => panesOf(t.layout)).map((p) => p.title));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

export interface SpawnDeps {
  tabs: () => readonly Tab[];
  servers: () => readonly Server[];
  settings: () => Record<string, unknown> | null;
  localShell: () => string;
  windows: boolean;
  worktreePrep: (path: string, serverId: string | null) => Promise<WorktreePrepResult>;
  worktreeCreate: (
    repo: string,
    branch: string,
    wt: string,
    top: string,
    copy: string[],
  ) => Promise<WorktreeCreateResult>;
  openSshTab: (server: Server, options: Record<string, unknown>) => string;
  openLocalTab: (title: string, options: Record<string, unknown>) => string;
  spawned: (reqId: string, sessionId: string) => void;
  /** The success toast, with the action that shows the new tab. */
  toast: (text: string, tabId: string) => void;
  /** The warning toast of a refused request. */
  warn: (text: string) => void;
  t: (key: string, params?: Record<string, string | number>) => string;
  /** Counts a helper opened under the lead tab, for the tab bar. */
  noteNewHelper: (leadTabId: string) => void;
  /** Calls back on every store change; answers the tear-down. */
  subscribe: (listener: () => void) => () => void;
  prepWaitMs?: number;
  watchMs?: number;
}

interface Target {
  lead: { tab: Tab; pane: Pane } | null;
  server: Server | null;
  ssh: boolean;
  folder: Exact;
  kind: ShellKind;
  reader: QuoteKind;
}

function settle(event: SpawnEvent, deps: SpawnDeps): Target {
  let lead: Target['lead'] = null;
  if (event.from)
    for (const tab of deps.tabs())
      for (const pane of panesOf(tab.layout))
        if (!lead && !tab.chief && pane.sessionId === event.from) lead = { tab, pane };
  const remote = event.remote.trim();
  let serverId = '';
  if (remote && remote.toLowerCase() !== 'local')
    serverId = deps.servers().find((s) => s.id === remote || s.name === remote)?.id ?? '';
  else if (!remote) serverId = lead?.pane.serverId ?? '';
  const server = deps.servers().find((s) => s.id === serverId) ?? null;
  const ssh = !!server && server.kind !== 'local';
  let folder = event.cwd;
  // The lead's folder by the folder rule: bytes and all when its name is not UTF-8.
  if (!textOf(folder) && serverId && lead && lead.pane.serverId === serverId)
    folder = paneFolderOf(lead.pane) ?? '';
  const shell = String(deps.settings()?.defaultShell ?? '') || deps.localShell();
  const kind: ShellKind = ssh ? 'posix' : shellKindOf(shell, deps.windows);
  const reader = quoteKindFor({ ssh, windows: deps.windows, shell: ssh ? '' : shell });
  return { lead, server, ssh, folder, kind, reader };
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

/** The start-up line and folder of the helper tab; null when the task cannot be typed there. */
export async function spawn_startup(
  event: SpawnEvent,
  target: Target,
  deps: SpawnDeps,
): Promise<{ line: string; cwd: Exact } | null> {
  const { kind, reader } = target;
  const exact = target.folder;
  // The lines typed into the shell hold the folder's text; the pane itself
  // opens in its exact bytes.
  const folder = textOf(exact);
  if (event.branch && folder) {
    const asked = deps.worktreePrep(folder, target.ssh && target.server ? target.server.id : null);
    const answer = await withTimeout(asked, deps.prepWaitMs ?? 8000);
    const settings = deps.settings();
    const choice: PrepChoice = prep_choice(
      answer,
      settings?.worktreeCopyIncludes !== false,
      settings?.worktreeRunSetup !== false,
    );
    if (native_worktree(deps.windows, !target.ssh, kind)) {
      const agent = agent_command_line(event.agent, event.task, READER_OF[kind]);
      if (agent === null) return null;
      const wt = buildWorktree(folder, event.branch, agent).wt;
      try {
        const made = await deps.worktreeCreate(
          folder,
          event.branch,
          wt,
          choice.top || folder,
          choice.copy ?? [],
        );
        const line = created_startup(kind, {
          wt,
          copied: made.copied,
          failed: made.failed,
          setup: choice.setup,
          agent,
        });
        return { line, cwd: wt };
      } catch (err) {
        const why = err instanceof Error ? err.message : String(err);
        return { line: echo_line(kind, `[corvella] could not make the worktree: ${why}`), cwd: exact };
      }
    }
    // The worktree script is a POSIX line: the task is quoted for sh, and a
    // fish pane hands the whole line to sh.
    const agent = agent_command_line(event.agent, event.task, 'posix');
    if (agent === null) return null;
    return {
      line: for_reader(helper_worktree_line(folder, event.branch, agent, choice), reader),
      cwd: exact,
    };
  }
  const agent = agent_command_line(event.agent, event.task, reader);
  if (agent === null) return null;
  // A name that is not UTF-8 cannot be typed: its text would name no folder
  // and the cd would keep the agent from starting. The pane opens there by
  // its bytes instead.
  if (folder && kind === 'posix' && bytesOf(exact) === null) {
    const where = quotePath(folder, reader);
    return where === null ? null : { line: `cd ${where} && ${agent}`, cwd: exact };
  }
  return { line: agent, cwd: exact };
}

/** Opens the helper tab; answers its id, or null when the request was refused. */
export async function handle_spawn(event: SpawnEvent, deps: SpawnDeps): Promise<string | null> {
  const refusal = spawnRefusal(event);
  if (refusal) {
    deps.warn(deps.t(refusal.key, refusal.params));
    return null;
  }
  const target = settle(event, deps);
  const startup = await spawn_startup(event, target, deps);
  if (!startup) {
    deps.warn(deps.t('coord.spawnControl'));
    return null;
  }
  const { line } = startup;
  const cwd = textOf(startup.cwd) ? startup.cwd : undefined;
  const title = spawn_title(event, deps.tabs());
  const coord = target.lead ? { leadPaneId: target.lead.pane.id } : undefined;
  // A name the request gave is the helper's address: the folder its agent
  // reports later must not rename the tab out from under its callers.
  const titleManual = event.name ? true : undefined;
  const common = { startup: line, coord, fanout: event.fanout, background: true, titleManual };
  let tabId: string;
  if (target.server && target.ssh) tabId = deps.openSshTab(target.server, { ...common, title, cwd });
  else
    tabId = deps.openLocalTab(title, {
      ...common,
      serverId: target.server?.id,
      cwd,
      admin: event.admin === true,
    });
  if (target.lead) deps.noteNewHelper(target.lead.tab.id);
  deps.toast(
    target.lead
      ? deps.t('coord.helperOpenedUnder', { name: title, lead: nameSeenNow(target.lead.tab.title) })
      : deps.t('coord.helperOpened', { name: title }),
    tabId,
  );
  watchSession(event.reqId, tabId, deps);
  return tabId;
}

/** Reports the new pane's session id once it has one; gives up after a minute. */
function watchSession(reqId: string, tabId: string, deps: SpawnDeps): void {
  let stop: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const end = () => {
    stop?.();
    if (timer) clearTimeout(timer);
  };
  const look = () => {
    const tab = deps.tabs().find((t) => t.id === tabId);
    const sessionId = tab ? panesOf(tab.layout)[0]?.sessionId : undefined;
    if (!sessionId) return false;
    end();
    deps.spawned(reqId, sessionId);
    return true;
  };
  if (look()) return;
  stop = deps.subscribe(() => void look());
  timer = setTimeout(end, deps.watchMs ?? 60_000);
}
