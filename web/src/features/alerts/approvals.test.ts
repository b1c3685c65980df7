// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Pane } from '../../store/tab_types';
import {
  answerAttention,
  approvalKeys,
  paneAgentKind,
  promptKind,
  type AgentKind,
  type AnswerDeps,
} from './approvals';
import { attentionAge } from './attention_bell';

const ESC = '\u001b';

describe('approvalKeys', () => {
  test.each<[AgentKind | null, string, string | null, string | null]>([
    ['claude', 'Do you want to proceed?', '1', ESC],
    ['claude', 'Do you want to make this edit to app.ts?', '1', ESC],
    ['claude', 'Allow this command?', '1', ESC],
    ['claude', 'Do you trust the files in this folder?', '1', ESC],
    ['claude', 'Overwrite?', '1', ESC],
    ['claude', 'Pick one\n  ❯ 1. Yes\n    2. No', '1', ESC],
    ['claude', 'Steps:\n 1. yesterday we', null, null],
    ['claude', 'Do you want to dance?', null, null],
    ['codex', 'Would you like to run the following command?', 'y', ESC],
    ['codex', 'Yes, proceed', 'y', ESC],
    ['codex', 'no, and tell Codex what to do differently', 'y', ESC],
    ['codex', 'Do you want to proceed?', null, null],
    ['gemini', 'Apply this change?', '\r', ESC],
    ['gemini', 'Allow execution of: rm', '\r', ESC],
    ['gemini', 'Yes, allow once', '\r', ESC],
    ['gemini', 'No, suggest changes', '\r', ESC],
    ['gemini', 'Allow executions', null, null],
    // A question mark of another script ends a permission question too.
    ['gemini', 'Apply this change？', '\r', ESC],
    ['claude', 'Overwrite؟', '1', ESC],
    // A selection menu is a question, but its keys are not known.
    [null, '› 1. 続行する\n  2. やめる', null, null],
    [null, 'WOULD YOU LIKE TO RUN this?', 'y', ESC],
    [null, 'Apply this change?', '\r', ESC],
    ['opencode', 'Delete it? (y/n)', 'y\r', 'n\r'],
    [null, 'Overwrite [Y/n]', 'y\r', 'n\r'],
    ['gemini', 'Continue (yes/no)', 'y\r', 'n\r'],
    ['opencode', 'Do you want to proceed?', null, null],
  ])('%s: %j', (kind, text, approve, deny) => {
    const keys = approvalKeys(kind, text);
    expect(keys ? [keys.approve, keys.deny] : [null, null]).toEqual([approve, deny]);
  });

  test('the agent comes from the process, else from a live conversation', () => {
    const pane = (p: Partial<Pane>) => ({ id: 'p', ...p }) as Pane;
    expect(paneAgentKind(pane({ agentProc: 'codex' }))).toBe('codex');
    expect(paneAgentKind(pane({ agentProc: 'vim' }))).toBeNull();
    expect(paneAgentKind(pane({ agentLive: true, agentSession: { sessionId: 's', at: 0 } }))).toBe('claude');
    expect(
      paneAgentKind(pane({ agentLive: true, agentSession: { sessionId: 's', at: 0, agent: 'gemini' } })),
    ).toBe('gemini');
    expect(paneAgentKind(pane({ agentLive: false, agentSession: { sessionId: 's', at: 0 } }))).toBeNull();
  });
});

