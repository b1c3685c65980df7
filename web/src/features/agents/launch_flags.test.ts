// @vitest-environment node
import { expect, test } from 'vitest';
import type { AgentKind } from '../../store/tab_types';
import { launchFlags } from './launch_flags';

test.each<[string, AgentKind, string[], string]>([
  [
    'resume and prompt dropped, kept in order',
    'claude',
    ['--resume', 'conv-1', '--model', 'opus', '--verbose', 'fix it'],
    '--model opus --verbose',
  ],
  [
    'full-auto stands for sandbox and approval',
    'codex',
    ['--full-auto', '-m', 'gpt-5'],
    '-m gpt-5 --sandbox workspace-write --ask-for-approval on-request',
  ],
  [
    'an explicit sandbox keeps only the approval pair',
    'codex',
    ['--full-auto', '-s', 'read-only'],
    '-s read-only --ask-for-approval on-request',
  ],
  [
    'inline values',
    'claude',
    ['--permission-mode=plan', '--model=opus'],
    '--permission-mode=plan --model=opus',
  ],
  ['a value with a space drops the option', 'claude', ['--model', 'my model', '--verbose'], '--verbose'],
  ['a value with a quote drops the option', 'gemini', ['-m', "it's", '-y'], '-y'],
  ['a separator ends the walk', 'gemini', ['--yolo', '&&', '-m', 'pro'], '--yolo'],
  ['a separator as the value ends the walk', 'opencode', ['-m', '|', '--auto'], ''],
  ['a missing value ends the walk', 'opencode', ['--auto', '--model'], '--auto'],
  ['a choosing option followed by an option keeps that option', 'codex', ['--resume', '--yolo'], '--yolo'],
  ['dropped alone', 'opencode', ['-c', '--fork', '--auto', '-s', 'ses_1'], '--auto'],
  ['unknown options and positional words', 'claude', ['-p', 'hello', '--debug', '--ide'], '--ide'],
  ['nothing kept', 'codex', [], ''],
])('%s', (_what, agent, args, flags) => expect(launchFlags(agent, args)).toBe(flags));
