// The change review's model: one store holding what the review shows, the
// operations that change it and the git commands they send. Only the main
// window owns it and runs git; the review window shows a copy and forwards
// its calls (review_link.ts). Every git command goes through `review_git`.

import type { ReviewRun, Server } from '../../api/records';
import { createStore } from '../../store/create_store';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import {
  buildFileList,
  classifyProbe,
  EMPTY_TREE,
  firstLine,
  parseLog,
  parseUnifiedDiff,
  probeDetail,
  PROBE_CMDS,
  readProbe,
  readUntrackedCount,
  runsError,
  type FileDiff,
  type ProblemKind,
  type ReviewFile,
  type ReviewInfo,
} from './review_parse';
import type { Side } from './review_rows';
import { paneLiveFolder } from '../tabs/coord_names';
import { nameSeenNow } from '../../ui/shown_text';

export type Scope = 'work' | 'branch';
export type View = 'split' | 'unified';

export interface FileDiffState {
  state: 'loading' | 'ok' | 'error';
  diff?: FileDiff;
  cut?: boolean;
  error?: string;
}

export interface ReviewComment {
  id: string;
  at: number;
  file: string;
  side: Side;
  line: number;
  text: string;
  lineText: string;
  sentAt?: number;
  via?: 'sent' | 'queued';
  done?: boolean;
}

export interface ReviewProblem {
  kind: ProblemKind;
  tried: Array<{ dir: string; kind: ProblemKind; detail: string }>;
}

export interface ReviewState {
  open: boolean;
  tabId: string;
  paneId: string;
  serverId: string;
  cwd: string;
  cwds: string[];
  scope: Scope;
  view: View;
  loading: boolean;
  error: string | null;
  problem: ReviewProblem | null;
  suggest: { loading: boolean; repos?: Array<{ top: string; branch: string }> } | null;
  info: ReviewInfo | null;
  mergeBase: string | null;
  ref: string;
  files: ReviewFile[];
  commits: Array<{ hash: string; subject: string }>;
  selected: string | null;
  diffs: Record<string, FileDiffState>;
  comments: ReviewComment[];
  busy: string;
  loadedAt: number;
}

export const COMMENTS_KEY = 'corvella.review.comments';
export const VIEW_KEY = 'corvella.review.view';
const MAX_COMMENTS = 300;
const UNTRACKED_COUNTED = 150;
const SUGGEST_KEEP = 12;
const SUGGEST_PROBE = 8;
const SUGGEST_WAIT_MS = 6000;

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** What the model needs of the rest of the window; tests hand in their own. */
export interface ReviewDeps {
  reviewGit(
    serverId: string | null,
    cwd: string,
    cmds: string[][],
    inputs?: (string | null)[] | null,
  ): Promise<ReviewRun[]>;
  tabs(): Tab[];
  activeTabId(): string | null;
  servers(): Server[];
  sessions(serverId: string | null): Promise<Array<{ cwd?: string; mtimeMs?: number }>>;
  toast(text: string, ms: number, kind: 'success' | 'warn' | 'plain'): void;
  /** The locale's text of a key. */
  t(key: string, params?: Record<string, string | number>): string;
  countUse(name: string): void;
  /** Sends the prompt to the pane at once or puts it first in its queue line; answers how. */
  deliver(pane: Pane, tab: Tab, text: string): Promise<'now' | 'queue'>;
  /** Runs when an opening should also show the review in its own window. */
  popOut(): void;
  popped(): boolean;
  storage: Store;
  now(): number;
}

const LOAD_FIELDS = (): Pick<
  ReviewState,
  | 'loading'
  | 'error'
  | 'problem'
  | 'suggest'
  | 'info'
  | 'mergeBase'
  | 'ref'
  | 'files'
  | 'commits'
  | 'selected'
  | 'diffs'
  | 'comments'
  | 'busy'
  | 'loadedAt'
> => ({
  loading: false,
  error: null,
  problem: null,
  suggest: null,
  info: null,
  mergeBase: null,
  ref: 'HEAD',
  files: [],
  commits: [],
  selected: null,
  diffs: {},
  comments: [],
  busy: '',
  loadedAt: 0,
});

