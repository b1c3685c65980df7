// @vitest-environment node
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { PaneAgentWatch, type AgentSessionAnswer, type WatchBackend } from './pane_agent_watch';

const NOW = 5_000_000;

function leaf(id: string, extra: Partial<Pane> = {}): Layout {
  return {
    type: 'pane',
    pane: { id, kind: 'local', title: id, status: 'connected', sessionId: `s-${id}`, ...extra },
  };
}

function harness(layouts: Layout[]) {
  const h = {
    tabs: layouts.map((layout, i): Tab => ({ id: `t${i}`, title: `t${i}`, layout, activePaneId: '' })),
    agents: {} as Record<string, unknown>,
    blind: [] as string[],
    sessions: {} as Record<string, AgentSessionAnswer>,
    fail: new Set<string>(),
    asked: [] as string[],
    named: [] as string[],
    patches: 0,
    now: NOW,
    pane(id: string): Pane {
      return h.tabs.flatMap((t) => panesOf(t.layout)).find((p) => p.id === id) as Pane;
    },
  };
  const call = <T>(name: string, ids: string[], value: () => T): Promise<T> => {
    h.asked.push(`${name}:${ids.join(',')}`);
    return h.fail.has(name) ? Promise.reject(new Error('no')) : Promise.resolve(value());
  };
  const backend: WatchBackend = {
    paneAgents: (ids) => call('paneAgents', ids, () => h.agents),
    panesWithoutShell: (ids) => call('panesWithoutShell', ids, () => h.blind),
    paneAgentSessions: (ids) => call('paneAgentSessions', ids, () => h.sessions),
  };
  const patchLayout = (layout: Layout, paneId: string, patch: Partial<Pane>): Layout =>
    layout.type === 'pane'
      ? layout.pane.id === paneId
        ? { ...layout, pane: { ...layout.pane, ...patch } }
        : layout
      : { ...layout, a: patchLayout(layout.a, paneId, patch), b: patchLayout(layout.b, paneId, patch) };
  const watch = new PaneAgentWatch(
    backend,
    {
      tabs: () => h.tabs,
      setPane: (tabId, paneId, patch) => {
        h.patches++;
        h.tabs = h.tabs.map((t) =>
          t.id === tabId ? { ...t, layout: patchLayout(t.layout, paneId, patch) } : t,
        );
      },
      autoNameTab: (tabId, name) => h.named.push(`${tabId}:${name}`),
    },
    () => h.now,
  );
  return { h, watch };
}

afterEach(() => vi.useRealTimers());

describe('process pass', () => {
  test('asks only for connected local panes and records new agents with their time', async () => {
    const { h, watch } = harness([
      leaf('a'),
      leaf('b', { kind: 'ssh' }),
      leaf('c', { status: 'closed' }),
      leaf('d', { agentProc: 'codex', agentProcAt: 7, sawAgent: true }),
    ]);
    h.agents = { 's-a': 'claude', 's-d': 'codex', 's-x': 'gemini' };
    await watch.processPass();
    expect(h.asked).toEqual(['paneAgents:s-a,s-d', 'panesWithoutShell:s-a,s-d']);
    expect(h.pane('a')).toMatchObject({ agentProc: 'claude', agentProcAt: NOW, sawAgent: true });
    expect(h.pane('d').agentProcAt).toBe(7);
    expect(h.patches).toBe(1);
  });

  test('an agent that exits clears the live mark unless the pane is blind', async () => {
    const { h, watch } = harness([
      leaf('a', { agentProc: 'claude', agentProcAt: 1, agentLiveAt: 2, sawAgent: true }),
      leaf('b', { agentProc: 'claude', agentProcAt: 1, agentLiveAt: 2, sawAgent: true }),
    ]);
    h.agents = { 's-a': null, 's-b': 'unknown-agent' };
    h.blind = ['s-b'];
    await watch.processPass();
    expect(h.pane('a')).toMatchObject({
      agentProc: undefined,
      agentProcAt: undefined,
      agentLiveAt: undefined,
    });
    expect(h.pane('b')).toMatchObject({ agentProc: undefined, procBlind: true, agentLiveAt: 2 });
  });

  test('a failed detection changes nothing; a failed shell list counts as no blind pane', async () => {
    const { h, watch } = harness([leaf('a', { agentProc: 'claude', agentProcAt: 1, sawAgent: true })]);
    h.fail.add('paneAgents');
    await watch.processPass();
    expect(h.pane('a').agentProc).toBe('claude');
    h.fail = new Set(['panesWithoutShell']);
    h.agents = { 's-a': 'claude' };
    await watch.processPass();
    expect(h.patches).toBe(0);
  });
});

