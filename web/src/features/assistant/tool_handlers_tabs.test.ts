import { afterEach, beforeAll, beforeEach, describe, expect, onTestFinished, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { subscribe } from '../../ipc/events';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { briefingText, conversationRef } from './tool_handlers_tabs';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const titles = () => useStore.getState().tabs.map((t) => t.title);

describe('the tab and agent tools', () => {
  let fake: FakeBackend;
  let gate: Record<string, string>;
  beforeEach(() => {
    ({ fake, gate } = installToolBackend('never'));
    useStore.setState({
      localShellName: 'bash',
      servers: [{ id: 'srv', kind: 'ssh', name: 'build', host: 'b.example', user: 'dev', port: 22 }] as never,
      tabs: [
        fixtureTab('tab-a', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude', cwd: '/w/app' })], {
          title: 'web',
        }),
        fixtureTab('tab-b', [fixturePane('p2', { sessionId: 's-2' })], { title: 'sh' }),
        fixtureTab('tab-c', [fixturePane('p3', { sessionId: 's-3', agentState: 'done', agentLive: true })], {
          title: 'old',
        }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('a plain local tab is named after the login shell', async () => {
    const { cards, asked } = fakeCards(false);
    const text = await runTool('open_tab', { target: 'local' }, cards);
    expect(text).toMatch(/^opened tab-\S+ "bash"$/);
    expect(asked).toEqual([]);
    expect(fake.callsOf('coord_gate_peek')).toEqual([{ key: 'app:open_tab' }]);
  });

  test('a start command is a spawn: the gate is asked under its own key, and a no opens nothing', async () => {
    gate['spawn:rm:/w'] = 'ask';
    const no = fakeCards(false);
    await expect(
      runTool('open_tab', { target: 'local', startup: 'rm -rf x', cwd: '/w', name: 'x' }, no.cards),
    ).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['local', 'rm -rf x']);
    expect(titles()).toEqual(['web', 'sh', 'old']);

    gate['spawn:rm:/w'] = 'refused — you chose to always refuse this for this session';
    await expect(
      runTool('open_tab', { target: 'local', startup: 'rm -rf x', cwd: '/w' }, no.cards),
    ).rejects.toThrow(/^refused — you chose/);
    expect(no.asked).toHaveLength(1);

    const yes = fakeCards(true);
    await expect(
      runTool('open_tab', { target: 'build', startup: 'claude', name: 'agent' }, yes.cards),
    ).resolves.toMatch(/^opened tab-\S+ "agent"$/);
    expect(yes.asked).toEqual([]);
    expect(titles()).toEqual(['web', 'sh', 'old', 'agent']);
  });

  test('closing picks tabs by name or by what runs in them', async () => {
    useStore.setState({ settings: { assistantConfirm: 'always' } as never });
    const cases: { args: Record<string, unknown>; items: string[] | null; result: string }[] = [
      { args: { where: 'done' }, items: ['old · local'], result: 'closed "old"' },
      { args: { where: 'idle' }, items: ['sh · local'], result: 'closed "sh"' },
      { args: { tabs: ['sh', 'SH'] }, items: ['sh · local'], result: 'closed "sh"' },
    ];
    for (const { args, items, result } of cases) {
      const state = useStore.getState();
      const yes = fakeCards(true);
      await expect(runTool('close_tabs', args, yes.cards), JSON.stringify(args)).resolves.toBe(result);
      expect(yes.asked.map((a) => a.items)).toEqual(items ? [items] : []);
      useStore.setState({ tabs: state.tabs, activeTabId: state.activeTabId });
    }
    await expect(runTool('close_tabs', {}, fakeCards(true).cards)).rejects.toThrow(
      'give tabs, or where: done | idle | all-but-current',
    );
    useStore.setState({ tabs: useStore.getState().tabs.filter((t) => t.id !== 'tab-b') });
    const none = fakeCards(true);
    await expect(runTool('close_tabs', { where: 'idle' }, none.cards)).resolves.toBe('no tabs match');
    expect(none.asked).toEqual([]);
  });

  test('closing several tabs passes the gate for each, and one refusal stops them all', async () => {
    gate['close:s-3'] = 'refused — you chose to always refuse this for this session';
    const { cards, asked } = fakeCards(true);
    await expect(runTool('close_tabs', { where: 'all-but-current' }, cards)).rejects.toThrow(/^refused/);
    expect(asked).toEqual([]);
    expect(titles()).toEqual(['web', 'sh', 'old']);
    expect(fake.callsOf('coord_gate_peek').map((c: { key: string }) => c.key)).toEqual([
      'close:s-2',
      'close:s-3',
    ]);

    gate['close:s-3'] = 'ask';
    const no = fakeCards(false);
    await expect(runTool('close_tabs', { where: 'all-but-current' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({
      items: ['sh · local', 'old · local'],
      warn: '1 of these have an agent running',
    });
    expect(titles()).toEqual(['web', 'sh', 'old']);
  });

  test('answering a waiting agent: only while it waits, and approving is always asked', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('answer_waiting', { tab: 'web', text: 'yes' }, cards)).rejects.toThrow(
      '"web" is not waiting for an answer (no agent) — list_attention shows which are',
    );
    useStore.getState().setPane('tab-a', 'p1', {
      status: 'connected',
      agentState: 'waiting',
      agentLastLine: 'Allow edit?',
    });
    await expect(runTool('answer_waiting', { tab: 'web' }, cards)).rejects.toThrow(
      'give text, or action approve / deny',
    );
    const no = fakeCards(false);
    await expect(runTool('answer_waiting', { tab: 'web', action: 'approve' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0].items).toEqual(['web', '? Allow edit?', 'Allow']);
    expect(fake.callsOf('coord_gate_peek')).toContainEqual({ key: 'prompt:s-1' });
  });

  test('a spawned agent opens through the coordination spawn, under the spawn key', async () => {
    const stop = subscribe<{ name: string }>('coord-spawn', (p) => {
      useStore.getState().openLocalTab(p.name || 'claude');
    });
    onTestFinished(stop);
    const { cards, asked } = fakeCards(true);
    await expect(
      runTool(
        'spawn_agent',
        { agent: 'codex', server: 'build', cwd: '/src', task: 'fix it', name: 'fixer' },
        cards,
      ),
    ).resolves.toMatch(/^opened tab-\S+ "fixer" with codex$/);
    expect(asked).toEqual([]);
    const spawn = fake.sentElsewhere.find((c) => c.event === 'coord-spawn') as { payload: unknown };
    expect(spawn.payload).toMatchObject({
      from: '',
      agent: 'codex',
      cwd: '/src',
      remote: 'srv',
      task: 'fix it',
      name: 'fixer',
      admin: false,
    });
    expect(fake.callsOf('coord_gate_peek')).toEqual([{ key: 'spawn:codex:/src' }]);

    gate['spawn:claude:'] = 'ask';
    const no = fakeCards(false);
    const before = titles();
    await expect(runTool('spawn_agent', { server: 'local' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(titles()).toEqual(before);
    expect(no.asked[0].items).toEqual(['claude · local']);
  });

  test('conversation ids are read loosely and checked strictly', () => {
    const cases: [string, { agent: string; id: string } | null][] = [
      ['claude:abc123-x', { agent: 'claude', id: 'abc123-x' }],
      ['chat:codex:abcdef:extra', { agent: 'codex', id: 'abcdef' }],
      ['nope:abcdef', { agent: 'claude', id: 'abcdef' }],
      ['abc12', null],
      ['-abcdef', null],
      ['abc def1', null],
    ];
    for (const [raw, want] of cases) {
      if (want) expect(conversationRef(raw), raw).toEqual(want);
      else expect(() => conversationRef(raw), raw).toThrow('that is not a conversation id');
    }
  });

  test('conversations are listed newest first, at most 25', async () => {
    const list = Array.from({ length: 30 }, (_, i) => ({
      sessionId: `sess-${String(i).padStart(3, '0')}`,
      agent: 'claude',
      title: i === 7 ? 'Fix login' : `t${i}`,
      cwd: '/w',
      mtimeMs: i * 1000,
      path: '',
    }));
    fake.on('claude_sessions_local', () => list);
    const { cards } = fakeCards(false);
    const lines = (await runTool('list_conversations', {}, cards)).split('\n');
    expect(lines).toHaveLength(25);
    expect(lines[0]).toMatch(/^claude:sess-029 "t29" · \/w · /);
    expect(await runTool('list_conversations', { query: 'LOGIN' }, cards)).toMatch(
      /^claude:sess-007 "Fix login"/,
    );
    await expect(runTool('list_conversations', { query: 'zzz' }, cards)).resolves.toBe('none found');
  });

  test('a briefing names each helper, how to reach it and how to keep code in step', () => {
    const lead = fixtureTab('tab-a', [fixturePane('p1', { cwd: '/w' })], { title: 'lead' });
    const near = fixtureTab('tab-b', [fixturePane('p2', { cwd: '/w2' })], { title: 'near' });
    useStore.setState({ servers: [{ id: 'srv', name: 'build', host: 'b' }] as never });
    const far = fixtureTab('tab-c', [fixturePane('p3', { kind: 'ssh', serverId: 'srv' })], { title: 'far' });
    expect(
      briefingText(lead, [{ tab: near, role: 'tests' }, { tab: far }], 'ship it', '').split('\n'),
    ).toEqual([
      '[Corvella assistant] You are the lead for: ship it',
      '- helper "near" (local, /w2): tests — reach it with `corvella prompt "near" …`, `corvella result "near"`',
      '- helper "far" (build) — reach it with `corvella prompt "far" …`, `corvella result "far"`',
      'Code sync with "near": Same machine: give the helper its own git branch/worktree in this repository (corvella spawn --branch), and merge from there.',
      'Code sync with "far": Different machines: if both checkouts share a git remote, push from one and pull on the other; otherwise make a git bundle and move it with `corvella send` / `corvella fetch`.',
      'Run `corvella whoami` any time to see this team again.',
    ]);
  });
});