export function initialReviewState(storage?: Pick<Storage, 'getItem'>): ReviewState {
  let view: View = 'split';
  try {
    if ((storage ?? globalThis.localStorage)?.getItem(VIEW_KEY) === 'unified') view = 'unified';
  } catch {
    // No storage: the default view.
  }
  return {
    open: false,
    tabId: '',
    paneId: '',
    serverId: '',
    cwd: '',
    cwds: [],
    scope: 'work',
    view,
    ...LOAD_FIELDS(),
  };
}

export const useReview = createStore<ReviewState>(() => initialReviewState());

let deps: ReviewDeps | null = null;
export function setReviewDeps(d: ReviewDeps | null): void {
  deps = d;
}
function need(): ReviewDeps {
  if (!deps) throw new Error('the review is not ready');
  return deps;
}

const get = () => useReview.getState();
const set = (patch: Partial<ReviewState>) => useReview.setState(patch);

/** Folders typed by the person, per "{tabId}:{paneId}"; kept in memory only. */
const typedFolders = new Map<string, string>();
let generation = 0;
let commentCounter = 0;

export function forgetTypedFolders(openTabIds: Set<string>): void {
  for (const key of [...typedFolders.keys()])
    if (!openTabIds.has(key.split(':')[0])) typedFolders.delete(key);
}

// ---------------------------------------------------------------- targets

export interface ReviewTarget {
  tab: Tab;
  pane: Pane;
  serverId: string;
  cwds: string[];
}

function paneOf(tab: Tab, paneId?: string): Pane | undefined {
  const panes = panesOf(tab.layout);
  if (paneId) return panes.find((p) => p.id === paneId);
  return panes.find((p) => p.id === tab.activePaneId) ?? panes[0];
}

/** The tab, pane, machine and candidate folders of a review; throws the target's error. */
export function resolveReviewTarget(tab: Tab, paneId: string | undefined, servers: Server[]): ReviewTarget {
  const pane = paneOf(tab, paneId);
  if (!pane) throw new Error(`"${tab.title}" has no pane`);
  if (pane.kind === 'ssh' && (!pane.serverId || pane.adhoc))
    throw new Error(`"${tab.title}" is on a server that is not saved`);
  const serverId = pane.kind === 'ssh' ? String(pane.serverId) : '';
  const server = serverId ? servers.find((s) => s.id === serverId) : undefined;
  const raw = [
    typedFolders.get(`${tab.id}:${pane.id}`),
    paneLiveFolder(pane),
    pane.cwd,
    pane.launchCwd,
    typeof server?.cwd === 'string' ? server.cwd : undefined,
  ];
  const cwds: string[] = [];
  for (const c of raw) {
    const v = typeof c === 'string' ? c.trim() : '';
    if (v && !cwds.includes(v)) cwds.push(v);
  }
  if (cwds.length === 0) throw new Error(`the folder of "${tab.title}" is not known yet`);
  return { tab, pane, serverId, cwds };
}

function folderOfRepo(): string {
  const s = get();
  return s.info?.top ?? s.cwd;
}

function git(cmds: string[][], inputs?: (string | null)[]): Promise<ReviewRun[]> {
  const s = get();
  return need().reviewGit(s.serverId || null, folderOfRepo(), cmds, inputs ?? null);
}

// ---------------------------------------------------------------- opening

/** Opens the review on a tab (the active one unless named); answers the load's summary. */
export async function openReview(at?: { tabId?: string; paneId?: string }, scope?: Scope): Promise<string> {
  const d = need();
  const tabs = d.tabs();
  const tab = tabs.find((t) => t.id === (at?.tabId ?? d.activeTabId()));
  if (!tab) throw new Error('no tab to review');
  let target: ReviewTarget;
  try {
    target = resolveReviewTarget(tab, at?.paneId, d.servers());
  } catch (e) {
    d.toast(d.t('review.noFolder', { name: nameSeenNow(tab.title) }), 5000, 'warn');
    throw e;
  }
  d.countUse('review_open');
  const s = get();
  const same =
    s.paneId === target.pane.id &&
    s.tabId === tab.id &&
    s.info !== null &&
    s.cwds.length === target.cwds.length &&
    s.cwds.every((c, i) => c === target.cwds[i]);
  if (same) {
    set({ open: true, ...(scope ? { scope } : {}) });
  } else {
    set({
      ...LOAD_FIELDS(),
      open: true,
      tabId: tab.id,
      paneId: target.pane.id,
      serverId: target.serverId,
      cwds: target.cwds,
      cwd: target.cwds[0],
      scope: scope ?? 'work',
    });
  }
  if (d.popped() || d.storage.getItem('corvella.review.popout') === '1') d.popOut();
  return reloadReview();
}