describe('conversation pass', () => {
  const answer = (sessionId: string | null, extra: Partial<AgentSessionAnswer> = {}): AgentSessionAnswer => ({
    agent: 'claude',
    args: ['--model', 'opus', 'fix the bug'],
    cwd: '/work/app',
    startedMs: 1,
    sessionId,
    ...extra,
  });

  test('records the conversation with its flags, names the tab and replaces a resume offer', async () => {
    const { h, watch } = harness([
      leaf('a', { agentProc: 'claude', resumeOffer: { sessionId: 'old-conv', at: 1 } }),
    ]);
    h.sessions = { 's-a': answer('conv-123456') };
    await watch.conversationPass();
    expect(h.pane('a').agentSession).toEqual({
      sessionId: 'conv-123456',
      cwd: '/work/app',
      at: NOW,
      agent: 'claude',
      via: 'proc',
      flags: '--model opus',
    });
    expect(h.pane('a').resumeOffer).toBeUndefined();
    expect(h.named).toEqual(['t0:app']);
    await watch.conversationPass();
    expect(h.patches).toBe(1);
  });

  test('a fresh hook conversation holds against the process table for 10 minutes', async () => {
    const hook = { sessionId: 'hook-conv-1', at: NOW - 100, agent: 'claude', via: 'hook', cwd: '/w' };
    const { h, watch } = harness([leaf('a', { agentProc: 'claude', agentSession: hook })]);
    h.sessions = { 's-a': answer('proc-conv-1', { args: [] }) };
    await watch.conversationPass();
    expect(h.pane('a').agentSession?.sessionId).toBe('hook-conv-1');
    h.now = NOW + 600_000;
    await watch.conversationPass();
    expect(h.pane('a').agentSession).toMatchObject({
      sessionId: 'proc-conv-1',
      via: 'proc',
      at: NOW + 600_000,
    });
  });

  test('a conversation the hook gave to one pane is never taken by another', async () => {
    const hook = { sessionId: 'shared-conv', at: NOW, agent: 'claude', via: 'hook' };
    const { h, watch } = harness([
      leaf('a', { agentProc: 'claude', agentSession: hook }),
      leaf('b', {
        agentProc: 'claude',
        agentSession: { sessionId: 'own-conv-b', at: 1, via: 'proc', agent: 'claude' },
      }),
    ]);
    h.sessions = { 's-a': answer('shared-conv'), 's-b': answer('shared-conv') };
    await watch.conversationPass();
    expect(h.pane('b').agentSession?.sessionId).toBe('own-conv-b');
    expect(h.pane('a').agentSession).toMatchObject({
      sessionId: 'shared-conv',
      via: 'hook',
      flags: '--model opus',
    });
  });

  test.each<[string, Partial<AgentSessionAnswer>, string | undefined]>([
    ['an invalid conversation id', { sessionId: 'bad id' }, undefined],
    ['no conversation', { sessionId: null }, undefined],
    ['another agent kind', { agent: 'aider' }, undefined],
  ])('skips %s', async (_what, extra, want) => {
    const { h, watch } = harness([leaf('a', { agentProc: 'claude' })]);
    h.sessions = { 's-a': answer('conv-123456', extra) };
    await watch.conversationPass();
    expect(h.pane('a').agentSession?.sessionId).toBe(want);
  });

  test('a folder with a control character is not kept, and home folders name no tab', async () => {
    const { h, watch } = harness([leaf('a', { agentProc: 'codex' }), leaf('b', { agentProc: 'codex' })]);
    h.sessions = {
      's-a': answer('conv-aaaaaa', { agent: 'codex', cwd: '/w/x\u0007y' }),
      's-b': answer('conv-bbbbbb', { agent: 'codex', cwd: '/home/me' }),
    };
    await watch.conversationPass();
    expect(h.pane('a').agentSession?.cwd).toBeUndefined();
    expect(h.pane('b').agentSession?.cwd).toBe('/home/me');
    expect(h.named).toEqual([]);
  });

  test('only panes with a known agent are asked, whatever their status', async () => {
    const { h, watch } = harness([leaf('a', { agentProc: 'claude', status: 'closed' }), leaf('b')]);
    await watch.conversationPass();
    expect(h.asked).toEqual(['paneAgentSessions:s-a']);
  });
});

test('rhythm: a process pass at start and every 3 s, the conversation pass every third round', async () => {
  vi.useFakeTimers();
  const { h, watch } = harness([leaf('a', { agentProc: 'claude' })]);
  h.agents = { 's-a': 'claude' };
  const stop = watch.start();
  await vi.advanceTimersByTimeAsync(9_000);
  stop();
  await vi.advanceTimersByTimeAsync(9_000);
  const count = (name: string) => h.asked.filter((a) => a.startsWith(name)).length;
  expect([count('paneAgents:'), count('paneAgentSessions:')]).toEqual([4, 1]);
});
