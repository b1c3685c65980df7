// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BRIDGE_SCRIPT, HOOK_SCRIPT } from '../remote/scripts';
import {
  BRIDGE_BIN_BASH_SUM,
  BRIDGE_SUM,
  CHECK_SCRIPT,
  buildItems,
  posixCksum,
  readCheckOutput,
  versionOf,
  type CheckContext,
} from './setup_check';

const server: CheckContext = { serverId: 's1', platform: 'posix', startup: '', coordEnabled: true };
const pc: CheckContext = { serverId: null, platform: 'posix', startup: '', coordEnabled: true };
const keysOf = (lines: string[]) => readCheckOutput(['kx-setup=1', ...lines, 'kx-end=1'].join('\n'))!;
const item = (lines: string[], id: string, ctx = server) =>
  buildItems(keysOf(lines), ctx).find((i) => i.id === id);

describe('readCheckOutput', () => {
  it('reads key=value lines, the last one winning', () => {
    const keys = readCheckOutput(
      'junk\r\nkx-setup=1\r\n=x\nbad key=1\nos = Linux \nos=Darwin\nnode.ver=v20=1\n',
    )!;
    expect([...keys]).toEqual([
      ['kx-setup', '1'],
      ['os', 'Darwin'],
      ['node.ver', 'v20=1'],
    ]);
  });
  it.each(['', 'os=Linux', 'kx-setup=0'])('refuses %j', (text) => expect(readCheckOutput(text)).toBeNull());
});

describe('versionOf', () => {
  it.each([
    ['git version 2.43.0', '2.43.0'],
    ['v20.11.1', '20.11.1'],
    ['tmux 3.3a', '3.3a'],
    ['1.0.3-beta.2 (Claude Code)', '1.0.3-beta.2'],
    ['no digits', undefined],
    ['42', undefined],
  ])('%j', (text, v) => expect(versionOf(text)).toBe(v));
});

describe('items', () => {
  it('a bare check: every program missing, the bridge to upload', () => {
    const items = buildItems(keysOf([]), server);
    expect(items.map((i) => [i.id, i.state, i.level, i.fix, i.note])).toEqual([
      ['claude', 'missing', 'need', 'type', undefined],
      ['claudeLogin', 'missing', 'need', 'manual', 'afterInstall'],
      ['hooks', 'missing', 'optional', 'type', 'python3'],
      ['bridge', 'missing', 'recommend', 'upload', undefined],
      ['git', 'missing', 'need', 'type', undefined],
      ['tmux', 'missing', 'optional', 'type', undefined],
      ['node', 'missing', 'optional', 'type', undefined],
      ['codex', 'missing', 'optional', 'type', 'npm'],
      ['gemini', 'missing', 'optional', 'type', 'npm'],
      ['opencode', 'missing', 'optional', 'type', 'npm'],
    ]);
  });

  it.each([
    [
      'current and registered',
      ['hooks.script=7', 'hooks.registered=1', 'python3=1'],
      { state: 'ok', version: 'v7' },
    ],
    [
      'codex not hooked',
      ['hooks.script=7', 'hooks.registered=1', 'python3=1', 'codex.path=/x/codex', 'hooks.codex=0'],
      { state: 'outdated', level: 'recommend', note: 'agents', agents: ['codex'], fix: 'type' },
    ],
    [
      'codex not hooked, no python3',
      ['hooks.script=7', 'hooks.registered=1', 'codex.path=/x/codex'],
      { state: 'outdated', note: 'python3', agents: ['codex'] },
    ],
    [
      'an old script',
      ['hooks.script=5', 'hooks.registered=1', 'python3=1'],
      { state: 'outdated', version: 'v5' },
    ],
    ['current, not registered', ['hooks.script=7', 'python3=1'], { state: 'missing', note: 'unregistered' }],
    [
      'opencode plugin old',
      ['hooks.script=7', 'hooks.registered=1', 'python3=1', 'opencode.path=/o', 'hooks.opencode=6'],
      { state: 'outdated', agents: ['opencode'] },
    ],
  ])('hooks: %s', (_name, lines, want) => {
    expect(item(lines, 'hooks')).toMatchObject(want);
  });

  it.each([
    [
      'v18.19.0 with npm',
      ['node.path=/n', 'node.ver=v18.19.0', 'npm=1'],
      { state: 'outdated', version: '18.19.0', fix: 'type' },
    ],
    ['current without npm', ['node.path=/n', 'node.ver=v22.1.0'], { state: 'missing', version: '22.1.0' }],
    ['current with npm', ['node.path=/n', 'node.ver=v22.1.0', 'npm=1'], { state: 'ok', version: '22.1.0' }],
  ])('node: %s', (_name, lines, want) => {
    expect(item(lines, 'node')).toMatchObject(want);
  });

  it('bridge: the shipped checksum, white space aside', () => {
    expect(item([`bridge.sum=  ${BRIDGE_SUM} `], 'bridge')).toMatchObject({ state: 'ok' });
    // As installed where the server has /bin/bash: the interpreter line alone differs.
    expect(BRIDGE_BIN_BASH_SUM).not.toBe(BRIDGE_SUM);
    expect(item([`bridge.sum=${BRIDGE_BIN_BASH_SUM}`], 'bridge')).toMatchObject({ state: 'ok' });
    expect(item(['bridge.sum=1 2'], 'bridge')).toMatchObject({ state: 'outdated', fix: 'upload' });
    expect(item([], 'bridge', { ...server, coordEnabled: false })).toMatchObject({ level: 'optional' });
    expect(item([], 'bridge', pc)).toMatchObject({ state: 'na', level: 'optional' });
  });

  it('Synology, tmux in the start-up command, Windows PC', () => {
    expect(item(['synology=1'], 'git')).toEqual({
      id: 'git',
      state: 'missing',
      level: 'optional',
      note: 'synologyGit',
    });
    expect(item(['synology=1'], 'tmux')).toEqual({
      id: 'tmux',
      state: 'missing',
      level: 'optional',
      note: 'synologyTmux',
    });
    expect(item([], 'tmux', { ...server, startup: 'tmux new -A -s main' })).toMatchObject({
      level: 'recommend',
    });
    expect(item([], 'tmux', { ...server, startup: 'mytmuxer' })).toMatchObject({ level: 'optional' });
    const win = { ...pc, platform: 'windows' as const };
    expect(item([], 'tmux', win)).toMatchObject({ state: 'na' });
    expect(item([], 'hooks', win)).toMatchObject({ state: 'na' });
  });
});