export function closeReview(): void {
  set({ open: false });
}

// ---------------------------------------------------------------- probing

async function probe(serverId: string, dir: string): Promise<{ info: ReviewInfo | null; first?: ReviewRun }> {
  const runs = await need().reviewGit(serverId || null, dir, PROBE_CMDS, null);
  return { info: readProbe(runs), first: runs[0] };
}

/** The problem's text: the load's error. */
export function problemText(p: ReviewProblem, t: ReviewDeps['t']): string {
  if (p.kind === 'noGit') return t('review.noGit');
  return p.tried
    .map((x) =>
      x.kind === 'noFolder'
        ? `no such folder: ${x.dir}`
        : x.kind === 'notRepo'
          ? `not a git repository: ${x.dir}`
          : `${x.dir}: ${x.detail}`,
    )
    .join('; ');
}

async function probeCandidates(serverId: string, dirs: string[]) {
  const tried: ReviewProblem['tried'] = [];
  for (const dir of dirs) {
    const { info, first } = await probe(serverId, dir);
    if (info) return { info, dir, tried };
    const kind = classifyProbe(first);
    tried.push({ dir, kind, detail: probeDetail(first) });
    if (kind === 'noGit') break;
  }
  const kind: ProblemKind = tried.some((x) => x.kind === 'noGit') ? 'noGit' : (tried[0]?.kind ?? 'other');
  return { info: null, dir: tried[0]?.dir ?? '', tried, problem: { kind, tried } as ReviewProblem };
}

// ---------------------------------------------------------------- loading

function commentKey(serverId: string, top: string): string {
  return `${serverId || 'local'}|${top}`;
}

