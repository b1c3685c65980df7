// The fan-out store: one instruction sent to several agent tabs, each in a
// worktree and branch of its own, their changes and test verdicts read side
// by side, one picked and the rest cleaned up. It is the only place that
// talks to the backend for fan-outs; the launcher, the cards and the
// comparison view only show it and call it. Only the group list is kept
// across restarts.

import { create } from 'zustand';
import type { FanoutResult } from '../../api/records';
import { readJson, writeJson } from '../../ipc/local_storage';
import type { Tab } from '../../store/tab_types';
import { git_failure_text, git_or_throw, paneOfTab, type GitPort } from './checkpoints';
import {
  MAX_AGENTS,
  MAX_GROUPS,
  agent_launch_command,
  cleanup_targets,
  group_progress,
  member_folder,
  member_state,
  member_tab,
  one_line,
  parse_numstat,
  pick_commit_message,
  plan_members,
  readable_groups,
  tail_text,
  test_verdict,
  type CompareData,
  type CompareRow,
  type DiffStat,
  type FanoutGroup,
  type FanoutMember,
} from './fanout_model';

export const GROUPS_KEY = 'corvella.fanout';
export const TEST_KEY = 'corvella.fanout.test';

export interface FanoutPort extends GitPort {
  fanoutRun(
    serverId: string | null,
    cwd: string,
    line: string,
    timeoutSecs?: number | null,
  ): Promise<FanoutResult>;
}

export interface PaneResultQuery {
  kind: string;
  serverId: string;
  agent: string;
  sessionId: string;
  cwd: string;
}

export interface SpawnRequest {
  reqId: string;
  from: string;
  agent: string;
  cwd: string;
  branch: string;
  remote: string;
  task: string;
  name: string;
  admin: boolean;
  fanout: { id: string; letter: string };
}

export interface PrRequest {
  serverId: string;
  repo: string;
  folder: string;
  branch: string;
  base: string;
  title: string;
}

