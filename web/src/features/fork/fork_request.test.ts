import { describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { buildForkRequest, forkBlockReason, type ForkSource } from './fork_request';

const conv = (sessionId: string, extra: Partial<ConversationRef> = {}): ConversationRef => ({
  sessionId,
  at: 1,
  ...extra,
});
const pane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'local',
  title: 't',
  status: 'connected',
  ...extra,
});

describe('whether a pane can fork', () => {
  test.each<[string, Partial<Pane>, unknown]>([
    ['no agent ever seen', {}, null],
    ['a conversation of Claude', { agentSession: conv('conv-0001') }, { ref: conv('conv-0001') }],
    [
      'a resume offer counts',
      { resumeOffer: conv('conv-0002', { agent: 'codex' }) },
      { ref: conv('conv-0002', { agent: 'codex' }) },
    ],
    [
      'an agent that cannot fork',
      { agentProc: 'gemini', agentSession: conv('conv-0001') },
      { block: { reason: 'unsupported', agent: 'gemini' } },
    ],
    [
      'a conversation of an agent that cannot fork',
      { agentSession: conv('ses_0001', { agent: 'opencode' }) },
      { block: { reason: 'unsupported', agent: 'opencode' } },
    ],
    [
      'the pane runs another agent than its conversation',
      { agentProc: 'claude', agentSession: conv('conv-0001', { agent: 'codex' }) },
      { block: { reason: 'noSession', agent: 'claude' } },
    ],
    [
      'an id that is no conversation id',
      { sawAgent: true, agentSession: conv('ab') },
      { block: { reason: 'noSession', agent: 'claude' } },
    ],
    [
      'an SSH pane whose hook was never seen',
      { kind: 'ssh', agentProc: 'claude' },
      { block: { reason: 'noHook', agent: 'claude' } },
    ],
    [
      'an SSH pane whose hook was seen',
      { kind: 'ssh', sawAgent: true, hookSeen: true },
      { block: { reason: 'noSession', agent: null } },
    ],
  ])('%s', (_, fields, want) => {
    expect(forkBlockReason(pane(fields))).toEqual(want);
  });
});

describe('the fork request', () => {
  const saved: Server = { id: 'srv', name: 'box', host: 'box', startup: '~/bin/claude --verbose' };
  const source = (panes: Pane[], settings: Record<string, unknown> | null = null): ForkSource => {
    const [first, second] = panes;
    const layout: Tab['layout'] = second
      ? {
          type: 'split',
          id: 's',
          dir: 'row',
          ratio: 0.5,
          a: { type: 'pane', pane: first },
          b: { type: 'pane', pane: second },
        }
      : { type: 'pane', pane: first };
    return {
      tabs: [{ id: 'tab', title: 'Work', layout, activePaneId: first.id }],
      servers: [saved],
      settings,
    };
  };

  test('a local pane of a saved server: its program from the server, the folder from the conversation', () => {
    const ref = conv('conv-0001', { cwd: '/srv/app' });
    const answer = buildForkRequest(
      source([pane({ serverId: 'srv', cwd: '/tmp', agentSession: ref })]),
      'tab',
    );
    expect(answer).toEqual({
      req: {
        ref,
        kind: 'local',
        shell: 'posix',
        serverId: 'srv',
        title: 'Work',
        cwd: '/srv/app',
        program: '~/bin/claude',
        admin: false,
        origin: '',
      },
    });
  });

  test('an ad-hoc SSH pane: its server and password travel along, the program from its launch command', () => {
    const adhoc: Server = { id: '', name: '', host: 'tmp.example' };
    const ref = conv('conv-0003', { agent: 'codex' });
    const second = pane({
      id: 'p2',
      kind: 'ssh',
      adhoc,
      password: 'pw',
      cwd: '/home/me/app',
      launchOrigin: 'codex --full-auto',
      launchStartup: 'resume line',
      agentSession: ref,
      admin: true,
    });
    const answer = buildForkRequest(source([pane(), second], { defaultShell: 'cmd.exe' }), 'tab', 'p2', true);
    expect(answer).toEqual({
      req: {
        ref,
        kind: 'ssh',
        shell: 'posix',
        adhoc,
        password: 'pw',
        title: 'Work',
        cwd: '/home/me/app',
        program: 'codex',
        admin: true,
        origin: 'codex --full-auto',
      },
    });
  });

  test.each<[string, string, boolean, string]>([
    ['cmd on Windows', 'cmd.exe', true, 'cmd'],
    ['PowerShell on Windows', 'pwsh -NoLogo', true, 'powershell'],
    ['bash on Windows', 'bash', true, 'posix'],
    ['any shell elsewhere', 'cmd.exe', false, 'posix'],
  ])('a local pane types into %s', (_, defaultShell, windows, want) => {
    const ref = conv('conv-0001');
    const answer = buildForkRequest(
      source([pane({ launchStartup: 'codex', agentSession: ref })], { defaultShell }),
      'tab',
      null,
      windows,
    );
    expect(answer && 'req' in answer && [answer.req.shell, answer.req.program, answer.req.cwd]).toEqual([
      want,
      undefined,
      '',
    ]);
  });

  test('an unknown tab or pane has no request', () => {
    expect(buildForkRequest(source([pane({ agentSession: conv('conv-0001') })]), 'other')).toBeNull();
    expect(buildForkRequest(source([pane({ agentSession: conv('conv-0001') })]), 'tab', 'nope')).toBeNull();
  });
});