function readAllComments(storage: Store): Record<string, unknown> {
  try {
    const v = JSON.parse(storage.getItem(COMMENTS_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** A repository's stored comments, each kept only when it is readable. */
export function readComments(storage: Store, key: string): ReviewComment[] {
  const list = readAllComments(storage)[key];
  if (!Array.isArray(list)) return [];
  const out: ReviewComment[] = [];
  for (const e of list) {
    if (!e || typeof e !== 'object') continue;
    const c = e as Record<string, unknown>;
    if (typeof c.id !== 'string' || typeof c.file !== 'string' || typeof c.text !== 'string') continue;
    if (typeof c.line !== 'number') continue;
    out.push({
      ...(c as unknown as ReviewComment),
      side: c.side === 'old' ? 'old' : 'new',
      lineText: typeof c.lineText === 'string' ? c.lineText : '',
    });
  }
  return out;
}

/** Reloads the file list; the newest load wins. */
export async function reloadReview(): Promise<string> {
  const d = need();
  const gen = ++generation;
  const current = () => gen === generation;
  set({ loading: true, error: null, problem: null, suggest: null });
  const s0 = get();
  try {
    const dirs = s0.info
      ? [s0.cwd, ...s0.cwds.filter((c) => c !== s0.cwd)]
      : s0.cwds.length
        ? s0.cwds
        : [s0.cwd];
    const found = await probeCandidates(s0.serverId, dirs);
    if (!current()) return '';
    if (!found.info) {
      const problem = found.problem!;
      const text = problemText(problem, d.t);
      set({ ...LOAD_FIELDS(), problem, cwd: found.dir, error: text });
      if (problem.kind !== 'noGit') void lookForRepos(gen, problem);
      throw new Error(text);
    }
    const info = found.info;
    const { mergeBase, scope, ref, files, commits } = await listChanges(
      s0.serverId || null,
      info,
      get().scope,
    );
    if (!current()) return '';
    const comments = readComments(d.storage, commentKey(s0.serverId, info.top));
    const prev = get().selected;
    const selected = prev && files.some((f) => f.path === prev) ? prev : (files[0]?.path ?? null);
    set({
      loading: false,
      info,
      mergeBase,
      scope,
      ref,
      files,
      commits,
      comments,
      selected,
      diffs: {},
      loadedAt: d.now(),
      cwd: found.dir,
    });
    const wanted = new Set<string>(selected ? [selected] : []);
    for (const c of comments)
      if (c.sentAt && !c.done && files.some((f) => f.path === c.file)) wanted.add(c.file);
    for (const path of wanted) void loadDiff(path);
    const sums = totals(files);
    return `${files.length} file(s) changed, +${sums.added} -${sums.removed}`;
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (current()) set({ loading: false, error: message });
    throw e instanceof Error ? e : new Error(message);
  }
}

/**
 * The changed files of a repository against HEAD (or the empty tree), or
 * against the merge base with its base branch for scope "branch", with the
 * line counts of the first untracked files.
 */
async function listChanges(serverId: string | null, info: ReviewInfo, asked: Scope) {
  const d = need();
  let mergeBase: string | null = null;
  if (info.base && info.head) {
    const [mb] = await d.reviewGit(serverId, info.top, [['merge-base', info.base, 'HEAD']], null);
    mergeBase = firstLine(mb) || null;
  }
  const scope: Scope = asked === 'branch' && mergeBase ? 'branch' : 'work';
  const ref = scope === 'branch' ? mergeBase! : info.head ? 'HEAD' : EMPTY_TREE;
  const cmds = [
    ['diff', '--raw', '--numstat', '-z', '-M', ref, '--'],
    ['ls-files', '--others', '--exclude-standard', '-z'],
    ['status', '--porcelain', '-z', '--untracked-files=no'],
  ];
  if (scope === 'branch') cmds.push(['log', '--format=%h%x09%s', `${info.base}..HEAD`, '--']);
  const runs = await d.reviewGit(serverId, info.top, cmds, null);
  const failed = runsError(runs.slice(0, 2));
  if (failed) throw new Error(failed);
  const files = buildFileList(runs[0].out, runs[1].out, runs[2]?.out ?? '', scope);
  const untracked = files.filter((f) => f.untracked).slice(0, UNTRACKED_COUNTED);
  if (untracked.length) {
    try {
      const counted = await d.reviewGit(
        serverId,
        info.top,
        untracked.map((f) => ['diff', '--no-index', '--numstat', '--', '/dev/null', f.path]),
        null,
      );
      untracked.forEach((f, i) => Object.assign(f, readUntrackedCount(counted[i]?.out ?? '')));
    } catch {
      // The counts stay unknown.
    }
  }
  const commits = scope === 'branch' ? parseLog(runs[3]?.out ?? '') : [];
  return { mergeBase, scope, ref, files, commits };
}

export function totals(files: ReviewFile[]) {
  let added = 0;
  let removed = 0;
  for (const f of files) {
    added += f.added ?? 0;
    removed += f.removed ?? 0;
  }
  return { added, removed };
}

// ---------------------------------------------------------------- suggestions

function stripFolder(dir: string | undefined): string {
  return (dir ?? '').trim().replace(/[\\/]+$/, '');
}

/** Folders worth probing when the tab's own folders hold no repository. */
export function suggestionFolders(
  state: Pick<ReviewState, 'serverId' | 'tabId' | 'paneId'>,
  sessions: Array<{ cwd?: string; mtimeMs?: number }>,
  tabs: Tab[],
  servers: Server[],
  tried: string[],
): string[] {
  const host = (id: string | undefined) =>
    String(servers.find((s) => s.id === id)?.host ?? '')
      .trim()
      .toLowerCase();
  const myHost = host(state.serverId);
  const sameMachine = (p: Pane) => {
    if (!state.serverId) return p.kind === 'local';
    if (p.kind !== 'ssh') return false;
    if (p.serverId === state.serverId) return true;
    const h = p.adhoc
      ? String(p.adhoc.host ?? '')
          .trim()
          .toLowerCase()
      : host(p.serverId);
    return !!myHost && h === myHost;
  };
  const out: string[] = [];
  const add = (dir: string | undefined) => {
    const v = stripFolder(dir);
    if (!v || v === '/' || v === '~' || out.includes(v) || tried.includes(v)) return;
    out.push(v);
  };
  [...sessions].sort((a, b) => (b.mtimeMs ?? 0) - (a.mtimeMs ?? 0)).forEach((x) => add(x.cwd));
  const ordered = [...tabs.filter((t) => t.id === state.tabId), ...tabs.filter((t) => t.id !== state.tabId)];
  for (const tab of ordered)
    for (const p of panesOf(tab.layout)) {
      if (p.id === state.paneId || !sameMachine(p)) continue;
      add(p.cwd);
      add(p.launchCwd);
    }
  for (const s of servers) {
    if (
      state.serverId
        ? s.kind === 'ssh' && (s.id === state.serverId || (myHost && host(s.id) === myHost))
        : s.kind === 'local'
    )
      add(String((state.serverId ? s.cwd : s.path) ?? ''));
  }
  return out.slice(0, SUGGEST_KEEP);
}

async function lookForRepos(gen: number, problem: ReviewProblem): Promise<void> {
  const d = need();
  set({ suggest: { loading: true } });
  const s = get();
  const tried = problem.tried.map((x) => stripFolder(x.dir));
  let sessions: Array<{ cwd?: string; mtimeMs?: number }> = [];
  try {
    sessions = await d.sessions(s.serverId || null);
  } catch {
    // A failed listing counts as none.
  }
  const dirs = suggestionFolders(s, sessions, d.tabs(), d.servers(), tried).slice(0, SUGGEST_PROBE);
  const found: Array<{ top: string; branch: string }> = [];
  const probes = dirs.map(async (dir) => {
    try {
      const { info } = await probe(s.serverId, dir);
      if (info && !tried.includes(stripFolder(info.top)) && !found.some((f) => f.top === info.top))
        found.push({ top: info.top, branch: info.branch });
    } catch {
      // This folder offers nothing.
    }
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    Promise.all(probes),
    new Promise((resolve) => (timer = setTimeout(resolve, SUGGEST_WAIT_MS))),
  ]);
  clearTimeout(timer);
  if (gen === generation && get().problem === problem)
    set({ suggest: { loading: false, repos: [...found] } });
}

export async function setReviewFolder(folder: string): Promise<string> {
  const dir = folder.trim();
  if (!dir) throw new Error('no folder');
  const s = get();
  typedFolders.set(`${s.tabId}:${s.paneId}`, dir);
  set({ ...LOAD_FIELDS(), cwd: dir, cwds: [dir, ...s.cwds.filter((c) => c !== dir)] });
  return reloadReview();
}

export async function setReviewScope(scope: Scope): Promise<void> {
  if (get().scope === scope) return;
  set({ scope, diffs: {} });
  await reloadReview();
}

export function setReviewView(view: View): void {
  set({ view });
  try {
    need().storage.setItem(VIEW_KEY, view);
  } catch {
    // The choice lasts for this run.
  }
}

export function selectFile(path: string): void {
  set({ selected: path });
  void loadDiff(path).catch(() => {});
}

// ---------------------------------------------------------------- diffs

export async function loadDiff(path: string, force = false): Promise<void> {
  const s = get();
  const have = s.diffs[path];
  if (have && have.state !== 'error' && !force) return;
  const file = s.files.find((f) => f.path === path);
  const put = (entry: FileDiffState) => set({ diffs: { ...get().diffs, [path]: entry } });
  if (!file) {
    put({ state: 'error', error: 'not in the list' });
    return;
  }
  const asked = s.loadedAt;
  put({ state: 'loading' });
  const cmd = file.untracked
    ? ['diff', '--no-index', '--no-color', '--', '/dev/null', path]
    : ['diff', '--no-color', '-M', s.ref, '--', ...(file.oldPath ? [file.oldPath, path] : [path])];
  let runs: ReviewRun[];
  try {
    runs = await git([cmd]);
  } catch (e) {
    if (get().loadedAt !== asked) return;
    put({ state: 'error', error: e instanceof Error ? e.message : String(e) });
    return;
  }
  // A new file list was loaded meanwhile: this result is stale ("reloaded").
  if (get().loadedAt !== asked) return;
  const run = runs[0];
  if (!run || (run.code !== 0 && run.code !== 1)) {
    put({ state: 'error', error: run?.err.trim() || 'git failed' });
    return;
  }
  const diff = parseUnifiedDiff(run.out);
  if (file.binary) diff.binary = true;
  put({ state: 'ok', diff, cut: run.cut });
}

// ---------------------------------------------------------------- comments

function changeComments(change: (list: ReviewComment[]) => ReviewComment[]): void {
  let list = change(get().comments);
  if (list.length > MAX_COMMENTS) {
    let extra = list.length - MAX_COMMENTS;
    const doneOldest = list
      .filter((c) => c.done)
      .sort((a, b) => a.at - b.at)
      .slice(0, extra)
      .map((c) => c.id);
    const drop = new Set(doneOldest);
    list = list.filter((c) => !drop.has(c.id));
    extra = list.length - MAX_COMMENTS;
    if (extra > 0) list = list.slice(-MAX_COMMENTS);
  }
  set({ comments: list });
  const s = get();
  if (!s.info || !deps) return;
  const key = commentKey(s.serverId, s.info.top);
  const all = readAllComments(deps.storage);
  if (list.length) all[key] = list;
  else delete all[key];
  try {
    deps.storage.setItem(COMMENTS_KEY, JSON.stringify(all));
  } catch {
    // Storage full: the comments stay for this run.
  }
}

export function addComment(c: {
  file: string;
  side: Side;
  line: number;
  text: string;
  lineText: string;
}): ReviewComment {
  const at = need().now();
  const comment: ReviewComment = {
    id: `rc${at.toString(36)}${(commentCounter++).toString(36)}`,
    at,
    file: c.file,
    side: c.side === 'old' ? 'old' : 'new',
    line: c.line,
    text: c.text,
    lineText: c.lineText ?? '',
  };
  changeComments((list) => [...list, comment]);
  return comment;
}

export function editComment(id: string, text: string): void {
  changeComments((list) => list.map((c) => (c.id === id ? { ...c, text } : c)));
}

export function removeComment(id: string): void {
  changeComments((list) => list.filter((c) => c.id !== id));
}

export function markCommentDone(id: string, done = true): void {
  changeComments((list) => list.map((c) => (c.id === id ? { ...c, done } : c)));
}

export function clearDoneComments(): void {
  changeComments((list) => list.filter((c) => !c.done));
}

/** Whether a sent comment's line is still in the diff ("open") or likely fixed ("changed"). */
export function commentStatus(
  c: ReviewComment,
  s: Pick<ReviewState, 'files' | 'diffs'> = get(),
): 'open' | 'changed' | null {
  if (!c.sentAt || c.done) return null;
  if (!s.files.some((f) => f.path === c.file)) return 'changed';
  const entry = s.diffs[c.file];
  if (!entry || entry.state !== 'ok' || !entry.diff) return null;
  for (const h of entry.diff.hunks)
    for (const l of h.lines) {
      if (l.text !== c.lineText) continue;
      if (c.side === 'old' ? l.kind !== 'del' : l.kind === 'del') continue;
      const no = c.side === 'old' ? l.old : l.new;
      if (no !== undefined && Math.abs(no - c.line) <= 40) return 'open';
    }
  return 'changed';
}

const byLocale = new Intl.Collator(undefined);

/** The one prompt that carries the comments to the agent. */
export function buildCommentPrompt(comments: ReviewComment[], t: ReviewDeps['t']): string {
  const sorted = [...comments].sort((a, b) => byLocale.compare(a.file, b.file) || a.line - b.line);
  const lines = sorted.map((c, i) => {
    const side = c.side === 'old' ? ` (${t('review.removedLine')})` : '';
    const text = c.text.trim().replace(/\s*(\r\n|\r|\n)\s*/g, ' / ');
    let line = `${i + 1}. ${c.file}:${c.line}${side} — ${text}`;
    const quoted = c.lineText.trim();
    if (quoted) line += `\n   > ${quoted.length > 160 ? `${quoted.slice(0, 159)}…` : quoted}`;
    return line;
  });
  return `${t('review.promptHead')}\n${lines.join('\n')}`;
}

export async function sendComments(ids?: string[]): Promise<{ how: 'now' | 'queue'; count: number }> {
  const d = need();
  const s = get();
  const chosen = s.comments.filter((c) => !c.done && (ids ? ids.includes(c.id) : !c.sentAt));
  if (!chosen.length) throw new Error('no comments to send');
  const tab = d.tabs().find((t) => t.id === s.tabId);
  const pane = tab ? panesOf(tab.layout).find((p) => p.id === s.paneId) : undefined;
  if (!tab || !pane) throw new Error('the tab is closed');
  const how = await d.deliver(pane, tab, buildCommentPrompt(chosen, d.t));
  const at = d.now();
  const sent = new Set(chosen.map((c) => c.id));
  changeComments((list) =>
    list.map((c) => (sent.has(c.id) ? { ...c, sentAt: at, via: how === 'now' ? 'sent' : 'queued' } : c)),
  );
  return { how, count: chosen.length };
}

// ---------------------------------------------------------------- actions

async function action(label: string, cmds: string[][], inputs?: (string | null)[]): Promise<void> {
  set({ busy: label });
  try {
    const runs = await git(cmds, inputs);
    const failed = runsError(runs);
    if (failed) throw new Error(failed);
  } finally {
    set({ busy: '' });
  }
  await reloadReview().catch(() => {});
}

export function stageAll(): Promise<void> {
  return action('stage', [['add', '-A', '--', '.']]);
}

export function isCommitMessage(text: string): boolean {
  return (text.split('\n')[0] ?? '').trim() !== '';
}

export function commitChanges(message: string, all: boolean): Promise<void> {
  const cmds = [...(all ? [['add', '-A', '--', '.']] : []), ['commit', '-q', '-F', '-']];
  const inputs = [...(all ? [null] : []), message];
  return action('commit', cmds, inputs);
}

export async function revertFile(path: string): Promise<void> {
  const s = get();
  const file = s.files.find((f) => f.path === path);
  if (!file) throw new Error(`"${path}" is not among the changed files`);
  if (!file.uncommitted) throw new Error(`"${path}" has no uncommitted changes (its change is in a commit)`);
  if (file.untracked)
    throw new Error(`"${path}" is a new file git does not know yet — delete it yourself if it should go`);
  let cmds: string[][];
  if (!s.info?.head || file.status === 'A' || file.status === 'C')
    cmds = [['rm', '--cached', '-q', '--', path]];
  else if (file.status === 'R' && file.oldPath)
    cmds = [
      ['rm', '--cached', '-q', '--', path],
      ['checkout', 'HEAD', '--', file.oldPath],
    ];
  else cmds = [['checkout', 'HEAD', '--', path]];
  await action(`revert:${path}`, cmds);
}

// ---------------------------------------------------------------- naming files

export function describeChangedFile(f: ReviewFile): string {
  const name = f.oldPath ? `${f.oldPath} → ${f.path}` : f.path;
  const counts = f.binary
    ? 'binary'
    : f.added === null || f.removed === null
      ? 'new, not counted'
      : `+${f.added} -${f.removed}`;
  return `${f.untracked ? '?' : f.status} ${name} [${counts}]${f.staged ? ' staged' : ''}`;
}

export function findChangedFile(name: string, files: ReviewFile[], top: string): ReviewFile | string {
  let n = name.trim().replace(/\\/g, '/');
  if (n.startsWith('./')) n = n.slice(2);
  const topSlash = top.replace(/\\/g, '/').replace(/\/+$/, '') + '/';
  if (top && n.toLowerCase().startsWith(topSlash.toLowerCase())) n = n.slice(topSlash.length);
  if (!n) return 'no file named';
  const exact = files.find((f) => f.path === n || f.oldPath === n);
  if (exact) return exact;
  const matches = files.filter(
    (f) => f.path.slice(f.path.lastIndexOf('/') + 1) === n || f.path.endsWith(`/${n}`),
  );
  if (matches.length === 1) return matches[0];
  const listed = (matches.length ? matches : files).slice(0, 15).map((f) => f.path);
  const why = matches.length > 1 ? 'could mean more than one file' : 'is not among the changed files';
  return `"${n}" ${why}. Changed: ${listed.length ? listed.join(', ') : 'none'}`;
}

/** The probing and listing of a tab's changes without touching the store (the assistant's listing). */
export async function summarizeChanges(
  tab: Tab,
  scope: Scope = 'work',
): Promise<{ info: ReviewInfo; files: ReviewFile[]; commits: Array<{ hash: string; subject: string }> }> {
  const d = need();
  const target = resolveReviewTarget(tab, undefined, d.servers());
  const found = await probeCandidates(target.serverId, target.cwds);
  if (!found.info) throw new Error(problemText(found.problem!, d.t));
  const { files, commits } = await listChanges(target.serverId || null, found.info, scope);
  return { info: found.info, files, commits };
}

/** The sixteen operations the review window may ask the main window to run. */
export const REVIEW_OPERATIONS = {
  addComment,
  editComment,
  removeComment,
  markCommentDone,
  clearDoneComments,
  closeReview,
  commitChanges,
  loadDiff,
  reloadReview,
  revertFile,
  selectFile,
  sendComments,
  setReviewFolder,
  setReviewScope,
  setReviewView,
  stageAll,
} as const;

export type ReviewOperation = keyof typeof REVIEW_OPERATIONS;

/** The test seam: a fresh store and counters. */
export function resetReviewForTests(storage?: Pick<Storage, 'getItem'>): void {
  generation = 0;
  commentCounter = 0;
  typedFolders.clear();
  useReview.setState(initialReviewState(storage), true);
}
