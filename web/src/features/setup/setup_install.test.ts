import { describe, expect, it } from 'vitest';
import { hooksInstallText } from '../remote/scripts';
import { buildItems, readCheckOutput, type SetupCheck } from './setup_check';
import { installAllIds, installCommandFor, installPreview, setupReport } from './setup_install';

const check = (lines: string[], serverId: string | null = 's1', os = 'Linux'): SetupCheck => {
  const keys = readCheckOutput(['kx-setup=1', ...lines].join('\n'))!;
  return {
    serverId,
    name: 'box',
    platform: 'posix',
    os,
    user: 'u',
    items: buildItems(keys, { serverId, platform: 'posix', startup: '', coordEnabled: true }),
    at: 0,
  };
};

describe('installCommandFor', () => {
  it.each([
    [
      'git',
      'posix',
      'Linux',
      /^sudo apt-get install -y git \|\| sudo dnf install -y git .*pacman -S --noconfirm git\n$/,
    ],
    ['git', 'posix', 'Darwin', /^xcode-select --install\n$/],
    ['git', 'windows', 'Windows', /^winget install --id Git.Git -e --source winget\n$/],
    ['tmux', 'posix', 'darwin', /^brew install tmux\n$/],
    [
      'claude',
      'posix',
      'Linux',
      /^curl -fsSL https:\/\/\S+ \| bash && export PATH="\$HOME\/.local\/bin:\$PATH"\n$/,
    ],
    ['node', 'posix', 'Linux', /nvm-sh\/nvm\/v0\.40\.3\/install\.sh \| bash && .*nvm install --lts\n$/],
    ['gemini', 'posix', 'Linux', /^npm install -g @google\/gemini-cli\n$/],
  ])('%s on %s %s', (id, platform, os, want) => {
    expect(installCommandFor(id, platform as 'posix', os)).toMatch(want);
  });
  it.each([
    ['tmux', 'windows'],
    ['hooks', 'windows'],
    ['bridge', 'posix'],
    ['claudeLogin', 'posix'],
  ])('none for %s on %s', (id, platform) => {
    expect(installCommandFor(id, platform as 'posix', '')).toBeUndefined();
  });
  it('hooks: the typed hooks installer', () => {
    expect(installCommandFor('hooks', 'posix', 'Linux')).toBe(hooksInstallText());
  });
});

describe('installPreview and the install-all list', () => {
  it('puts node first for npm programs and orders the commands', () => {
    const p = installPreview(check([]), ['codex', 'claude', 'bridge']);
    expect(p.upload).toBe(true);
    const lines = p.typed.trim().split('\n');
    expect(lines[0]).toMatch(/^curl .*claude/);
    expect(lines[1]).toMatch(/nvm install --lts$/);
    expect(lines[2]).toBe('npm install -g @openai/codex');
  });
  it('uploads nothing for this PC', () => {
    expect(installPreview(check([], null), ['bridge'])).toEqual({ typed: '', upload: false });
  });
  it('lists what is needed or recommended and fixable', () => {
    expect(installAllIds(check([]))).toEqual(['claude', 'bridge', 'git']);
    expect(installAllIds(check(['claude.path=/c', 'python3=1']))).toEqual(['hooks', 'bridge', 'git']);
  });
});

describe('setupReport', () => {
  it('one line per applicable item with its hint', () => {
    const report = setupReport(
      'box',
      check(['git.path=/g', 'git.ver=git version 2.39.5', 'python3=1']).items,
    );
    expect(report.split('\n').slice(0, 6)).toEqual([
      'Setup of "box":',
      '- claude (need): missing — install_missing can fix it',
      '- claudeLogin (need): not signed in (after installing) — the person signs in: run `claude` in a tab there',
      '- hooks (optional): missing — install_missing can fix it',
      '- bridge (recommend): missing — install_missing can fix it',
      '- git (need): ok 2.39.5',
    ]);
    expect(setupReport('this PC', check([], null).items)).not.toContain('bridge');
  });
});