/** What the store needs from the rest of the window; tests hand in their own. */
export interface FanoutDeps {
  port: FanoutPort;
  tabs: () => readonly Tab[];
  activeTab: () => Tab | undefined;
  closeTabs: (ids: string[]) => void;
  spawn: (request: SpawnRequest) => Promise<void>;
  paneResult: (query: PaneResultQuery) => Promise<string | null>;
  countUse: (name: string) => void;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export interface FanoutState {
  groups: FanoutGroup[];
  launch: { cwd: string; serverId: string } | null;
  compare: string | null;
  data: Record<string, CompareData>;
  rewind: string | null;
}

export const useFanout = create<FanoutState>(() => ({
  groups: readable_groups(readJson(GROUPS_KEY)),
  launch: null,
  compare: null,
  data: {},
  rewind: null,
}));

useFanout.subscribe((s, prev) => {
  if (s.groups !== prev.groups) writeJson(GROUPS_KEY, s.groups.slice(-MAX_GROUPS));
});

/** Panes seen working since the window started: an idle one of these is done. */
export const workedPanes = new Set<string>();
/** Groups already announced as finished in this run of the window. */
const announced = new Set<string>();
let prOpener: ((request: PrRequest) => Promise<string>) | null = null;

let deps: FanoutDeps | null = null;
export function set_fanout_deps(next: FanoutDeps | null): void {
  deps = next;
}
function need(): FanoutDeps {
  if (!deps) throw new Error('the fan-out store is not ready yet');
  return deps;
}

export const set_pr_opener = (opener: typeof prOpener) => {
  prOpener = opener;
};
export const has_pr_opener = () => prOpener !== null;

const fail = (text: string): never => {
  throw new Error(text);
};
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const serverOf = (group: FanoutGroup) => group.serverId || null;

function groupById(id: string): FanoutGroup {
  return useFanout.getState().groups.find((g) => g.id === id) ?? fail('that fan-out group is gone');
}

function memberOf(group: FanoutGroup, letter: string): FanoutMember {
  return group.members.find((m) => m.letter === letter) ?? fail(`no member ${letter}`);
}

function updateGroup(id: string, change: (g: FanoutGroup) => FanoutGroup): void {
  useFanout.setState((s) => ({ groups: s.groups.map((g) => (g.id === id ? change(g) : g)) }));
}

/** The tabs as the window has them; none before the store is wired (a card drawn that early shows everyone gone). */
const tabsNow = () => deps?.tabs() ?? [];
export const state_of = (group: FanoutGroup, member: FanoutMember) =>
  member_state(tabsNow(), workedPanes, group, member);
export const progress_of = (group: FanoutGroup) => group_progress(tabsNow(), workedPanes, group);

export function open_launcher(): void {
  const tab = need().activeTab();
  const pane = tab ? paneOfTab(tab) : undefined;
  useFanout.setState({
    launch: {
      cwd: pane?.cwd || pane?.launchCwd || '',
      serverId: pane?.kind === 'ssh' && pane.serverId && !pane.adhoc ? pane.serverId : '',
    },
  });
}
export const close_launcher = () => useFanout.setState({ launch: null });
export const open_compare = (id: string) => useFanout.setState({ compare: id });
export const close_compare = () => useFanout.setState({ compare: null });
export const open_rewind = (tabId: string) => useFanout.setState({ rewind: tabId });
export const close_rewind = () => useFanout.setState({ rewind: null });

export interface StartRequest {
  prompt: string;
  agents: string[];
  worktrees: boolean;
  serverId: string;
  cwd: string;
  testCmd: string;
}

export async function start_fanout(request: StartRequest): Promise<FanoutGroup> {
  const d = need();
  const prompt = request.prompt.trim();
  if (!prompt) fail('the instruction is empty');
  const agents = request.agents.filter((a) => a !== '');
  if (agents.length === 0) fail('pick at least one agent');
  if (agents.length > MAX_AGENTS) fail(`at most ${MAX_AGENTS} agents at once`);
  const folder = request.cwd.trim();
  if (!folder) fail('which folder? (the repository the agents work in)');
  const server = request.serverId || null;

  let top = '';
  let base = '';
  let baseSha = '';
  const shown = await d.port.fanoutGit(server, folder, ['rev-parse', '--show-toplevel'], 20);
  if (shown.code === 0) {
    top = shown.out.trim();
    const [branch, head] = await Promise.all([
      d.port.fanoutGit(server, top, ['rev-parse', '--abbrev-ref', 'HEAD'], 20),
      d.port.fanoutGit(server, top, ['rev-parse', '-q', '--verify', 'HEAD'], 20),
    ]);
    base = branch.out.trim();
    baseSha = head.out.trim();
  } else if (shown.timedOut) {
    fail('the folder did not answer in time');
  } else if (shown.code === null && !shown.err) {
    fail(git_failure_text(shown, ['rev-parse']));
  }
  if (request.worktrees && !top)
    fail(`not a git repository: ${folder} — pick a repository folder, or turn off separate folders`);
  if (request.worktrees && !baseSha) fail('the repository has no commit yet — commit once, then try again');

  const now = d.now();
  const group: FanoutGroup = {
    id: `fan-${now.toString(36)}`,
    prompt,
    createdAt: now,
    serverId: request.serverId,
    top,
    base,
    baseSha,
    worktrees: request.worktrees,
    testCmd: request.testCmd.trim(),
    members: plan_members(agents, top || folder, request.worktrees, now),
  };
  useFanout.setState((s) => ({ groups: [...s.groups, group].slice(-MAX_GROUPS) }));
  d.countUse('fanout_start');
  const task = one_line(prompt);
  for (const m of group.members) {
    await d.spawn({
      reqId: `${group.id}-${m.letter}`,
      from: '',
      agent: agent_launch_command(m.agent),
      cwd: top || folder,
      branch: m.branch,
      remote: request.serverId || 'local',
      task,
      name: m.name,
      admin: false,
      fanout: { id: group.id, letter: m.letter },
    });
  }
  return group;
}

export async function member_changes(group: FanoutGroup, member: FanoutMember) {
  const { port } = need();
  if (!group.top || !group.baseSha) fail('not a git repository');
  const folder = member_folder(group, member);
  const snap = await port.fanoutSnapshot(serverOf(group), folder, null);
  if (!snap.ok) fail(snap.error || 'could not read the folder');
  const out = await git_or_throw(port, serverOf(group), folder, [
    'diff',
    '--numstat',
    '-M',
    group.baseSha,
    snap.tree,
  ]);
  return { stat: parse_numstat(out), tree: snap.tree };
}

async function lastAnswer(group: FanoutGroup, member: FanoutMember): Promise<string> {
  const d = need();
  const found = member_tab(d.tabs(), group, member);
  if (!found) return '';
  const { pane } = found;
  const conversation = pane.agentSession;
  try {
    const text = await d.paneResult({
      kind: pane.kind,
      serverId: pane.serverId ?? '',
      agent: conversation?.agent || pane.agentProc || member.agent,
      sessionId: conversation?.sessionId ?? '',
      cwd: pane.cwd || conversation?.cwd || member_folder(group, member),
    });
    return tail_text(text ?? '', 600);
  } catch {
    // No answer is an ordinary state of a member; the row shows "no answer yet".
    return '';
  }
}

function setData(id: string, change: (before: CompareData | undefined) => CompareData): void {
  useFanout.setState((s) => ({ data: { ...s.data, [id]: change(s.data[id]) } }));
}

export async function compare_group(id: string, opts: { tests?: boolean } = {}): Promise<CompareData> {
  const group = groupById(id);
  setData(id, (before) => ({ at: before?.at ?? 0, rows: before?.rows ?? [], busy: true }));
  const rows = await Promise.all(
    group.members.map(async (m): Promise<CompareRow> => {
      const start: CompareRow = {
        letter: m.letter,
        agent: m.agent,
        state: state_of(group, m),
        answer: '',
        stat: null,
        tree: '',
      };
      try {
        const [answer, changes] = await Promise.all([lastAnswer(group, m), member_changes(group, m)]);
        return { ...start, answer, stat: changes.stat, tree: changes.tree };
      } catch (err) {
        return { ...start, error: errorText(err) };
      }
    }),
  );
  const previous = useFanout.getState().data[id]?.rows ?? [];
  const kept = rows.map((row) => {
    const test = previous.find((p) => p.letter === row.letter)?.test;
    return test ? { ...row, test } : row;
  });
  const data: CompareData = { at: need().now(), busy: false, rows: kept };
  setData(id, () => data);
  if (opts.tests && group.testCmd) await run_group_tests(id);
  return useFanout.getState().data[id] ?? data;
}

function patchRow(id: string, member: FanoutMember, state: string, patch: Partial<CompareRow>): void {
  setData(id, (before) => {
    const rows = before?.rows ?? [];
    const has = rows.some((r) => r.letter === member.letter);
    const fresh: CompareRow = {
      letter: member.letter,
      agent: member.agent,
      state,
      answer: '',
      stat: null,
      tree: '',
    };
    return {
      at: before?.at ?? 0,
      busy: before?.busy ?? false,
      rows: has
        ? rows.map((r) => (r.letter === member.letter ? { ...r, ...patch } : r))
        : [...rows, { ...fresh, ...patch }],
    };
  });
}

export async function run_group_tests(id: string, command?: string): Promise<void> {
  const { port } = need();
  const group = groupById(id);
  const line = (command ?? group.testCmd).trim();
  if (!line) fail('no test command set for this group');
  if (line !== group.testCmd) updateGroup(id, (g) => ({ ...g, testCmd: line }));
  await Promise.all(
    group.members.map(async (m) => {
      const state = state_of(group, m);
      patchRow(id, m, state, { testing: true });
      let test: CompareRow['test'];
      try {
        const r = await port.fanoutRun(serverOf(group), member_folder(group, m), line, 900);
        test = {
          verdict: test_verdict(r),
          out: Array.from(r?.out ?? '')
            .slice(-3000)
            .join(''),
        };
      } catch (err) {
        test = { verdict: 'error', out: errorText(err) };
      }
      patchRow(id, m, state, { testing: false, test });
    }),
  );
}

export async function member_diff(id: string, letter: string, path?: string): Promise<string> {
  const { port } = need();
  const group = groupById(id);
  const member = memberOf(group, letter);
  const row = useFanout.getState().data[id]?.rows.find((r) => r.letter === letter);
  let tree = row?.tree ?? '';
  if (!tree) tree = (await member_changes(group, member).catch(() => null))?.tree ?? '';
  if (!tree) fail('could not read its folder');
  const args = ['diff', '-M', group.baseSha, tree, '--'];
  if (path) args.push(path);
  return git_or_throw(port, serverOf(group), member_folder(group, member), args);
}

export async function pick_member(
  id: string,
  letter: string,
  mode: 'merge' | 'pr' = 'merge',
): Promise<string> {
  const { port } = need();
  const group = groupById(id);
  const member = memberOf(group, letter);
  if (!group.worktrees || !member.branch)
    fail("without separate folders everyone's work is already in the one folder — nothing to merge");
  const server = serverOf(group);
  const folder = member_folder(group, member);
  const snap = await port.fanoutSnapshot(server, folder, null);
  if (!snap.ok) fail(snap.error || `cannot read ${folder}`);
  const headTree = snap.head
    ? (await git_or_throw(port, server, folder, ['rev-parse', 'HEAD^{tree}'])).trim()
    : '';
  const committed = snap.tree !== headTree;
  if (committed) {
    await git_or_throw(port, server, folder, ['add', '-A'], 300);
    await git_or_throw(port, server, folder, ['commit', '-q', '-m', pick_commit_message(group, member)], 600);
  }
  const described =
    `${member.letter} (${member.agent}, ${member.branch})` +
    (committed ? ' — its uncommitted work committed first' : '');
  const markPicked = () => updateGroup(id, (g) => ({ ...g, picked: member.letter }));

  if (mode === 'pr') {
    if (!prOpener)
      fail(
        'opening a pull request is not available in this version — merge instead, or push the branch yourself',
      );
    const address = await (prOpener as NonNullable<typeof prOpener>)({
      serverId: group.serverId,
      repo: group.top,
      folder,
      branch: member.branch,
      base: group.base,
      title: Array.from(one_line(group.prompt)).slice(0, 72).join(''),
    });
    markPicked();
    return `${described}: ${address}`;
  }

  const current = (await git_or_throw(port, server, group.top, ['rev-parse', '--abbrev-ref', 'HEAD'])).trim();
  if (current !== group.base)
    fail(`${group.top} is on "${current}" now, not "${group.base}" — switch it back, then pick again`);
  const merging = async () =>
    (await port.fanoutGit(server, group.top, ['rev-parse', '-q', '--verify', 'MERGE_HEAD'])).code === 0;
  if (await merging()) fail(`${group.top} is in the middle of a merge already — finish or abort it first`);
  const fast = await port.fanoutGit(server, group.top, ['merge', '--ff-only', member.branch], 300);
  if (fast.code !== 0) {
    const args = ['merge', '--no-edit', member.branch];
    const full = await port.fanoutGit(server, group.top, args, 300);
    if (full.code !== 0) {
      if (await merging().catch(() => false))
        await port.fanoutGit(server, group.top, ['merge', '--abort']).catch(() => undefined);
      fail(
        `${member.branch} does not merge cleanly into ${group.base} (${git_failure_text(full, args)}). ` +
          `Nothing was changed; merge it by hand: git merge ${member.branch}`,
      );
    }
  }
  markPicked();
  return `merged ${described} into ${group.base}${fast.code === 0 ? ' (fast-forward)' : ''}`;
}

export async function clean_up_group(id: string, which: 'others' | 'all'): Promise<string> {
  const d = need();
  const group = groupById(id);
  const targets = cleanup_targets(d.tabs(), group, which);
  if (targets.tabs.length > 0) d.closeTabs(targets.tabs.map((t) => t.id));
  // A closed tab's shell may still hold its folder for a moment.
  if (targets.tabs.length > 0 && targets.folders.length > 0) await d.sleep(1200);
  const failures: string[] = [];
  let removed = 0;
  for (const m of targets.folders) {
    const gentle = m.letter === group.picked;
    const remove = ['worktree', 'remove', ...(gentle ? [] : ['--force']), m.wt];
    const r = await d.port.fanoutGit(serverOf(group), group.top, remove).catch((err) => err as Error);
    if (r instanceof Error || r.code !== 0) {
      failures.push(`${m.letter}: ${r instanceof Error ? r.message : git_failure_text(r, ['worktree'])}`);
      continue;
    }
    removed++;
    const drop = ['branch', gentle ? '-d' : '-D', m.branch];
    const b = await d.port.fanoutGit(serverOf(group), group.top, drop).catch((err) => err as Error);
    if (b instanceof Error || b.code !== 0)
      failures.push(`${m.letter}: ${b instanceof Error ? b.message : git_failure_text(b, ['branch'])}`);
  }
  const gone = new Set(targets.members.map((m) => m.letter));
  const left = group.members.filter((m) => !gone.has(m.letter));
  if (which === 'all' || left.length === 0) forget_group(id);
  else updateGroup(id, (g) => ({ ...g, members: left }));
  const summary = `closed ${targets.tabs.length} tab(s), removed ${removed} folder(s)`;
  return failures.length ? `${summary}; could not remove: ${failures.join('; ')}` : summary;
}

export function forget_group(id: string): void {
  useFanout.setState((s) => {
    const data = { ...s.data };
    delete data[id];
    return {
      groups: s.groups.filter((g) => g.id !== id),
      compare: s.compare === id ? null : s.compare,
      data,
    };
  });
}

/**
 * Groups that have just finished, each returned once per run of the window;
 * called by the agent-state watcher after a fan-out tab changed state.
 */
export function newly_finished(): FanoutGroup[] {
  const done: FanoutGroup[] = [];
  for (const group of useFanout.getState().groups) {
    if (group.picked || announced.has(group.id)) continue;
    if (!progress_of(group).allFinished) continue;
    announced.add(group.id);
    done.push(group);
  }
  return done;
}

/** For tests: forget every in-memory mark. */
export function reset_fanout_memory(): void {
  workedPanes.clear();
  announced.clear();
  prOpener = null;
}

export type { DiffStat };
