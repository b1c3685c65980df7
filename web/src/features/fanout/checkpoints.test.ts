// @vitest-environment node
/// <reference types="node" />
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import { GitHost, hasGitHost, privateGitEnv } from '../../testing/git_host';
import {
  checkpoint_key,
  checkpointRef,
  choose_checkpoint,
  git_failure_text,
  parseCheckpoints,
  pane_folder,
  rewind_to_checkpoint,
  tab_checkpoints,
  take_checkpoint,
  type Checkpoint,
} from './checkpoints';

describe('checkpoint names', () => {
  it('keys by pane id and a hash of the top folder', () => {
    expect(checkpoint_key('a/b c', 'C:\\Work\\repo\\')).toBe(
      `a_b_c-${checkpoint_key('x', 'C:/Work/repo').slice(2)}`,
    );
    expect(checkpoint_key('', '/r')).toMatch(/^pane-[0-9a-f]{8}$/);
    // FNV-1a of the empty text is its offset basis.
    expect(checkpoint_key('p', '')).toBe('p-811c9dc5');
  });

  it('writes times with 13 digits', () => {
    expect(checkpointRef('k', 42)).toBe('refs/corvella/checkpoints/k/0000000000042');
  });

  it('reads listings, skipping foreign lines', () => {
    const list = parseCheckpoints(
      [
        'refs/corvella/checkpoints/k/0000000000005\tc1\tt1\tcorvella checkpoint files=3 why=manual\t hello ',
        'refs/corvella/checkpoints/k/0000000000009\tc2\tt2\tsubject only\t',
        'refs/corvella/checkpoints/k/notanumber\tc3\tt3\ts\t',
        'refs/heads/main\tc4\tt4\ts\t',
        '',
      ].join('\n'),
    );
    expect(list.map((c) => [c.sha, c.at, c.files, c.why, c.title])).toEqual([
      ['c2', 9, 0, 'turn', ''],
      ['c1', 5, 3, 'manual', 'hello'],
    ]);
  });

  it('explains git failures by their last lines', () => {
    expect(git_failure_text({ code: null, out: '', err: '', timedOut: true }, ['merge'])).toBe(
      'git merge took too long',
    );
    expect(git_failure_text({ code: 1, out: '', err: 'a\nb\nc\nd\ne\n', timedOut: false }, ['x'])).toBe(
      'b c d e',
    );
    expect(git_failure_text({ code: 1, out: '', err: '', timedOut: false }, ['add'])).toBe('git add failed');
  });

  it('chooses by position, ref or id prefix', () => {
    const list = [
      { ref: 'r1', sha: 'abcdef123', at: 2 },
      { ref: 'r2', sha: 'fedcba987', at: 1 },
    ] as Checkpoint[];
    expect(choose_checkpoint(2, list)).toBe(list[1]);
    expect(choose_checkpoint(' fedcba9 ', list)).toBe(list[1]);
    expect(choose_checkpoint('r1', list)).toBe(list[0]);
    expect(choose_checkpoint('fedcba', list)).toMatch(/^no checkpoint 'fedcba'/);
    expect(choose_checkpoint('3', list)).toMatch(/^no checkpoint/);
    expect(choose_checkpoint('1', [])).toBe('this tab has no checkpoints');
  });

  it('knows a pane folder only here or on a saved server', () => {
    const base = { id: 'p', title: '', status: 'connected' } as const;
    expect(pane_folder({ ...base, kind: 'local', launchCwd: '/a' } as Pane)).toEqual({
      server: null,
      folder: '/a',
    });
    expect(pane_folder({ ...base, kind: 'ssh', serverId: 's', cwd: '/b' } as Pane)).toEqual({
      server: 's',
      folder: '/b',
    });
    expect(pane_folder({ ...base, kind: 'ssh', cwd: '/b', adhoc: {} as never } as Pane)).toBeNull();
    expect(pane_folder({ ...base, kind: 'local' } as Pane)).toBeNull();
  });
});

