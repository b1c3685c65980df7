// Checkpoints of a pane's git folder: each an ordinary commit that no branch
// contains, kept alive by a ref under refs/corvella/checkpoints, taken
// without touching the user's index or branch, and the rewind to one. Used
// by the rewind dialog, the assistant and the agent-state watcher.

import type { FanoutResult, SnapshotResult } from '../../api/records';
import type { Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';

/** The two backend commands checkpoints are built on. */
export interface GitPort {
  fanoutGit(
    serverId: string | null,
    cwd: string,
    args: string[],
    timeoutSecs?: number | null,
  ): Promise<FanoutResult>;
  /**
   * `guard` is the other side of a rewind: on a save, the commit about to be
   * put back (the save then also holds the ignored files that put-back would
   * replace); on a put-back, the checkpoint saved just before it.
   */
  fanoutSnapshot(
    serverId: string | null,
    cwd: string,
    restore?: string | null,
    guard?: string | null,
  ): Promise<SnapshotResult>;
}

export type CheckpointWhy = 'turn' | 'rewind' | 'manual';

export interface Checkpoint {
  ref: string;
  sha: string;
  tree: string;
  at: number;
  files: number;
  why: CheckpointWhy;
  title: string;
  /** On a checkpoint just saved: repositories of their own with no commit yet, left out of it. */
  skipped?: string[];
}

export interface PaneFolder {
  server: string | null;
  folder: string;
}

const REF_ROOT = 'refs/corvella/checkpoints/';
const KEEP = 30;
const QUIET_MS = 15_000;
// A placeholder that names no real mailbox.
const COMMITTER_EMAIL = 'corvella@localhost';
const UNKNOWN_FOLDER = "this tab's folder is not known (or is on an unsaved server)";

/** FNV-1a over UTF-16 code units: keys already stored in repositories depend on exactly this. */
function folderHash(folder: string): string {
  const normal = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  let h = 2166136261;
  for (let i = 0; i < normal.length; i++) {
    h ^= normal.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

export function checkpoint_key(paneId: string, top: string): string {
  const id = paneId.replace(/[^A-Za-z0-9_-]/g, '_') || 'pane';
  return `${id}-${folderHash(top)}`;
}

export const checkpointRef = (key: string, at: number) => `${REF_ROOT}${key}/${String(at).padStart(13, '0')}`;

export function git_failure_text(r: FanoutResult, args: string[]): string {
  if (r.timedOut) return `git ${args[0] ?? ''} took too long`;
  const text = (r.err || r.out).trim();
  const tail = text.split(/\r?\n/).slice(-4).join(' ').trim();
  return tail || `git ${args[0] ?? ''} failed`;
}

export async function git_or_throw(
  port: GitPort,
  server: string | null,
  folder: string,
  args: string[],
  timeoutSecs?: number,
): Promise<string> {
  const r = await port.fanoutGit(server, folder, args, timeoutSecs ?? null);
  if (r.code === 0) return r.out;
  throw new Error(git_failure_text(r, args));
}

/** A pane's folder: local, or on a saved server (never an ad hoc connection). */
export function pane_folder(pane: Pane): PaneFolder | null {
  const folder = pane.cwd || pane.launchCwd;
  if (!folder) return null;
  if (pane.kind === 'local') return { server: null, folder };
  if (pane.serverId && !pane.adhoc) return { server: pane.serverId, folder };
  return null;
}

export function paneOfTab(tab: Tab): Pane | undefined {
  const panes = panesOf(tab.layout);
  return panes.find((p) => p.id === tab.activePaneId) ?? panes[0];
}

export function parseCheckpoints(out: string): Checkpoint[] {
  const list: Checkpoint[] = [];
  for (const line of out.split('\n')) {
    const [ref = '', sha = '', tree = '', subject = '', ...body] = line.split('\t');
    if (!ref || !sha || !ref.startsWith(REF_ROOT)) continue;
    const last = ref.slice(ref.lastIndexOf('/') + 1);
    if (!/^\d+$/.test(last)) continue;
    const files = /files=(\d+)/.exec(subject);
    const why = /why=(\w+)/.exec(subject);
    list.push({
      ref,
      sha,
      tree,
      at: Number(last),
      files: files ? Number(files[1]) : 0,
      why: (why ? why[1] : 'turn') as CheckpointWhy,
      title: body.join('\t').trim(),
    });
  }
  return list.sort((a, b) => b.at - a.at);
}

export async function listCheckpoints(port: GitPort, server: string | null, top: string, key: string) {
  const out = await git_or_throw(port, server, top, [
    'for-each-ref',
    '--sort=-refname',
    '--format=%(refname)%09%(objectname)%09%(tree)%09%(subject)%09%(body)',
    `${REF_ROOT}${key}/`,
  ]);
  return parseCheckpoints(out);
}

/** Attempts in progress and the last attempt's start, by pane, server and folder. */
const inProgress = new Set<string>();
const lastAttempt = new Map<string, number>();
/** Saves of one key run one after another, so two never write the same ref name. */
const keyQueue = new Map<string, Promise<unknown>>();

function serialized<T>(key: string, job: () => Promise<T>): Promise<T> {
  const before = keyQueue.get(key) ?? Promise.resolve();
  const run = before.then(job, job);
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  keyQueue.set(key, settled);
  void settled.then(() => {
    if (keyQueue.get(key) === settled) keyQueue.delete(key);
  });
  return run;
}

export interface TakeOptions {
  port: GitPort;
  now?: () => number;
}

export async function take_checkpoint(
  opts: TakeOptions,
  pane: Pane,
  title: string,
  why: CheckpointWhy,
  forced: boolean,
  rewindTo: string | null = null,
): Promise<Checkpoint | null> {
  const now = opts.now ?? Date.now;
  const where = pane_folder(pane);
  if (!where) {
    if (forced) throw new Error(UNKNOWN_FOLDER);
    return null;
  }
  const attempt = `${pane.id}\u0000${where.server ?? ''}\u0000${where.folder}`;
  if (!forced) {
    const last = lastAttempt.get(attempt);
    if (inProgress.has(attempt) || (last !== undefined && now() - last < QUIET_MS)) return null;
  }
  inProgress.add(attempt);
  lastAttempt.set(attempt, now());
  try {
    const snap = await opts.port.fanoutSnapshot(where.server, where.folder, null, rewindTo);
    if (!snap.ok) {
      if (forced) throw new Error(snap.error || 'not a git repository');
      return null;
    }
    const key = checkpoint_key(pane.id, snap.top);
    return await serialized(key, () => saveCheckpoint(opts, where.server, snap, key, title, why, forced));
  } finally {
    inProgress.delete(attempt);
  }
}

async function saveCheckpoint(
  opts: TakeOptions,
  server: string | null,
  snap: SnapshotResult,
  key: string,
  title: string,
  why: CheckpointWhy,
  forced: boolean,
): Promise<Checkpoint | null> {
  const { port } = opts;
  const now = opts.now ?? Date.now;
  const listed = await listCheckpoints(port, server, snap.top, key);
  if (!forced && (!snap.tree || listed[0]?.tree === snap.tree)) return null;
  let files = 0;
  if (snap.head) {
    const stat = await git_or_throw(port, server, snap.top, ['diff', '--shortstat', snap.head, snap.tree]);
    const m = /(\d+) files? changed/.exec(stat);
    files = m ? Number(m[1]) : 0;
  }
  const cleanTitle = Array.from(title.replace(/\s+/g, ' ')).slice(0, 120).join('');
  const message = `corvella checkpoint files=${files} why=${why}\n\n${cleanTitle}`;
  const args = ['-c', 'user.name=Corvella', '-c', `user.email=${COMMITTER_EMAIL}`, 'commit-tree', snap.tree];
  if (snap.head) args.push('-p', snap.head);
  args.push('-m', message);
  const sha = (await git_or_throw(port, server, snap.top, args)).trim();
  const at = Math.max(now(), (listed[0]?.at ?? -1) + 1);
  const ref = checkpointRef(key, at);
  await git_or_throw(port, server, snap.top, ['update-ref', ref, sha]);
  const made: Checkpoint = { ref, sha, tree: snap.tree, at, files, why, title: cleanTitle.trim() };
  const all = [made, ...listed].sort((a, b) => b.at - a.at);
  for (const old of all.slice(KEEP)) {
    // A failed deletion leaves one extra old ref; the next save tries again.
    await port.fanoutGit(server, snap.top, ['update-ref', '-d', old.ref]).catch(() => undefined);
  }
  return { ...made, skipped: snap.skipped ?? [] };
}

export async function tab_checkpoints(port: GitPort, tabs: readonly Tab[], tabId: string) {
  const tab = tabs.find((t) => t.id === tabId);
  if (!tab) throw new Error('that tab is gone');
  const pane = paneOfTab(tab);
  if (!pane) throw new Error('that tab has no pane');
  const where = pane_folder(pane);
  if (!where) throw new Error(UNKNOWN_FOLDER);
  const r = await port.fanoutGit(where.server, where.folder, ['rev-parse', '--show-toplevel'], 20);
  if (r.code !== 0) throw new Error(`not a git repository: ${where.folder}`);
  const top = r.out.trim();
  return { top, list: await listCheckpoints(port, where.server, top, checkpoint_key(pane.id, top)) };
}

export function choose_checkpoint(input: string | number, list: readonly Checkpoint[]): Checkpoint | string {
  const text = String(input).trim();
  if (list.length === 0) return 'this tab has no checkpoints';
  if (/^\d{1,3}$/.test(text)) {
    const n = Number(text);
    if (n >= 1 && n <= list.length) return list[n - 1];
  }
  const found =
    list.find((c) => c.ref === text) ??
    (text.length >= 7 ? list.find((c) => c.sha.startsWith(text)) : undefined);
  return found ?? `no checkpoint '${text}' — give its number (1 = newest) from list_checkpoints`;
}

/**
 * The repositories of their own a rewind to `to` would leave as they are,
 * for the question before it: a snapshot on the save side writes no ref and
 * changes no file. None when they cannot be read; the rewind itself then
 * says what stops it.
 */
export async function rewind_nested(port: GitPort, pane: Pane, to: Checkpoint): Promise<string[]> {
  const where = pane_folder(pane);
  if (!where) return [];
  try {
    const snap = await port.fanoutSnapshot(where.server, where.folder, null, to.sha);
    return snap.ok ? (snap.nested ?? []) : [];
  } catch {
    return [];
  }
}

export interface Rewound {
  text: string;
  /** Submodules and nested repositories, whose files the rewind left as they are. */
  nested: string[];
}

export async function rewind_to_checkpoint(
  opts: TakeOptions,
  tabs: readonly Tab[],
  tabId: string,
  to: Checkpoint,
  formatTime: (ms: number) => string = (ms) => new Date(ms).toLocaleString(),
): Promise<Rewound> {
  const tab = tabs.find((t) => t.id === tabId);
  if (!tab) throw new Error('that tab is gone');
  const pane = paneOfTab(tab);
  if (!pane) throw new Error('that tab has no pane');
  const where = pane_folder(pane);
  if (!where) throw new Error("this tab's folder is not known");
  // The save holds the ignored files this rewind would replace, and the
  // put-back checks it does before replacing them.
  const saved = await take_checkpoint(opts, pane, tab.title, 'rewind', true, to.sha);
  const back = await opts.port.fanoutSnapshot(where.server, where.folder, to.sha, saved?.sha ?? null);
  if (!back.ok) throw new Error(back.error || 'could not put the files back');
  const nested = back.nested ?? [];
  let text = `"${tab.title}" is back to ${formatTime(to.at)}${saved ? ' (what was there is checkpoint 1 now)' : ''}`;
  if (nested.length > 0) text += `; not rewound (repositories of their own): ${nested.join(', ')}`;
  return { text, nested };
}

/**
 * Watches agent states: a pane turning "working" (not on its first
 * sighting) gets an unforced checkpoint when the setting is on; every pane
 * that ever worked is remembered for the fan-out.
 */
export function watch_agent_states(opts: {
  take: TakeOptions;
  subscribe: (listener: () => void) => () => void;
  tabs: () => readonly Tab[];
  checkpointsOn: () => boolean;
  worked?: Set<string>;
  /** Called after a pane of a fan-out member's tab changed state. */
  fanoutChanged?: () => void;
}): () => void {
  const seen = new Map<string, string>();
  return opts.subscribe(() => {
    let fanoutMoved = false;
    for (const tab of opts.tabs()) {
      for (const pane of panesOf(tab.layout)) {
        const state = pane.agentState ?? 'idle';
        const before = seen.get(pane.id);
        if (before === state) continue;
        seen.set(pane.id, state);
        if (tab.fanout) fanoutMoved = true;
        if (state !== 'working') continue;
        opts.worked?.add(pane.id);
        if (before !== undefined && opts.checkpointsOn() === true)
          void take_checkpoint(opts.take, pane, tab.title, 'turn', false).catch(() => undefined);
      }
    }
    if (fanoutMoved) opts.fanoutChanged?.();
  });
}
