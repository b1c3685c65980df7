/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import { GitHost, hasGitHost, privateGitEnv } from '../../testing/git_host';
import type { FanoutGroup } from './fanout_model';
import {
  GROUPS_KEY,
  clean_up_group,
  compare_group,
  member_diff,
  pick_member,
  reset_fanout_memory,
  run_group_tests,
  set_fanout_deps,
  start_fanout,
  useFanout,
  workedPanes,
  type SpawnRequest,
} from './fanout_store';

describe('stored groups', () => {
  it('keeps the newest twelve', () => {
    const g = (n: number) => ({ id: `g${n}`, members: [] }) as unknown as FanoutGroup;
    useFanout.setState({ groups: Array.from({ length: 13 }, (_, i) => g(i)) });
    const stored = JSON.parse(localStorage.getItem(GROUPS_KEY) ?? '[]') as FanoutGroup[];
    expect(stored.map((x) => x.id)).toEqual(Array.from({ length: 12 }, (_, i) => `g${i + 1}`));
    useFanout.setState({ groups: [] });
  });
});

describe.skipIf(!hasGitHost())('fan-outs against the real git handlers', () => {
  let host: GitHost;
  let env: Record<string, string>;
  let root: string;
  let repo: string;
  let tabs: Tab[];
  let spawned: SpawnRequest[];
  let closed: string[];
  let clock: number;
  const git = (dir: string, ...args: string[]) =>
    execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();

  beforeAll(() => {
    env = privateGitEnv();
    host = new GitHost(env);
  });
  afterAll(() => {
    host.close();
    rmSync(env.HOME, { recursive: true, force: true });
  });

  beforeEach(() => {
    root = mkdtempSync(join(tmpdir(), 'corvella-fan-'));
    repo = join(root, 'shop');
    execFileSync('mkdir', [repo]);
    git(repo, 'init', '-q', '-b', 'main');
    writeFileSync(join(repo, 'a.txt'), 'one\n');
    git(repo, 'add', '.');
    git(repo, 'commit', '-q', '-m', 'first');
    tabs = [];
    spawned = [];
    closed = [];
    clock = new Date(2026, 2, 14, 9, 30, 5).getTime();
    reset_fanout_memory();
    useFanout.setState({ groups: [], data: {}, compare: null, launch: null });
    set_fanout_deps({
      port: host,
      tabs: () => tabs,
      activeTab: () => undefined,
      closeTabs: (ids) => {
        closed.push(...ids);
        tabs = tabs.filter((t) => !ids.includes(t.id));
      },
      spawn: async (request) => {
        spawned.push(request);
      },
      paneResult: async () => {
        throw new Error('not built');
      },
      countUse: () => {},
      now: () => clock,
      sleep: async () => {},
    });
    return () => rmSync(root, { recursive: true, force: true });
  });

  /** What the helper tab's own shell does: the worktree and branch, then a tab tagged with the member. */
  function openMembers(group: FanoutGroup) {
    for (const m of group.members) {
      if (m.branch) git(repo, 'worktree', 'add', '-q', '-b', m.branch, m.wt);
      const pane = {
        id: `p${m.letter}`,
        kind: 'local',
        title: m.name,
        status: 'connected',
        cwd: m.wt,
      } as Pane;
      tabs.push({
        id: `t${m.letter}`,
        title: m.name,
        activePaneId: pane.id,
        layout: { type: 'pane', pane },
        fanout: { id: group.id, letter: m.letter },
      });
      workedPanes.add(pane.id);
    }
  }

  const start = (over: Partial<Parameters<typeof start_fanout>[0]> = {}) =>
    start_fanout({
      prompt: ' make\n  b.txt ',
      agents: ['claude', 'codex'],
      worktrees: true,
      serverId: '',
      cwd: repo,
      testCmd: 'test -f b.txt',
      ...over,
    });

  it('sends one spawn per member with its branch and tag', async () => {
    const group = await start();
    expect(group).toMatchObject({ top: repo, base: 'main', baseSha: git(repo, 'rev-parse', 'HEAD') });
    expect(spawned.map((s) => [s.reqId, s.agent, s.cwd, s.branch, s.remote, s.task, s.name])).toEqual([
      [`${group.id}-A`, 'claude', repo, 'fan-0314-093005-a-claude', 'local', 'make b.txt', 'claude A'],
      [`${group.id}-B`, 'codex', repo, 'fan-0314-093005-b-codex', 'local', 'make b.txt', 'codex B'],
    ]);
    expect(spawned[1].fanout).toEqual({ id: group.id, letter: 'B' });
  }, 60_000);

  it('refuses folders it cannot fan out in', async () => {
    const plain = mkdtempSync(join(root, 'plain-'));
    await expect(start({ cwd: plain })).rejects.toThrow(`not a git repository: ${plain} — pick a repository`);
    const empty = join(root, 'empty');
    execFileSync('mkdir', [empty]);
    git(empty, 'init', '-q');
    await expect(start({ cwd: empty })).rejects.toThrow('the repository has no commit yet');
    await expect(start({ agents: Array(9).fill('claude') })).rejects.toThrow('at most 8 agents at once');
    await expect(start({ prompt: '  ' })).rejects.toThrow('the instruction is empty');
    // Without separate folders a plain folder is fine; comparing says why there is nothing.
    const shared = await start({ cwd: plain, worktrees: false });
    expect(shared.members.every((m) => m.wt === plain && m.branch === '')).toBe(true);
    const data = await compare_group(shared.id);
    expect(data.rows.map((r) => r.error)).toEqual(['not a git repository', 'not a git repository']);
  }, 60_000);

  it('compares, tests, picks one and cleans up the other', async () => {
    const group = await start();
    openMembers(group);
    const [a, b] = group.members;
    // A commits its work; B leaves a change and a new file uncommitted.
    writeFileSync(join(a.wt, 'b.txt'), 'from a\n');
    git(a.wt, 'add', '.');
    git(a.wt, 'commit', '-q', '-m', 'a');
    writeFileSync(join(b.wt, 'a.txt'), 'one\ntwo\n');
    writeFileSync(join(b.wt, 'c.txt'), 'c\n');
    const bIndex = git(b.wt, 'status', '--porcelain');

    const data = await compare_group(group.id, { tests: true });
    expect(data.rows.map((r) => [r.letter, r.state, r.stat?.list.map((e) => e.path)])).toEqual([
      ['A', 'done', ['b.txt']],
      ['B', 'done', ['a.txt', 'c.txt']],
    ]);
    expect(data.rows.map((r) => r.test?.verdict)).toEqual(['pass', 'fail']);
    expect(git(b.wt, 'status', '--porcelain')).toBe(bIndex);
    expect(await member_diff(group.id, 'B', 'a.txt')).toContain('+two');

    await run_group_tests(group.id, 'test -f c.txt');
    expect(useFanout.getState().data[group.id].rows.map((r) => r.test?.verdict)).toEqual(['fail', 'pass']);
    expect(useFanout.getState().groups[0].testCmd).toBe('test -f c.txt');

    // Picking B commits its loose work on its branch first, then merges.
    const said = await pick_member(group.id, 'B');
    expect(said).toBe(
      `merged B (codex, ${b.branch}) — its uncommitted work committed first into main (fast-forward)`,
    );
    expect(git(repo, 'log', '-1', '--format=%s')).toBe('codex (B): make b.txt');
    expect(git(repo, 'show', 'HEAD:c.txt')).toBe('c');
    expect(useFanout.getState().groups[0].picked).toBe('B');

    const summary = await clean_up_group(group.id, 'others');
    expect(summary).toBe('closed 1 tab(s), removed 1 folder(s)');
    expect(closed).toEqual(['tA']);
    expect(existsSync(a.wt)).toBe(false);
    expect(git(repo, 'branch', '--list', a.branch)).toBe('');
    expect(git(repo, 'branch', '--list', b.branch)).not.toBe('');
    expect(useFanout.getState().groups[0].members.map((m) => m.letter)).toEqual(['B']);
  }, 120_000);

  it('leaves the base as it was when a pick does not merge', async () => {
    const group = await start();
    openMembers(group);
    const [a] = group.members;
    writeFileSync(join(a.wt, 'a.txt'), 'theirs\n');
    writeFileSync(join(repo, 'a.txt'), 'ours\n');
    git(repo, 'commit', '-q', '-am', 'ours');
    const before = git(repo, 'rev-parse', 'HEAD');
    await expect(pick_member(group.id, 'A')).rejects.toThrow(`${a.branch} does not merge cleanly into main`);
    expect(git(repo, 'rev-parse', 'HEAD')).toBe(before);
    expect(git(repo, 'status', '--porcelain')).toBe('');
    expect(useFanout.getState().groups[0].picked).toBeUndefined();

    git(repo, 'checkout', '-q', '-b', 'elsewhere');
    await expect(pick_member(group.id, 'A')).rejects.toThrow(
      `${repo} is on "elsewhere" now, not "main" — switch it back, then pick again`,
    );
  }, 120_000);

  it('discards everything: tabs, folders, branches and the group', async () => {
    const group = await start();
    openMembers(group);
    const summary = await clean_up_group(group.id, 'all');
    expect(summary).toBe('closed 2 tab(s), removed 2 folder(s)');
    expect(git(repo, 'worktree', 'list').split('\n')).toHaveLength(1);
    expect(git(repo, 'branch', '--list', 'fan-*')).toBe('');
    expect(useFanout.getState().groups).toEqual([]);
  }, 120_000);
});
