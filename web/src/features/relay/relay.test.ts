import { describe, expect, test, vi } from 'vitest';
import type { Pane } from '../../store/tab_types';
import { fixturePane } from '../../testing/tab_fixtures';
import {
  cleanRelay,
  clipForAgent,
  createReplyReader,
  paneAgent,
  paneReadability,
  readyForInput,
  stuckTracker,
  type PaneFacts,
  type RelayBackend,
} from './relay';
import { T0 } from './relay_fixture';

describe('relay text', () => {
  test.each([
    ['our own talk tag at the start', '[⇄ 2/12 #kxab12-2] hello', 'hello'],
    ['the tag with the product name before it', 'Corvella [⇄ talk 1/4 #kx0001-1]\nbody', 'body'],
    ['a bracket without the arrows stays', '[DONE] fine', '[DONE] fine'],
    ['line ends become LF', 'a\r\nb\rc', 'a\nb\nc'],
    ['colour escapes go', '\x1b[31mred\x1b[0m text', 'red text'],
    ['controls other than tab and LF go', 'a\u0007b\tc\u0000', 'ab\tc'],
    ['white space around is trimmed', '  \n text \n ', 'text'],
  ])('cleanRelay: %s', (_what, input, want) => expect(cleanRelay(input)).toBe(want));

  test('clipForAgent keeps the end of a long text, with the note on its own line', () => {
    expect(clipForAgent('x'.repeat(6000), 'cut')).toBe('x'.repeat(6000));
    const long = `${'a'.repeat(10)}${'b'.repeat(6000)}`;
    expect(clipForAgent(long, 'cut')).toBe(`cut\n${'b'.repeat(6000)}`);
  });

  test.each([
    ['a text ends tracking', { seq: 1, since: 0 }, 1, 100_000, true, undefined, false],
    ['no tracker starts one', undefined, 1, 5, false, { seq: 1, since: 5 }, false],
    [
      'a tracker of another message starts anew',
      { seq: 1, since: 0 },
      2,
      50_000,
      false,
      { seq: 2, since: 50_000 },
      false,
    ],
    ['44.9 s of silence is not stuck', { seq: 3, since: 0 }, 3, 44_999, false, { seq: 3, since: 0 }, false],
    ['45 s of silence is stuck', { seq: 3, since: 0 }, 3, 45_000, false, { seq: 3, since: 0 }, true],
  ])('stuckTracker: %s', (_what, previous, seq, now, got, next, stuck) =>
    expect(stuckTracker(previous, seq, now, got)).toEqual({ next, stuck }),
  );
});

describe('pane facts', () => {
  test.each<[string, Partial<Pane>, string | null]>([
    [
      'the process',
      { agentProc: 'codex', agentSession: { sessionId: 'x', agent: 'claude', at: 0 } },
      'codex',
    ],
    [
      'an unknown process falls to the conversation',
      { agentProc: 'node', agentSession: { sessionId: 'x', agent: 'gemini', at: 0 } },
      'gemini',
    ],
    [
      'a conversation without agent is claude',
      { agentSession: { sessionId: 'x', agent: '', at: 0 } },
      'claude',
    ],
    ['an agent seen once is claude', { sawAgent: true }, 'claude'],
    ['nothing', {}, null],
  ])('paneAgent: %s', (_what, extra, want) => expect(paneAgent(fixturePane('p', extra))).toBe(want));

  const facts = (f: Partial<PaneFacts>): PaneFacts => ({
    kind: 'ssh',
    hasId: false,
    hookSeen: false,
    agentProc: '',
    startup: '',
    windows: false,
    ...f,
  });
  test.each<[string, Partial<PaneFacts>, string | null]>([
    ['a known conversation reads', { hasId: true, hookSeen: true }, null],
    ['a local pane with a known agent process reads', { kind: 'local', agentProc: 'codex' }, null],
    ['a local pane on this system has no cause', { kind: 'local' }, null],
    ['a local pane on Windows without the process', { kind: 'local', windows: true }, 'winNpm'],
    ['an SSH hook without the id is old', { hookSeen: true, startup: 'codex' }, 'oldHook'],
    ['codex started on the server', { startup: 'cd app && codex --yolo' }, 'sshCodex'],
    ['codex and claude both named', { startup: 'codex; claude' }, 'noHook'],
    ['tmux', { startup: 'tmux new -A -s work' }, 'tmux'],
    ['any other SSH pane', {}, 'noHook'],
  ])('paneReadability: %s', (_what, f, want) => expect(paneReadability(facts(f))).toBe(want));

  test.each<[string, Partial<Pane>, boolean, boolean]>([
    ['idle and live', { agentState: 'idle' }, true, true],
    ['claude takes input while working', { agentState: 'working' }, true, true],
    ['gemini does not while working', { agentState: 'working', agentProc: 'gemini' }, true, false],
    ['a question waits for the person', { agentState: 'waiting' }, true, false],
    ['no state yet is not ready', { agentState: undefined }, true, false],
    ['the screen check vetoes', { agentState: 'done' }, false, false],
    ['an agent gone from the process table', { agentProc: undefined, agentLiveAt: T0 - 30_000 }, true, false],
  ])('readyForInput: %s', (_what, extra, screenOk, want) => {
    const pane = fixturePane('p', {
      agentProc: 'claude',
      agentProcAt: T0 - 10_000,
      agentState: 'idle',
      ...extra,
    });
    expect(readyForInput({ now: () => T0, readyForTyping: () => screenOk }, pane)).toBe(want);
  });
});