describe('cksum', () => {
  it('matches the POSIX tool', () => {
    for (const text of ['', 'a', 'hello\r\nworld\n', 'x'.repeat(70000), BRIDGE_SCRIPT]) {
      const tool = execFileSync('cksum', { input: Buffer.from(text.replace(/\r/g, ''), 'utf8') })
        .toString()
        .trim();
      expect(posixCksum(text)).toBe(tool);
    }
  });
});

describe('the POSIX check script', () => {
  it('finds fake agent programs and the installed hook and bridge', () => {
    const home = mkdtempSync(join(tmpdir(), 'corvella-check-'));
    try {
      const bin = join(home, '.local', 'bin');
      mkdirSync(bin, { recursive: true });
      const fake = (name: string, version: string) => {
        writeFileSync(join(bin, name), `#!/bin/sh\necho '${version}'\necho second line\n`);
        chmodSync(join(bin, name), 0o755);
      };
      fake('claude', '2.0.1 (Claude Code)');
      fake('codex', 'codex-cli 0.50.0');
      fake('node', 'v18.19.0');
      mkdirSync(join(home, '.corvella'));
      writeFileSync(join(home, '.corvella', 'agent-hook.sh'), HOOK_SCRIPT);
      writeFileSync(join(home, '.corvella', 'corvella'), BRIDGE_SCRIPT);
      mkdirSync(join(home, '.claude'));
      writeFileSync(
        join(home, '.claude', 'settings.json'),
        '{"hooks":{"Stop":[{"command":"sh ~/.corvella/agent-hook.sh"}]}}',
      );
      writeFileSync(join(home, '.claude.json'), '{"oauthAccount":{}}');
      // Only the tools the script needs, so that this machine's own
      // programs (npm, git) do not show.
      const tools = join(home, 'tools');
      mkdirSync(tools);
      for (const t of ['sh', 'uname', 'id', 'grep', 'head', 'cut', 'tr', 'cksum', 'timeout', 'cat'])
        symlinkSync(
          execFileSync('sh', ['-c', `command -v ${t}`])
            .toString()
            .trim(),
          join(tools, t),
        );
      const out = execFileSync(join(tools, 'sh'), ['-c', CHECK_SCRIPT], {
        env: { HOME: home, PATH: tools },
      }).toString();
      const keys = readCheckOutput(out)!;
      expect(keys.get('claude.path')).toBe(join(bin, 'claude'));
      expect(keys.get('claude.ver')).toBe('2.0.1 (Claude Code)');
      expect(keys.get('bridge.sum')).toBe(BRIDGE_SUM);
      const items = buildItems(keys, server);
      const by = (id: string) => items.find((i) => i.id === id);
      expect(by('claude')).toEqual({ id: 'claude', state: 'ok', level: 'need', version: '2.0.1' });
      expect(by('claudeLogin')).toMatchObject({ state: 'ok' });
      expect(by('hooks')).toMatchObject({ state: 'outdated', version: 'v7', agents: ['codex'] });
      expect(by('bridge')).toMatchObject({ state: 'ok' });
      expect(by('node')).toMatchObject({ state: 'missing', version: '18.19.0' }); // no npm
      expect(by('codex')).toMatchObject({ state: 'ok', version: '0.50.0' });
      expect(by('gemini')).toMatchObject({ state: 'missing', note: 'npm' });
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
