// @vitest-environment node
/// <reference types="node" />
// The fresh-start watch against a real shell on a pseudo-terminal: a fake
// `claude` refuses to continue in a folder without a conversation, and the
// plain line the watch types afterwards starts it once.

import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { SHELL_TEST_TIMEOUT_MS, hasCommand, runShell } from '../../testing/pty_shell';
import { FreshWatch } from './fresh_watch';

let dir = '';
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'corvella-fresh-'));
  writeFileSync(
    join(dir, 'claude'),
    '#!/bin/sh\n' +
      'case " $* " in\n' +
      '  *" --continue "*) echo "No conversation found to continue"; exit 1 ;;\n' +
      '  *) echo "fresh claude session $$" ;;\n' +
      'esac\n',
  );
  chmodSync(join(dir, 'claude'), 0o755);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe.skipIf(!hasCommand('python3') || !hasCommand('bash'))(
  'fresh-start watch',
  { timeout: SHELL_TEST_TIMEOUT_MS },
  () => {
    test('the refused continue line is typed again once, without the flag', () => {
      const env = { PATH: `${dir}:/usr/bin:/bin`, HOME: dir, TERM: 'xterm-256color', PS1: 'PROMPT> ' };
      const shell = ['bash', '--norc', '--noprofile', '-i'];
      const first = runShell({ shell, env, cwd: dir, steps: ['claude --continue\r'] });
      expect(first.ok).toBe(true);

      const typed: string[] = [];
      const later: Array<() => void> = [];
      const watch = new FreshWatch({
        now: () => 0,
        later: (fn) => later.push(fn),
        announce: () => {},
        type: (cmd) => typed.push(cmd),
      });
      watch.arm('claude --continue');
      // The shell's output arrives in pieces, as a pane receives it.
      for (let i = 0; i < first.output.length; i += 7) watch.onOutput(first.output.slice(i, i + 7));
      for (const fn of later) fn();
      expect(typed).toEqual(['claude']);

      const second = runShell({ shell, env, cwd: dir, steps: typed.map((line) => `${line}\r`) });
      expect(second.ok).toBe(true);
      expect(second.output.match(/fresh claude session \d+/g)).toHaveLength(1);
      expect(second.output).not.toContain('No conversation found');
    });
  },
);
