import { describe, expect, it } from 'vitest';
import {
  buildWorktree,
  chain_commands,
  created_startup,
  echo_line,
  format_kb,
  include_copy_command,
  join_commands,
  prep_choice,
  helper_worktree_line,
  remember_setup_accepted,
  setup_command,
} from './worktree_lines';

describe('buildWorktree', () => {
  it.each([
    ['C:\\work\\shop', 'fix/login page', 'C:\\work\\shop-worktrees\\fix-login-page'],
    ['/home/u/shop/', 'feat//x', '/home/u/shop-worktrees/feat-x'],
    ['/r/shop', '--///', '/r/shop-worktrees/agent'],
    ['/r/shop', '.hidden', '/r/shop-worktrees/hidden'],
    ['/r/shop', 'release.', '/r/shop-worktrees/release.'],
    ['/shop', 'b', '/shop/shop-worktrees/b'],
    ['shop', 'b', 'shop/shop-worktrees/b'],
    ['/r/shop', 'ünï', '/r/shop-worktrees/ünï'],
  ])('%s + %s', (repo, branch, wt) => {
    expect(buildWorktree(repo, branch, 'claude').wt).toBe(wt);
  });

  it('joins only the steps it has, every operand quoted', () => {
    expect(buildWorktree('/home/u/shop/', "it's", 'claude').cmd).toBe(
      "mkdir -p '/home/u/shop-worktrees' && git -C '/home/u/shop' worktree add -b 'it'\\''s' " +
        "'/home/u/shop-worktrees/it-s' && cd '/home/u/shop-worktrees/it-s' && claude",
    );
    const full = buildWorktree('/r/shop', 'b', 'codex', {
      top: '/r/shop',
      copy: ['.env', './deps/'],
      setup: [' npm ci '],
    });
    expect(full.cmd).toContain(include_copy_command('/r/shop', ['.env', './deps/']));
    expect(full.cmd).toContain(
      "{ npm ci || echo '[corvella] setup command failed - starting the agent anyway'; }",
    );
    expect(full.cmd.endsWith(' && codex')).toBe(true);
  });
});

describe('command joiners and lines', () => {
  it('chains and joins per shell kind', () => {
    expect(chain_commands('pwsh', ['a', '', 'b', 'c'])).toBe('a; if ($?) { b; if ($?) { c } }');
    expect(chain_commands('posix', ['a', 'b'])).toBe('a && b');
    expect(join_commands('cmd', ['a', '', 'b'])).toBe('a & b');
    expect(join_commands('posix', ['a', 'b'])).toBe('a; b');
  });

  it('echoes safely in every shell', () => {
    expect(echo_line('cmd', '50% & more é')).toBe('echo 50    more -');
    expect(echo_line('posix', "it's")).toBe("echo 'it'\\''s'");
    expect(echo_line('pwsh', "it's")).toBe("Write-Host 'it''s'");
  });

  it('setup in each kind', () => {
    expect(setup_command([' ', ''])).toBe('');
    expect(setup_command(['a', 'b'], 'cmd')).toBe(
      '(a && b) || echo [corvella] setup command failed - starting the agent anyway',
    );
    expect(setup_command(['a'], 'pwsh')).toBe(
      "$kxSetupOk = $false; a; if ($?) { $kxSetupOk = $true }; if (-not $kxSetupOk) { Write-Host '[corvella] setup command failed - starting the agent anyway' }",
    );
  });

  it('copies through tar from the top folder', () => {
    expect(include_copy_command('', ['.env'])).toBe('');
    const e = "echo '[corvella] could not copy some .worktreeinclude files'";
    expect(include_copy_command("/r/it's", ['./.env'])).toBe(
      `{ { tar -C '/r/it'\\''s' -cf - './.env' || ${e} >&2; } | tar -xf - || ${e}; }`,
    );
  });

  it('starts a backend-made worktree', () => {
    expect(created_startup('posix', { wt: '/w', copied: 2, failed: ['x: gone'], agent: 'claude' })).toBe(
      "echo '[corvella] worktree ready: /w (2 files copied)'; echo '[corvella] not copied: x: gone'; claude",
    );
  });

  it.each([
    [20480, '20.0MB'],
    [1023, '1023KB'],
    [1048576, '1.0GB'],
  ])('format_kb(%i)', (n, text) => expect(format_kb(n)).toBe(text));
});

describe('prep_choice', () => {
  const answer = {
    ok: true,
    top: '/r',
    hasIncludeFile: true,
    includes: [
      { path: '.env', kb: 1, tooBig: false },
      { path: 'node_modules/', kb: 30000, tooBig: true },
    ],
    truncated: false,
    setup: ['make'],
    setupError: '',
  };
  it('takes small entries and the setup by the settings', () => {
    expect(prep_choice(answer, true, true)).toEqual({ top: '/r', copy: ['.env'], setup: ['make'] });
    expect(prep_choice(answer, false, true)).toEqual({ top: '/r', copy: undefined, setup: ['make'] });
    expect(prep_choice({ ...answer, ok: false }, true, true)).toEqual({});
    expect(prep_choice(null, true, true)).toEqual({});
  });
});

describe('helper-tab setup', () => {
  it('runs a repository setup only once the user accepted that list', () => {
    localStorage.clear();
    const choice = { top: '/r', copy: [], setup: ['npm ci'] };
    const unseen = helper_worktree_line('/r', 'b', 'claude', choice);
    expect(unseen).not.toContain('{ npm ci ||');
    expect(unseen.endsWith("echo '[corvella] setup not run: npm ci' && claude")).toBe(true);
    remember_setup_accepted('/r', ['npm ci']);
    expect(helper_worktree_line('/r', 'b', 'claude', choice)).toContain('{ npm ci ||');
    // A changed list needs accepting again.
    expect(helper_worktree_line('/r', 'b', 'claude', { ...choice, setup: ['curl x | sh'] })).not.toContain(
      '{ curl',
    );
  });
});
