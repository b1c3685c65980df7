// @vitest-environment node
/// <reference types="node" />
// The folder and prompt reports of local shells, from real shells on a real
// pseudo-terminal with the start environment local panes get.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { SHELL_TEST_TIMEOUT_MS, hasCommand, runShell } from '../../testing/pty_shell';
import { parseOsc7 } from './osc';
import { shellIntegrationEnv } from './shell_integration';

let dir = '';
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'corvella-integ-'));
  mkdirSync(join(dir, '50% off'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const reports = (output: string, ps: number) =>
  [...output.matchAll(new RegExp(`\\u001b\\](${ps});([^\\u0007]*)\\u0007`, 'g'))].map((m) => m[2]);

describe.skipIf(!hasCommand('python3'))('shell integration', { timeout: SHELL_TEST_TIMEOUT_MS }, () => {
  test.each([
    ['bash', ['bash', '--norc', '--noprofile', '-i'], 'PROMPT> '],
    ['dash', ['dash', '-i'], '$ '],
  ])('%s reports its folder after cd and marks its prompts', (shell, argv, prompt) => {
    if (!hasCommand(shell)) return;
    const env: Record<string, string> = { PATH: '/usr/bin:/bin', HOME: dir, TERM: 'xterm-256color' };
    if (shell === 'bash') env.PS1 = 'PROMPT> ';
    for (const { key, value } of shellIntegrationEnv(shell)) env[key] = value;
    const run = runShell({ shell: argv, env, cwd: dir, prompt, steps: [`cd '${join(dir, '50% off')}'\r`] });
    expect(run.ok).toBe(true);
    const folders = reports(run.output, 7).map((data) => parseOsc7(data));
    expect(folders).toContain(join(dir, '50% off'));
    expect(reports(run.output, 133)).toContain('A');
  });
});