describe('replyOf', () => {
  const backend = (over: Partial<RelayBackend> = {}): RelayBackend => ({
    paneAgentSessions: vi.fn(async () => ({})),
    sessionReplyLocal: vi.fn(async () => 'local answer'),
    sessionReplyRemote: vi.fn(async () => 'remote claude answer'),
    sessionReplyRemoteId: vi.fn(async () => 'remote answer'),
    claudeSessionsRemote: vi.fn(async () => []),
    ...over,
  });

  test('a local pane without a conversation asks the backend at most every 4.5 s and checks the id', async () => {
    const clock = { now: T0 };
    const sessions = vi.fn(async () => ({
      s1: { agent: 'codex' as const, args: [], cwd: null, startedMs: 0, sessionId: '../../etc' },
    }));
    const b = backend({ paneAgentSessions: sessions });
    const replyOf = createReplyReader({ now: () => clock.now, backend: b });
    const pane = fixturePane('p', { sessionId: 's1' });
    expect(await replyOf(pane, 'k')).toEqual({ hasId: false, text: null });
    clock.now += 4000;
    expect(await replyOf(pane, 'k')).toEqual({ hasId: false, text: null });
    expect(sessions).toHaveBeenCalledTimes(1);
    sessions.mockResolvedValue({
      s1: { agent: 'codex', args: [], cwd: null, startedMs: 0, sessionId: 'abc-123.x' },
    });
    clock.now += 600;
    expect(await replyOf(pane, 'k')).toEqual({ hasId: true, text: 'local answer' });
    expect(b.sessionReplyLocal).toHaveBeenCalledWith('codex', 'abc-123.x', 'k');
  });

  test('remote claude finds its file once; a miss is not looked up again for 15 s', async () => {
    const clock = { now: T0 };
    const list = vi.fn(async () => [] as never[]);
    const b = backend({ claudeSessionsRemote: list });
    const replyOf = createReplyReader({ now: () => clock.now, backend: b });
    const pane = fixturePane('p', {
      kind: 'ssh',
      serverId: 'srv',
      agentSession: { sessionId: 'conv1', agent: 'claude', at: 0 },
    });
    expect(await replyOf(pane, 'k')).toEqual({ hasId: true, text: null });
    clock.now += 14_000;
    await replyOf(pane, 'k');
    expect(list).toHaveBeenCalledTimes(1);
    list.mockResolvedValue([
      { sessionId: 'conv1', agent: 'claude', title: '', cwd: '', mtimeMs: 0, path: '/h/.claude/x.jsonl' },
    ] as never[]);
    clock.now += 1000;
    expect(await replyOf(pane, 'k')).toEqual({ hasId: true, text: 'remote claude answer' });
    await replyOf(pane, 'k');
    expect(list).toHaveBeenCalledTimes(2);
    expect(b.sessionReplyRemote).toHaveBeenLastCalledWith('srv', '/h/.claude/x.jsonl', 'k');
  });

  test('other agents on a server are read by id; a failing command reads as no text', async () => {
    const b = backend({ sessionReplyRemoteId: vi.fn(async () => Promise.reject(new Error('down'))) });
    const replyOf = createReplyReader({ now: () => T0, backend: b });
    const pane = fixturePane('p', {
      kind: 'ssh',
      serverId: 'srv',
      cwd: '/w',
      agentSession: { sessionId: 'c2', agent: 'codex', at: 0 },
    });
    expect(await replyOf(pane, 'k')).toEqual({ hasId: true, text: null });
    expect(b.sessionReplyRemoteId).toHaveBeenCalledWith('srv', 'codex', 'c2', 'k', '/w');
    const noServer = { ...pane, serverId: undefined };
    expect(await replyOf(noServer, 'k')).toEqual({ hasId: true, text: null });
  });
});
