// @vitest-environment node
// @vitest-environment node
// The shipped scripts pass their own language's checks (shellcheck is a
// Debian package that bootstrap installs).

import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const check = (argv: string[]) => () => {
  expect(() => execFileSync(argv[0], argv.slice(1), { stdio: 'pipe' })).not.toThrow();
};

describe('shipped scripts', () => {
  it('bridge.sh: bash -n', check(['bash', '-n', join(here, 'bridge.sh')]));
  it('bridge.sh: shellcheck', check(['shellcheck', '-s', 'bash', join(here, 'bridge.sh')]));
  it('agent-hook.sh: sh -n', check(['sh', '-n', join(here, 'agent-hook.sh')]));
  it('agent-hook.sh: shellcheck', check(['shellcheck', '-s', 'sh', join(here, 'agent-hook.sh')]));
  it('setup check.sh: shellcheck', check(['shellcheck', '-s', 'sh', join(here, '..', 'setup', 'check.sh')]));
  it('opencode-plugin.js: node --check', check(['node', '--check', join(here, 'opencode-plugin.js')]));
  it(
    'hooks_installer.py: compiles',
    check([
      'python3',
      '-c',
      'import sys; compile(open(sys.argv[1]).read(), sys.argv[1], "exec")',
      join(here, 'hooks_installer.py'),
    ]),
  );
});
