// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  agentOfCommand,
  continueCommand,
  flagsFromCommand,
  remoteResumeScript,
  resumeCommand,
  shellWords,
  skipsPermissions,
  withFolderForShell,
} from './startup_lines';

describe('reading start-up lines', () => {
  test.each([
    ['claude --model opus', { agent: 'claude', program: 'claude' }],
    ['cd app && /opt/bin/Codex.exe --yolo', { agent: 'codex', program: '/opt/bin/Codex.exe' }],
    ['nohup gemini -y', { agent: 'gemini', program: 'gemini' }],
    ['tmux new -A -s main claude', null],
    ['echo claude', null],
    ['claude "unclosed', null],
    ['env IS_SANDBOX=1 claude', null],
  ])('%s starts %j', (line, found) => {
    expect(agentOfCommand(line)).toEqual(found);
  });

  test('shell words keep quotes together and make operators words', () => {
    expect(shellWords(`a 'b c'"d"&&e|f;""`)).toEqual(['a', 'b cd', '&&', 'e', '|', 'f', ';', '']);
  });

  test.each([
    ['claude --resume abc123 --model opus -c', 'claude', '--model opus'],
    [
      'claude --dangerously-skip-permissions --permission-mode=plan --unknown x',
      'claude',
      '--dangerously-skip-permissions --permission-mode=plan',
    ],
    ['codex --full-auto -m o3', 'codex', '-m o3 --sandbox workspace-write --ask-for-approval on-request'],
    ['codex --full-auto -s read-only', 'codex', '-s read-only --ask-for-approval on-request'],
    ['claude --model "$(evil)"', 'claude', ''],
    ['claude --model opus; rm x', 'claude', '--model opus'],
    [`claude --model ${'x'.repeat(2100)}`, 'claude', ''],
  ])('the kept flags of %j for %s are %j', (line, agent, flags) => {
    expect(flagsFromCommand(line, agent)).toBe(flags);
  });
});

describe('resume and continue lines', () => {
  test.each([
    [{ sessionId: 'sess-01', at: 0, agent: 'codex', flags: '--yolo' }, 'codex --yolo resume sess-01'],
    [{ sessionId: 'sess-01', at: 0, agent: 'opencode', flags: '-m x' }, 'opencode --session sess-01 -m x'],
    [
      { sessionId: 'sess-01', at: 0, mode: 'bypassPermissions', flags: '--permission-mode plan' },
      'claude --resume sess-01 --dangerously-skip-permissions',
    ],
    [
      { sessionId: 'sess-01', at: 0, mode: 'acceptEdits', flags: '--model opus' },
      'claude --resume sess-01 --permission-mode acceptEdits --model opus',
    ],
  ])('%j resumes with %s', (ref, line) => {
    expect(resumeCommand(ref)).toBe(line);
  });

  test.each([
    [{ sessionId: 's1', at: 0, agent: 'gemini', flags: '--approval-mode yolo' }, true],
    [{ sessionId: 's1', at: 0, agent: 'claude', flags: '-y' }, false],
    [{ sessionId: 's1', at: 0, agent: 'opencode', flags: '--auto' }, true],
    [{ sessionId: 's1', at: 0, mode: 'bypassPermissions' }, true],
  ])('%j skips permissions: %s', (ref, skips) => {
    expect(skipsPermissions(ref)).toBe(skips);
  });

  test.each([
    ['claude', 'claude --continue'],
    ['cd x && claude --model opus', 'cd x && claude --continue --model opus'],
    ['claude -c', null],
    ['claude --resume abc', null],
    ['codex', null],
  ])('%s continues as %j', (line, out) => {
    expect(continueCommand(line)).toBe(out);
  });

  test.each([
    ['cmd', 'C:\\a "b"', 'x', 'cd /d "C:\\a ""b""" && x'],
    ['pwsh', "C:\\it's", 'x', "Set-Location -LiteralPath 'C:\\it''s'; if ($?) { x }"],
    ['posix', "/srv/it's", 'x', "cd '/srv/it'\\''s' && x"],
  ] as const)('%s changes into %j before %s', (kind, folder, line, out) => {
    expect(withFolderForShell(kind, folder, line)).toBe(out);
  });

  test('the guarded remote line checks the program and the conversation before resuming', () => {
    const line = remoteResumeScript(
      { sessionId: 'abcdef12', at: 0, agent: 'gemini', cwd: '/srv/app' },
      'gemini -y',
    );
    expect(line).toBe(
      "if ! command -v gemini >/dev/null 2>&1; then printf '\\033\\135\\071\\071\\071\\071\\073\\143\\157\\162\\166\\145\\154\\154\\141\\073\\156\\157\\143\\155\\144\\073\\147\\145\\155\\151\\156\\151\\007'; " +
        'elif ls "$HOME"/.gemini/tmp/*/chats/session-*-abcdef12.json* >/dev/null 2>&1; then cd \'/srv/app\' 2>/dev/null; gemini --resume abcdef12; else gemini; fi',
    );
    expect(remoteResumeScript({ sessionId: 'abcdef12', at: 0, agent: 'codex' }, 'gemini')).toBeNull();
    expect(remoteResumeScript({ sessionId: 'bad id', at: 0 }, 'claude')).toBeNull();
  });
});
