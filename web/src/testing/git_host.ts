/// <reference types="node" />
// The test-only git host (a program of the C++ build) behind a GitPort: the
// real fanout_git and fanout_snapshot handlers, one JSON line per call,
// with git given a private home so no test reads the user's configuration.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { FanoutPort } from '../features/fanout/fanout_store';

export const GIT_HOST =
  process.env.CORVELLA_GIT_HOST ?? resolve(__dirname, '../../../build/bin/git_test_host');
export const hasGitHost = () => existsSync(GIT_HOST);

export function privateGitEnv(): Record<string, string> {
  const home = mkdtempSync(join(tmpdir(), 'corvella-githome-'));
  // The test's own commits name a test author in the private configuration,
  // which a command's own "-c user.name=..." still overrides.
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Test\n\temail = test@example.invalid\n');
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    GIT_CONFIG_NOSYSTEM: '1',
  };
}

export class GitHost implements FanoutPort {
  private child: ChildProcessWithoutNullStreams;
  private waiting: ((line: string) => void)[] = [];
  calls: { cmd: string; args: unknown }[] = [];

  constructor(env: Record<string, string>) {
    this.child = spawn(GIT_HOST, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.waiting.shift()?.(line));
  }

  private call(cmd: string, args: unknown): Promise<any> {
    this.calls.push({ cmd, args });
    return new Promise((resolveCall, reject) => {
      this.waiting.push((line) => {
        const answer = JSON.parse(line);
        if (answer.ok) resolveCall(answer.value);
        else reject(new Error(answer.error));
      });
      this.child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  fanoutGit(serverId: string | null, cwd: string, args: string[], timeoutSecs?: number | null) {
    return this.call('fanout_git', { serverId, cwd, args, env: null, timeoutSecs: timeoutSecs ?? null });
  }

  fanoutSnapshot(serverId: string | null, cwd: string, restore?: string | null, guard?: string | null) {
    return this.call('fanout_snapshot', { serverId, cwd, restore: restore ?? null, guard: guard ?? null });
  }

  fanoutRun(serverId: string | null, cwd: string, line: string, timeoutSecs?: number | null) {
    return this.call('fanout_run', { serverId, cwd, line, timeoutSecs: timeoutSecs ?? null });
  }

  worktreePrep(path: string, serverId?: string | null) {
    return this.call('worktree_prep', { path, serverId: serverId ?? null });
  }

  close() {
    this.child.stdin.end();
  }
}
