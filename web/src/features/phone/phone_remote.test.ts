// @vitest-environment node
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import { fixtureTab } from '../../testing/tab_fixtures';
import {
  connectedServerIds,
  isClaudePane,
  PhoneRemote,
  readStoredTargets,
  remoteControlStatusOf,
  typedTitle,
  type PhoneDeps,
} from './phone_remote';

beforeAll(async () => {
  await loadMessages('en');
});

const pane = (over: Partial<Pane> = {}): Pane => ({
  id: 'p',
  kind: 'local',
  title: 'x',
  status: 'connected',
  sessionId: 'sess',
  agentProc: 'claude',
  agentState: 'idle',
  ...over,
});
const tab = (id: string, panes: Pane[], title = id) => fixtureTab(id, panes, { title });

function harness(over: Partial<PhoneDeps> = {}) {
  let stored: string | null = null;
  const sent: Array<[string, string]> = [];
  const calls: Array<[string, boolean]> = [];
  const warnings: string[] = [];
  const failing = new Set<string>();
  const screens = new Map<string, string[]>();
  let tabs: Tab[] = [];
  let on = false;
  const deps: PhoneDeps = {
    setRc: async (target, value) => {
      calls.push([target, value]);
      if (failing.has(target)) throw new Error('permission denied');
      return 'changed';
    },
    send: async (id, text) => void sent.push([id, text]),
    warn: (text) => void warnings.push(text),
    tabs: () => tabs,
    servers: () => [{ id: 's1', name: 'box', host: 'box.lan' }],
    setting: () => on,
    locale: () => 'en',
    screen: (p, lines) => (screens.get(p.sessionId ?? '') ?? []).slice(-lines),
    typing: () => false,
    live: () => true,
    titleOf: (t) => t.title,
    wait: async () => {},
    readStored: () => stored,
    writeStored: (text) => void (stored = text),
    ...over,
  };
  const phone = new PhoneRemote(deps);
  return {
    phone,
    sent,
    calls,
    warnings,
    failing,
    screens,
    setTabs: (t: Tab[]) => void (tabs = t),
    setOn: (v: boolean) => void (on = v),
    stored: () => readStoredTargets(stored),
    setStored: (v: string | null) => void (stored = v),
  };
}

describe('remote-control status of a screen', () => {
  test.each([
    ['Claude Code · /rc active', 'active'],
    ['/remote-control is active', 'active'],
    ['> working\n  model · /rc  \nnext line', 'active'],
    ['model · /rc then more', 'none'],
    ['/rc connecting', 'connecting'],
    ['/rc reconnecting… /rc failed', 'connecting'],
    ['REMOTE CONTROL FAILED', 'failed'],
    ['/RC FAILED', 'failed'],
    ['nothing here', 'none'],
  ])('%j', (text, want) => {
    expect(remoteControlStatusOf(text)).toBe(want);
  });
});

describe('small rules', () => {
  test.each([
    ['[1,"local",null,"s1"]', ['local', 's1']],
    ['{"local":true}', []],
    ['nope', []],
    [null, []],
  ])('stored list %j', (raw, want) => {
    expect(readStoredTargets(raw)).toEqual(want);
  });

  test.each([
    [pane(), true],
    [pane({ agentProc: 'codex' }), false],
    [pane({ kind: 'ssh', agentProc: undefined, agentSession: { sessionId: 'a', at: 0, via: 'hook' } }), true],
    [pane({ kind: 'ssh', agentSession: { sessionId: 'a', at: 0, via: 'hook', agent: 'codex' } }), false],
    [pane({ kind: 'ssh', agentSession: { sessionId: 'a', at: 0, via: 'osc', agent: 'claude' } }), false],
  ])('Claude pane %#', (p, want) => {
    expect(isClaudePane(p)).toBe(want);
  });

  test('connected servers once each, in order of first appearance', () => {
    const ssh = (id: string, serverId: string, status = 'connected') =>
      pane({ id, kind: 'ssh', serverId, status: status as Pane['status'] });
    expect(
      connectedServerIds([
        tab('a', [ssh('1', 'b'), ssh('2', 'a')]),
        tab('b', [ssh('3', 'b'), ssh('4', 'c', 'closed')]),
      ]),
    ).toEqual(['b', 'a']);
  });

  test('typed titles: controls and shell marks become blanks, cut at 60', () => {
    expect(typedTitle('api\tserver\nmain')).toBe('api server main');
    expect(typedTitle('x $(rm -rf ~); `id` | y')).toBe('x   rm -rf      id    y');
    expect(typedTitle('한글 · v1.2:dev_x')).toBe('한글 · v1.2:dev_x');
    expect(typedTitle('t'.repeat(70))).toHaveLength(60);
  });
});