describe.skipIf(!hasGitHost())('checkpoints against the real git handlers', () => {
  let host: GitHost;
  let env: Record<string, string>;
  let dir: string;
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();
  const pane: Pane = { id: 'pane/1', kind: 'local', title: 't', status: 'connected', cwd: '' };
  const tab = (): Tab => ({
    id: 't1',
    title: 'my tab',
    activePaneId: pane.id,
    layout: { type: 'pane', pane },
  });

  beforeAll(() => {
    env = privateGitEnv();
    dir = mkdtempSync(join(tmpdir(), 'corvella-ckpt-'));
    pane.cwd = dir;
    git('init', '-q', '-b', 'main');
    writeFileSync(join(dir, 'a.txt'), 'one\n');
    writeFileSync(join(dir, '.gitignore'), 'build/\n');
    git('add', '.');
    git('commit', '-q', '-m', 'first');
    host = new GitHost(env);
  });
  afterAll(() => {
    host.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(env.HOME, { recursive: true, force: true });
  });

  it('saves, keeps 30, rewinds and comes back', async () => {
    let clock = 1_000;
    const opts = { port: host, now: () => clock };
    const indexBefore = readFileSync(join(dir, '.git', 'index'));
    writeFileSync(join(dir, 'a.txt'), 'two\n');
    const first = await take_checkpoint(opts, pane, 'my  tab\n title', 'manual', true);
    expect(first?.ref).toBe(`refs/corvella/checkpoints/${checkpoint_key('pane/1', dir)}/0000000001000`);
    expect(first?.files).toBe(1);
    expect(first?.title).toBe('my tab title');
    expect(git('log', '-1', '--format=%an <%ae>%n%s', first!.sha)).toBe(
      'Corvella <corvella@localhost>\ncorvella checkpoint files=1 why=manual',
    );
    // Unchanged files: an automatic save takes nothing.
    clock += 60_000;
    expect(await take_checkpoint(opts, pane, 'x', 'turn', false)).toBeNull();

    // Same millisecond: one later than the newest.
    const second = await take_checkpoint(opts, pane, 'x', 'manual', true);
    expect(second?.at).toBe(clock);
    const third = await take_checkpoint(opts, pane, 'x', 'manual', true);
    expect(third?.at).toBe(clock + 1);

    for (let i = 0; i < 28; i++) {
      clock += 10;
      await take_checkpoint(opts, pane, 'x', 'manual', true);
    }
    // The 31st save dropped exactly the oldest.
    const { top, list } = await tab_checkpoints(host, [tab()], 't1');
    expect(top).toBe(dir);
    expect(list).toHaveLength(30);
    expect(list.some((c) => c.ref === first!.ref)).toBe(false);
    expect(list.some((c) => c.ref === second!.ref)).toBe(true);
    expect(readFileSync(join(dir, '.git', 'index'))).toEqual(indexBefore);

    // Rewind to the first state: a new file goes, an ignored one stays.
    writeFileSync(join(dir, 'new.txt'), 'new\n');
    execFileSync('mkdir', ['-p', join(dir, 'build')]);
    writeFileSync(join(dir, 'build', 'out'), 'o\n');
    clock += 10;
    const { text } = await rewind_to_checkpoint(opts, [tab()], 't1', second!, () => 'then');
    expect(text).toBe('"my tab" is back to then (what was there is checkpoint 1 now)');
    expect(existsSync(join(dir, 'new.txt'))).toBe(false);
    expect(existsSync(join(dir, 'build', 'out'))).toBe(true);
    expect(git('rev-parse', '--abbrev-ref', 'HEAD')).toBe('main');

    // And back: checkpoint 1 holds what was there before the rewind.
    const after = await tab_checkpoints(host, [tab()], 't1');
    expect(after.list[0].why).toBe('rewind');
    clock += 10;
    await rewind_to_checkpoint(opts, [tab()], 't1', after.list[0], () => 'then');
    expect(readFileSync(join(dir, 'new.txt'), 'utf8')).toBe('new\n');
  }, 240_000);

  it('brings back after the undo the ignored files the rewind replaced', async () => {
    const repo = mkdtempSync(join(tmpdir(), 'corvella-ckpt-ignored-'));
    const here: Pane = { ...pane, id: 'ignored', cwd: repo };
    const tabs: Tab[] = [
      { id: 't2', title: 'ig', activePaneId: here.id, layout: { type: 'pane', pane: here } },
    ];
    const at = (...p: string[]) => join(repo, ...p);
    execFileSync('git', ['-C', repo, 'init', '-q', '-b', 'main'], { env });
    // At the checkpoint notes.txt is untracked and d is a file.
    writeFileSync(at('notes.txt'), 'then\n');
    writeFileSync(at('d'), 'a file then\n');
    let clock = 5_000;
    const opts = { port: host, now: () => clock };
    const then = await take_checkpoint(opts, here, 'ig', 'manual', true);
    // Later notes.txt is ignored and edited, and d is a folder holding an ignored file.
    writeFileSync(at('.gitignore'), 'notes.txt\n*.log\n');
    writeFileSync(at('notes.txt'), 'edited since\n');
    rmSync(at('d'));
    execFileSync('mkdir', [at('d')]);
    writeFileSync(at('d', 'x.log'), 'ignored log\n');

    clock += 10;
    await rewind_to_checkpoint(opts, tabs, 't2', then!, () => 'then');
    expect(readFileSync(at('notes.txt'), 'utf8')).toBe('then\n');
    expect(readFileSync(at('d'), 'utf8')).toBe('a file then\n');

    const after = await tab_checkpoints(host, tabs, 't2');
    expect(after.list[0].why).toBe('rewind');
    clock += 10;
    await rewind_to_checkpoint(opts, tabs, 't2', after.list[0], () => 'then');
    expect(readFileSync(at('notes.txt'), 'utf8')).toBe('edited since\n');
    expect(readFileSync(at('d', 'x.log'), 'utf8')).toBe('ignored log\n');
    rmSync(repo, { recursive: true, force: true });
  }, 120_000);

  it('reports a folder outside git on a forced save only', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'corvella-nogit-'));
    const lone: Pane = { ...pane, id: 'lone', cwd: outside };
    await expect(take_checkpoint({ port: host }, lone, 't', 'manual', true)).rejects.toThrow(
      'not a git repository',
    );
    expect(await take_checkpoint({ port: host }, lone, 't', 'turn', false)).toBeNull();
    rmSync(outside, { recursive: true, force: true });
  }, 60_000);
});
