/// <reference types="node" />
// Runs a real interactive shell on a pseudo-terminal (through pty_shell.py)
// and types steps into it, for tests of what the page types into panes.

import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const HELPER = join(__dirname, 'pty_shell.py');

/** The longest one run may take; tests that run shells give themselves more. */
export const SHELL_RUN_LIMIT_MS = 180_000;
/** A per-test time-out for tests that run a real shell a few times. */
export const SHELL_TEST_TIMEOUT_MS = 4 * SHELL_RUN_LIMIT_MS;

export const hasCommand = (cmd: string) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;

/** A step is typed and the prompt awaited; one with a pause waits that long instead. */
export type ShellStep = string | { data: string; pause: number };

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

export function runShell(opts: {
  shell: string[];
  env: Record<string, string>;
  cwd: string;
  steps: ShellStep[];
  setup?: string[];
  prompt?: string;
}): { ok: boolean; output: string } {
  const prompt = opts.prompt ?? 'PROMPT> ';
  const result = spawnSync('python3', [HELPER], {
    input: JSON.stringify({
      shell: opts.shell,
      env: opts.env,
      prompt,
      setup: (opts.setup ?? []).map(b64),
      steps: opts.steps.map((s) => (typeof s === 'string' ? b64(s) : { ...s, data: b64(s.data) })),
    }),
    cwd: opts.cwd,
    // Far beyond what the helper's own waits need on a loaded machine: this
    // only ends a helper that hangs.
    timeout: SHELL_RUN_LIMIT_MS,
  });
  const answer = JSON.parse(result.stdout.toString() || '{}');
  return { ok: answer.ok === true, output: Buffer.from(answer.output ?? '', 'base64').toString('utf8') };
}