describe('keeping the setting', () => {
  test('on with no tab switches this PC only; a server is switched once a pane connects', async () => {
    const h = harness();
    h.setOn(true);
    await h.phone.tick();
    expect(h.calls).toEqual([['local', true]]);
    await h.phone.tick();
    expect(h.calls).toHaveLength(1);
    h.setTabs([tab('t', [pane({ kind: 'ssh', serverId: 's1' })])]);
    await h.phone.tick();
    expect(h.calls).toEqual([
      ['local', true],
      ['s1', true],
    ]);
    expect(h.stored()).toEqual(['local', 's1']);
  });

  test('off switches back what this run switched on, and after a restart what the stored list names', async () => {
    const h = harness();
    h.setOn(true);
    h.setTabs([tab('t', [pane({ kind: 'ssh', serverId: 's1' })])]);
    await h.phone.tick();
    h.setOn(false);
    h.setTabs([]);
    await h.phone.tick();
    expect(h.calls.slice(2)).toEqual([
      ['local', false],
      ['s1', false],
    ]);
    expect(h.stored()).toEqual([]);

    const next = harness();
    next.setStored('["local","s1"]');
    await next.phone.tick();
    expect(next.calls).toEqual([['local', false]]);
    next.setTabs([tab('t', [pane({ kind: 'ssh', serverId: 's1' })])]);
    await next.phone.tick();
    expect(next.calls).toEqual([
      ['local', false],
      ['s1', false],
    ]);
    expect(next.stored()).toEqual([]);
  });

  test('a failure is shown once, retried quietly, and shown again after a success', async () => {
    const h = harness();
    h.setOn(true);
    h.failing.add('local');
    await h.phone.tick();
    await h.phone.tick();
    expect(h.calls).toEqual([
      ['local', true],
      ['local', true],
    ]);
    expect(h.warnings).toEqual(['📱 Could not set up phone access on this PC: permission denied']);
    h.failing.delete('local');
    await h.phone.tick();
    expect(h.stored()).toEqual(['local']);
    h.failing.add('local');
    await h.phone.toggle(false);
    expect(h.warnings).toHaveLength(2);
  });

  test('the switch applies to this PC, connected servers and every target asked before, at once', async () => {
    const h = harness();
    h.setTabs([tab('t', [pane({ kind: 'ssh', serverId: 's1' })])]);
    await h.phone.toggle(true);
    h.setTabs([]);
    await h.phone.toggle(false);
    expect(h.calls).toEqual([
      ['local', true],
      ['s1', true],
      ['local', false],
      ['s1', false],
    ]);
  });
});

describe('typing /remote-control into open tabs', () => {
  test('skips what the rules name, types each pane once, and cuts the title', async () => {
    const typing = vi.fn((id: string) => id === 'typing');
    const live = vi.fn((p: Pane) => p.sessionId !== 'dead');
    const h = harness({ typing, live });
    h.screens.set('shows', ['Claude · /rc connecting']);
    h.setTabs([
      tab(
        't1',
        [pane({ sessionId: 'ok1' }), pane({ id: 'q', sessionId: 'typing' })],
        `long ${'x'.repeat(70)}`,
      ),
      tab('t2', [pane({ sessionId: 'work', agentState: 'working' }), pane({ id: 'q', sessionId: 'dead' })]),
      tab('t3', [pane({ sessionId: 'shows' }), pane({ id: 'q', sessionId: 'wait', agentState: 'waiting' })]),
      tab('t4', [
        pane({ sessionId: 'codex', agentProc: 'codex' }),
        pane({ id: 'q', sessionId: '', agentState: 'done' }),
      ]),
      tab(
        't5',
        [
          pane({ sessionId: 'ok2', agentState: 'done' }),
          pane({ id: 'q', sessionId: 'off', status: 'closed' as Pane['status'] }),
        ],
        'a\tb',
      ),
    ]);
    expect(h.phone.sendToOpenTabs()).toBe(2);
    await Promise.resolve();
    const typed = h.sent.filter(([, text]) => text.startsWith('/remote-control'));
    expect(typed).toEqual([
      ['ok1', `/remote-control long ${'x'.repeat(55)}`],
      ['ok2', '/remote-control a b'],
    ]);
    expect(h.phone.sendToOpenTabs()).toBe(0);
  });

  test('a disconnect question that shows up afterwards is dismissed with Escape', async () => {
    let looks = 0;
    const h = harness({
      screen: (_p, lines) =>
        lines === 20 && ++looks >= 3 ? ['Disconnect this session?', 'ESC to continue'] : [],
    });
    await h.phone.dismissDisconnectPrompt(pane({ sessionId: 'a' }));
    expect(h.sent).toEqual([['a', '\u001b']]);
  });
});