describe('answerAttention', () => {
  const question = ['Do you want to proceed?', '❯ 1. Yes', '  2. No'];

  function harness(patch: Partial<Pane> = {}, screen = question) {
    const h = {
      pane: {
        id: 'p1',
        status: 'connected',
        agentState: 'waiting',
        sessionId: 's1',
        agentProc: 'claude',
        ...patch,
      } as Pane | undefined,
      screen,
      typed: [] as string[],
      sent: [] as string[],
      read: [] as string[],
    };
    const deps: AnswerDeps = {
      findPane: () => h.pane,
      screen: () => h.screen,
      notWaitingText: 'NOT WAITING',
      noKeysText: 'NO KEYS',
      markRead: (id) => h.read.push(id),
      typePrompt: async (_s, text) => void h.typed.push(text),
      send: async (_s, b64) => void h.sent.push(atob(b64)),
    };
    return { h, deps };
  }

  test.each<[Partial<Pane>, string[], 'approve' | 'deny', string[], string[]]>([
    [{ agentProc: 'claude' }, question, 'approve', [], ['1']],
    [{ agentProc: 'claude' }, question, 'deny', [], [ESC]],
    [{ agentProc: 'codex' }, ['Would you like to run the following command?'], 'approve', [], ['y']],
    [{ agentProc: 'gemini' }, ['Apply this change?'], 'approve', [], ['\r']],
    [{ agentProc: undefined }, ['Remove the file? (y/n)'], 'approve', ['y'], []],
    [{ agentProc: undefined }, ['Remove the file? (y/n)'], 'deny', ['n'], []],
  ])('%j on %j: %s types %j and sends %j', async (patch, screen, which, typed, sent) => {
    const { h, deps } = harness(patch, screen);
    await answerAttention('p1', which === 'approve' ? { approve: true } : { deny: true }, screen, deps);
    expect([h.typed, h.sent, h.read]).toEqual([typed, sent, ['p1']]);
  });

  test('a reply is typed without control characters; a blank one is refused', async () => {
    const { h, deps } = harness({}, ['What should the branch be called?']);
    await answerAttention('p1', { text: '  fix\u001b[2J-login\r\n ' }, h.screen, deps);
    expect(h.typed).toEqual(['fix[2J-login']);
    await expect(answerAttention('p1', { text: ' \u0003 ' }, h.screen, deps)).rejects.toThrow('empty reply');
  });

  test('nothing is sent to a pane that is gone, not waiting, or shows another prompt than the one answered', async () => {
    const gone = harness();
    gone.h.pane = undefined;
    await expect(answerAttention('p1', { approve: true }, question, gone.deps)).rejects.toThrow(
      'that tab is gone',
    );

    const done = harness({ agentState: 'done' });
    await expect(answerAttention('p1', { approve: true }, question, done.deps)).rejects.toThrow(
      'NOT WAITING',
    );

    // The agent moved on to a second permission prompt after the list drew
    // its buttons: Allow would approve a command the user never saw.
    const moved = harness({}, ['Do you want to proceed?', '  rm -rf build', '❯ 1. Yes']);
    await expect(answerAttention('p1', { approve: true }, question, moved.deps)).rejects.toThrow(
      'NOT WAITING',
    );

    const unknown = harness({ agentProc: 'opencode' }, ['Pick a model']);
    await expect(answerAttention('p1', { approve: true }, ['Pick a model'], unknown.deps)).rejects.toThrow(
      'NO KEYS',
    );

    for (const { h } of [gone, done, moved, unknown]) expect([h.typed, h.sent, h.read]).toEqual([[], [], []]);
  });

  test('the prompt kind decides between buttons and a reply line', () => {
    const pane = { id: 'p', agentProc: 'claude', agentLastLine: 'Do you want to proceed?' } as Pane;
    expect(promptKind(pane, [])).toBe('permission');
    expect(promptKind({ ...pane, agentLastLine: 'Which file?' }, ['> '])).toBe('question');
  });
});

test.each([
  [0, ''],
  [59_000, 'just now'],
  [60_000, 'for 1m'],
  [59 * 60_000, 'for 59m'],
  [125 * 60_000, 'for 2h 5m'],
])('an attention age of %i ms reads %j', (age, text) => {
  const t = (k: string, p?: Record<string, number>) =>
    ({
      'agents.justNow': 'just now',
      'agents.forMin': `for ${p?.n}m`,
      'agents.forHour': `for ${p?.h}h ${p?.m}m`,
    })[k] ?? k;
  const now = 10_000_000;
  expect(attentionAge(age === 0 ? 0 : now - age, now, t)).toBe(text);
});
