// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  addSandbox,
  buildStartup,
  DEFAULT_STARTUP,
  dropSkipFlag,
  parseStartup,
  presetsFor,
  rootRefusalLikely,
  tmuxSessionName,
  type StartupPreset,
} from './startup_presets';

const preset = (p: Partial<StartupPreset>): StartupPreset => ({ ...DEFAULT_STARTUP, ...p });

describe('start-up presets', () => {
  test.each<[string, Partial<StartupPreset>, string]>([
    [
      'claude continue skip in tmux',
      { agent: 'claude', cont: true, skip: true, tmux: true },
      'tmux new -A -s main claude --continue --dangerously-skip-permissions',
    ],
    [
      'sandboxed claude',
      { agent: 'claude', skip: true, sandbox: true },
      'env IS_SANDBOX=1 claude --dangerously-skip-permissions',
    ],
    ['codex both', { agent: 'codex', cont: true, skip: true }, 'codex resume --last --yolo'],
    ['gemini continue', { agent: 'gemini', cont: true }, 'gemini --resume latest'],
    ['opencode', { agent: 'opencode', cont: true, skip: true }, 'opencode --continue'],
    ['an extra agent', { agent: 'cursor' }, 'cursor-agent'],
    ['tmux with a folder only', { tmux: true, session: ' w ', dir: '~/p' }, 'tmux new -A -s w -c ~/p'],
    ['nothing', {}, ''],
  ])('%s', (_, fields, line) => {
    expect(buildStartup(preset(fields), true)).toBe(line);
    expect(parseStartup(line)).toEqual(
      preset({
        ...fields,
        session: fields.session?.trim() || 'main',
        skip: fields.agent === 'opencode' ? false : !!fields.skip,
      }),
    );
  });

  test('tmux is left out where it is not allowed', () => {
    expect(buildStartup(preset({ agent: 'claude', tmux: true }), false)).toBe('claude');
  });

  test.each([
    'claude --model opus',
    'tmux new -s main claude',
    'tmux new -A -s main -c -x claude',
    'env IS_SANDBOX=1 claude',
    'cursor-agent --flag',
    'vim',
  ])('%s is a command of its own', (line) => {
    expect(parseStartup(line)).toBeNull();
  });

  test.each([
    ['my.server: prod', 'my-server-prod'],
    ['!!!', 'main'],
    ['  서버 1  ', '서버-1'],
    ['a'.repeat(40), 'a'.repeat(32)],
  ])('session name of %s', (text, want) => {
    expect(tmuxSessionName(text)).toBe(want);
  });

  test.each<[string, string, boolean]>([
    ['claude --dangerously-skip-permissions', 'root', true],
    ['sudo claude --dangerously-skip-permissions', 'dev', true],
    ['claude --dangerously-skip-permissions', 'dev', false],
    ['env IS_SANDBOX=1 claude --dangerously-skip-permissions', 'root', false],
    ['claude', 'root', false],
  ])('root refusal of %s as %s', (line, user, want) => {
    expect(rootRefusalLikely(line, user)).toBe(want);
  });

  test('the two ways out of a root refusal', () => {
    expect(dropSkipFlag('tmux new -A -s main claude --dangerously-skip-permissions')).toBe(
      'tmux new -A -s main claude',
    );
    expect(addSandbox('tmux new -A -s main claude --dangerously-skip-permissions')).toBe(
      'tmux new -A -s main env IS_SANDBOX=1 claude --dangerously-skip-permissions',
    );
  });

  test('the menu shows presets by kind, filter and search', () => {
    expect(presetsFor('local', 'tools', '')).toEqual([]);
    expect(presetsFor('ssh', 'tools', '').map((p) => p.cmd)).toContain('htop');
    expect(presetsFor('ssh', 'all', 'YOLO').map((p) => p.cmd)).toEqual(['codex --yolo', 'gemini --yolo']);
  });
});
