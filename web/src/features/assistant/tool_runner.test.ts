import { afterEach, beforeAll, beforeEach, describe, expect, onTestFinished, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixturePaneView, fixtureTab } from '../../testing/tab_fixtures';
import { registerPaneView } from '../terminal/pane_registry';
import { panesOf, type Pane } from '../../store/tab_types';
import type { AssistantPlan } from './assistant_model';
import { fakeCards, runTool } from './tool_cards_fixture';
import { chiefAppCall, toolSummary } from './tool_runner';

beforeAll(() => loadMessages('en'));

const run = runTool;

const titles = () => useStore.getState().tabs.map((t) => t.title);

describe('the tool runner', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = installFakeBackend();
    fake.on('coord_gate_peek', () => 'allow');
    useStore.setState({
      locale: 'en' as never,
      settings: { assistantConfirm: 'always' } as never,
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1')], { title: 'web' }),
        fixtureTab('tab-2', [fixturePane('p2')], { title: 'api' }),
        fixtureTab('tab-3', [fixturePane('p3')], { title: 'chief', chief: true }),
      ],
      activeTabId: 'tab-1',
    });
  });
  afterEach(() => fake.uninstall());

  test('refuses what it has no handler for', async () => {
    const { cards, asked } = fakeCards(true);
    for (const tool of ['nope', 'constructor', 'toString'])
      await expect(run(tool, {}, cards)).rejects.toThrow(`unknown tool '${tool}'`);
    expect(asked).toEqual([]);
  });

  test('asks on the chat card as the setting says, and a no changes nothing', async () => {
    const no = fakeCards(false);
    await expect(run('rename_tab', { tab: 'web', name: 'front' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked).toEqual([
      { chatId: 'c1', tool: 'rename_tab', title: 'Rename the tab: web', items: [], warn: undefined },
    ]);
    expect(titles()).toEqual(['web', 'api', 'chief']);

    const yes = fakeCards(true);
    await expect(run('rename_tab', { tab: 'web', name: ' front ' }, yes.cards)).resolves.toBe(
      'renamed "web" to "front"',
    );
    expect(titles()).toEqual(['front', 'api', 'chief']);

    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    const risky = fakeCards(false);
    await expect(run('focus_tab', { tab: 'api' }, risky.cards)).resolves.toBe('showing "api"');
    expect(risky.asked).toEqual([]);
    expect(useStore.getState().activeTabId).toBe('tab-2');
  });

  test('a handler refuses before anyone is asked, and never sees the chief', async () => {
    const { cards, asked } = fakeCards(true);
    await expect(run('rename_tab', { tab: 'web' }, cards)).rejects.toThrow(/^name is required$/);
    await expect(run('focus_tab', { tab: 'chief' }, cards)).rejects.toThrow(
      /^no tab called 'chief'\. Tabs: tab-1 "web", tab-2 "api"\./,
    );
    await expect(run('focus_tab', 'not an object', cards)).resolves.toBe('showing "web"');
    expect(asked.filter((a) => a.tool === 'rename_tab')).toEqual([]);
  });

  test('an approved plan step runs unasked for its own target only, and is marked', async () => {
    const plan: AssistantPlan = {
      reqId: 'plan-1',
      title: 'tidy',
      status: 'running',
      steps: [
        { id: '1', label: 'rename', tool: 'rename_tab', args: { tab: 'web' }, risky: false, state: 'wait' },
      ],
    };
    const failing = fakeCards(true, plan);
    await expect(run('rename_tab', { tab: 'web' }, failing.cards)).rejects.toThrow('name is required');
    expect(failing.marks).toEqual([
      ['1', 'run'],
      ['1', 'fail', 'name is required'],
    ]);
    const own = fakeCards(false, plan);
    await expect(run('rename_tab', { tab: 'web', name: 'front' }, own.cards)).resolves.toBe(
      'renamed "web" to "front"',
    );
    expect(own.asked).toEqual([]);
    expect(own.marks).toEqual([
      ['1', 'run'],
      ['1', 'ok'],
    ]);

    const other = fakeCards(false, plan);
    await expect(run('rename_tab', { tab: 'api', name: 'back' }, other.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(other.asked).toHaveLength(1);
    expect(other.marks).toEqual([]);
  });

  test('a step that names no target asks at its call, and one that does covers that target only', async () => {
    useStore.setState({
      settings: { assistantConfirm: 'risky' } as never,
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude' })], {
          title: 'alpha',
        }),
        fixtureTab('tab-2', [fixturePane('p2', { sessionId: 's-2', agentProc: 'claude' })], {
          title: 'beta',
        }),
      ],
    });
    fake.on('type_prompt', () => null);
    const plan = (args?: Record<string, unknown>): AssistantPlan => ({
      reqId: 'plan-1',
      title: 'say hi',
      status: 'running',
      steps: [
        { id: '1', label: 'Type hi into alpha', tool: 'send_to_pane', args, risky: false, state: 'wait' },
      ],
    });
    const cases: { step?: Record<string, unknown>; tab: string; asked: boolean }[] = [
      { step: undefined, tab: 'beta', asked: true },
      { step: undefined, tab: 'alpha', asked: true },
      { step: { text: 'hi' }, tab: 'beta', asked: true },
      { step: { tab: 'alpha' }, tab: 'beta', asked: true },
      { step: { tab: 'alpha' }, tab: 'alpha', asked: false },
      { step: { tab: 'alpha', text: 'hi' }, tab: 'alpha', asked: false },
    ];
    for (const c of cases) {
      const { cards, asked } = fakeCards(false, plan(c.step));
      const outcome = await run('send_to_pane', { tab: c.tab, text: 'hi' }, cards).catch(
        (e: Error) => e.message,
      );
      expect(outcome, JSON.stringify(c)).toBe(c.asked ? 'user declined' : `typed into "${c.tab}"`);
      expect(asked.length, JSON.stringify(c)).toBe(c.asked ? 1 : 0);
    }
    expect(fake.callsOf('type_prompt').map((a: { sessionId: string }) => a.sessionId)).toEqual([
      's-1',
      's-1',
    ]);
  });

  test('lists the tabs it may see, one line each', async () => {
    useStore.setState({
      servers: [{ id: 'srv', name: 'build box', host: 'b.example' }] as never,
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { cwd: '/w/app' }), fixturePane('p2')], { title: 'web' }),
        fixtureTab(
          'tab-2',
          [
            fixturePane('p3', {
              kind: 'ssh',
              serverId: 'srv',
              status: 'connecting',
              agentProc: 'claude',
              agentState: 'waiting',
              agentLastLine: 'Allow edit? ' + 'x'.repeat(200),
            }),
          ],
          { title: 'api', link: { leadPaneId: 'p1' } },
        ),
        fixtureTab('tab-3', [fixturePane('p4', { kind: 'ssh', host: 'h.example', agentLive: true })], {
          title: 'far',
        }),
        fixtureTab('tab-4', [fixturePane('p5')], { title: 'chief', chief: true }),
      ],
      activeTabId: 'tab-2',
    });
    const { cards, asked } = fakeCards(false);
    const text = await run('list_tabs', {}, cards);
    expect(text.split('\n')).toEqual([
      'tab-1 "web" · on local · in /w/app · shell (no agent running) · 2 panes',
      `tab-2 "api" · on build box · claude waiting · connecting · asking: Allow edit? ${'x'.repeat(108)} · helper of tab-1 "web" · (current)`,
      'tab-3 "far" · on h.example · agent running',
    ]);
    expect(asked).toEqual([]);
    useStore.setState({ tabs: [] });
    await expect(run('list_tabs', {}, cards)).resolves.toBe('no tabs open');
  });

  test('typing into a pane passes the approval gate under its own key', async () => {
    const refused = 'refused — you chose to always refuse this for this session';
    useStore.setState({
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude' })], { title: 'web' }),
        fixtureTab('tab-2', [fixturePane('p2', { sessionId: 's-2' })], { title: 'sh' }),
        fixtureTab('tab-3', [fixturePane('p3')], { title: 'off' }),
      ],
    });
    fake.on('ssh_send', () => null);
    fake.on('type_prompt', () => null);
    const typed = () => fake.paneInput();
    const cases: {
      gate: string;
      setting: string;
      tab: string;
      submit?: boolean;
      asked: boolean;
      warn?: boolean;
      result: string;
    }[] = [
      { gate: 'ask', setting: 'never', tab: 'web', asked: true, result: 'user declined' },
      { gate: 'allow', setting: 'risky', tab: 'web', asked: true, result: 'user declined' },
      { gate: 'allow', setting: 'never', tab: 'sh', asked: true, warn: true, result: 'user declined' },
      { gate: refused, setting: 'never', tab: 'web', asked: false, result: refused },
      { gate: 'allow', setting: 'never', tab: 'web', asked: false, result: 'typed into "web"' },
      {
        gate: 'allow',
        setting: 'never',
        tab: 'web',
        submit: false,
        asked: false,
        result: 'typed into "web"',
      },
    ];
    for (const c of cases) {
      fake.on('coord_gate_peek', () => c.gate);
      useStore.setState({ settings: { assistantConfirm: c.setting } as never });
      const { cards, asked } = fakeCards(false);
      const outcome = await run('send_to_pane', { tab: c.tab, text: 'go on', submit: c.submit }, cards).catch(
        (e: Error) => e.message,
      );
      expect(outcome, JSON.stringify(c)).toBe(c.result);
      expect(asked.length, JSON.stringify(c)).toBe(c.asked ? 1 : 0);
      if (c.asked)
        expect(asked[0]).toMatchObject({
          items: [c.tab, 'go on'],
          warn: c.warn
            ? 'No agent is running there — this goes to the shell and runs as a command'
            : undefined,
        });
    }
    expect(fake.callsOf('coord_gate_peek').map((c: { key: string }) => c.key)).toEqual([
      'prompt:s-1',
      'prompt:s-1',
      'prompt:s-2',
      'prompt:s-1',
      'prompt:s-1',
      'prompt:s-1',
    ]);
    // Only the two allowed calls typed: the first pressed Enter after the text.
    expect(typed()).toEqual([
      ['s-1', 'go on'],
      ['s-1', '\r'],
      ['s-1', 'go on'],
    ]);
    const { cards } = fakeCards(true);
    await expect(run('send_to_pane', { tab: 'off', text: 'x' }, cards)).rejects.toThrow(
      /^"off" is not connected$/,
    );
    await expect(run('send_to_pane', { tab: 'web', text: '' }, cards)).rejects.toThrow(/^text is required$/);
    // No card of the chat's speaks for more than its one call.
    expect(fake.callsOf('coord_gate_answer')).toEqual([]);
  });

  test('arranges tabs and panes without asking under the default setting', async () => {
    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    useStore.getState().setActive('tab-1');
    const { cards, asked } = fakeCards(false);
    await expect(run('move_tab', { tab: 'web', target: 'api', after: true }, cards)).resolves.toBe(
      'moved "web" after "api"',
    );
    expect(titles()).toEqual(['api', 'web', 'chief']);
    await expect(run('split_pane', { tab: 'api', dir: 'down' }, cards)).resolves.toBe('split "api" down');
    const api = () => useStore.getState().tabs.find((t) => t.id === 'tab-2')!;
    expect(api().layout).toMatchObject({ type: 'split', dir: 'col' });
    await expect(run('resize_split', { tab: 'api', ratio: 1.5 }, cards)).resolves.toBe('"api" split at 90%');
    expect(api().layout).toMatchObject({ ratio: 0.9 });
    await expect(run('resize_split', { tab: 'web', ratio: 0.3 }, cards)).rejects.toThrow(
      /^"web" is not split$/,
    );
    await expect(run('resize_split', { tab: 'api' }, cards)).rejects.toThrow(/^ratio is required$/);
    await expect(run('zoom_pane', { tab: 'web' }, cards)).resolves.toBe('maximized a pane of "web"');
    await expect(run('zoom_pane', { tab: 'web' }, cards)).resolves.toBe('restored "web"');
    await expect(run('set_view', { sidebar: 'rail', autoHide: true }, cards)).resolves.toBe('done');
    expect([useStore.getState().sidebarMode, useStore.getState().autoHide]).toEqual(['rail', true]);
    await expect(run('set_language', { locale: 'fr' }, cards)).rejects.toThrow(
      /^locale must be ko, en, zh or ja$/,
    );
    expect(asked).toEqual([]);
  });

  test('marks the notices of the named tabs read, or all of them', async () => {
    const done = (id: string) => fixturePane(id, { agentState: 'done', agentStateAt: 5 });
    useStore.setState({
      settings: { assistantConfirm: 'never' } as never,
      attnRead: {},
      tabs: [
        fixtureTab('tab-1', [done('p1'), done('p2')], { title: 'web' }),
        fixtureTab('tab-2', [done('p3')], { title: 'api' }),
      ],
    });
    const { cards } = fakeCards(false);
    await expect(run('mark_read', { tabs: ['web'] }, cards)).resolves.toBe('marked read');
    expect(Object.keys(useStore.getState().attnRead).sort()).toEqual(['p1', 'p2']);
    await expect(run('mark_read', { tabs: ['nowhere'] }, cards)).rejects.toThrow(/^no tab called 'nowhere'/);
    await run('mark_read', {}, cards);
    expect(Object.keys(useStore.getState().attnRead).sort()).toEqual(['p1', 'p2', 'p3']);
  });

  test('tells which agents wait for the person and which have finished, until read', async () => {
    const agent = (id: string, extra: Partial<Pane>) =>
      fixturePane(id, { sawAgent: true, agentStateAt: 5, ...extra });
    useStore.setState({
      settings: { assistantConfirm: 'never' } as never,
      attnRead: {},
      tabs: [
        fixtureTab('tab-1', [agent('p1', { agentState: 'waiting', agentLastLine: 'Allow edit?' })], {
          title: 'web',
        }),
        fixtureTab(
          'tab-2',
          [agent('p2', { agentState: 'done' }), fixturePane('p3', { agentState: 'done' })],
          {
            title: 'api',
          },
        ),
        fixtureTab('tab-3', [agent('p4', { agentState: 'working' })], { title: 'busy' }),
        fixtureTab('tab-4', [agent('p5', { agentState: 'waiting' })], { title: 'chief', chief: true }),
      ],
    });
    const { cards } = fakeCards(false);
    await expect(run('list_attention', {}, cards)).resolves.toBe(
      'tab-1 "web" · wants you · Allow edit?\ntab-2 "api" · finished',
    );
    await run('mark_read', {}, cards);
    await expect(run('list_attention', {}, cards)).resolves.toBe('nothing waiting');
  });

  test('ties a helper to its lead through the gate under the pair of panes, and unties it', async () => {
    useStore.setState({
      settings: { assistantConfirm: 'never' } as never,
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1' })], { title: 'lead' }),
        fixtureTab('tab-2', [fixturePane('p2', { sessionId: 's-2' })], { title: 'helper' }),
      ],
    });
    fake.on('coord_gate_peek', () => 'ask');
    const declined = fakeCards(false);
    await expect(run('link_tabs', { lead: 'lead', helper: 'helper' }, declined.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(declined.asked[0]?.items).toEqual(['lead → helper']);
    expect(fake.callsOf('coord_gate_peek')).toEqual([{ key: 'link:s-1:s-2' }]);
    expect(useStore.getState().tabs[1].link).toBeUndefined();

    fake.on('coord_gate_peek', () => 'allow');
    const { cards, asked } = fakeCards(false);
    await expect(run('link_tabs', { lead: 'lead', helper: 'lead' }, cards)).rejects.toThrow(
      /^lead and helper are the same tab$/,
    );
    await expect(run('link_tabs', { lead: 'lead', helper: 'helper' }, cards)).resolves.toBe(
      '"helper" now helps "lead"',
    );
    expect(useStore.getState().tabs[1].link).toEqual({ leadPaneId: 'p1' });
    expect(asked).toEqual([]);
    // Unlinking asks at its call, whatever an approved plan says.
    const unlink = fakeCards(true);
    await expect(run('unlink_tab', { tab: 'helper' }, unlink.cards)).resolves.toBe(
      'disconnected "lead" and "helper"',
    );
    await expect(run('unlink_tab', { tab: 'helper' }, unlink.cards)).resolves.toBe(
      '"helper" was not connected',
    );
    expect(unlink.asked.map((c) => c.tool)).toEqual(['unlink_tab', 'unlink_tab']);
  });

  test('turns broadcast typing and session logging on and off', async () => {
    useStore.setState({
      settings: { assistantConfirm: 'risky' } as never,
      broadcast: false,
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1' })], { title: 'web' }),
        fixtureTab('tab-2', [fixturePane('p2')], { title: 'off' }),
      ],
    });
    fake.on('coord_gate_peek', () => 'allow');
    const no = fakeCards(false);
    await expect(run('set_broadcast', { on: true }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0]?.items).toEqual(['On']);
    expect(useStore.getState().broadcast).toBe(false);
    const yes = fakeCards(true);
    await expect(run('set_broadcast', {}, yes.cards)).resolves.toBe('broadcast typing on');
    expect(useStore.getState().broadcast).toBe(true);
    expect(fake.callsOf('coord_gate_peek').map((c: { key: string }) => c.key)).toEqual([
      'broadcast',
      'broadcast',
    ]);

    const logged: [string, boolean][] = [];
    const real = useStore.getState().setSessionLogging;
    onTestFinished(() => useStore.setState({ setSessionLogging: real }));
    useStore.setState({
      setSessionLogging: (id: string, on: boolean) => void logged.push([id, on]),
    } as never);
    await expect(run('set_session_logging', { tab: 'web', on: false }, yes.cards)).resolves.toBe(
      'logging of "web" off',
    );
    await expect(run('set_session_logging', { tab: 'off' }, yes.cards)).rejects.toThrow(
      /^"off" is not connected$/,
    );
    expect(logged).toEqual([['s-1', false]]);
  });

  test('closing a pane with an agent running asks even under "never"', async () => {
    useStore.setState({
      settings: { assistantConfirm: 'never' } as never,
      tabs: [
        fixtureTab(
          'tab-1',
          [
            fixturePane('p1', { sessionId: 's-1', title: 'shell' }),
            fixturePane('p2', { sessionId: 's-2', title: 'claude', agentProc: 'claude' }),
          ],
          { title: 'web' },
        ),
      ],
      activeTabId: 'tab-1',
    });
    fake.on('coord_gate_peek', () => 'allow');
    const panes = () => panesOf(useStore.getState().tabs[0].layout).map((p) => p.id);
    const no = fakeCards(false);
    await expect(run('close_pane', { tab: 'web', pane: 2 }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0]).toMatchObject({ items: ['web · claude'], warn: '1 of these have an agent running' });
    expect(panes()).toEqual(['p1', 'p2']);
    await expect(run('close_pane', { tab: 'web', pane: 3 }, no.cards)).rejects.toThrow(/^no such pane$/);
    await expect(run('close_pane', { tab: 'web', pane: 1 }, no.cards)).resolves.toBe(
      'closed a pane of "web"',
    );
    expect(panes()).toEqual(['p2']);
    expect(no.asked).toHaveLength(1);
    expect(fake.callsOf('coord_gate_peek').map((c: { key: string }) => c.key)).toEqual([
      'close:s-2',
      'close:s-1',
    ]);
  });

  test('reads the last lines a pane shows, as many as asked within bounds', async () => {
    useStore.setState({
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1' })], { title: 'web' }),
        fixtureTab('tab-2', [fixturePane('p2', { sessionId: 's-2' })], { title: 'hidden' }),
        fixtureTab('tab-3', [fixturePane('p3')], { title: 'off' }),
      ],
    });
    let rows = Array.from({ length: 500 }, (_, i) => `row ${i}`);
    const asked: number[] = [];
    const unregister = registerPaneView({
      ...fixturePaneView('p1', () => rows, 's-1'),
      readScreenLines: (n) => {
        asked.push(n);
        return rows.slice(-n);
      },
    });
    const { cards } = fakeCards(false);
    try {
      await expect(run('read_pane', { tab: 'web', lines: 2 }, cards)).resolves.toBe('row 498\nrow 499');
      for (const lines of [0, -3, 1000, 'ten', undefined])
        await run('read_pane', { tab: 'web', lines }, cards);
      expect(asked).toEqual([2, 60, 60, 400, 60, 60]);
      rows = ['', '  '];
      await expect(run('read_pane', { tab: 'web' }, cards)).resolves.toBe('(empty screen)');
      await expect(run('read_pane', { tab: 'hidden' }, cards)).rejects.toThrow(
        /^"hidden" is not on screen yet — focus_tab it first, then read again$/,
      );
      await expect(run('read_pane', { tab: 'off' }, cards)).rejects.toThrow(/^"off" is not connected$/);
    } finally {
      unregister();
    }
  });

  test("reads a pane agent's last answer from its conversation", async () => {
    useStore.setState({
      tabs: [
        fixtureTab(
          'tab-1',
          [
            fixturePane('p1', {
              kind: 'ssh',
              serverId: 'srv',
              agentProc: 'codex',
              cwd: '/w',
              agentState: 'working',
              agentSession: { sessionId: 'conv-1', at: 1 },
            }),
          ],
          { title: 'web' },
        ),
      ],
    });
    fake.on('assistant_pane_result', () => 'the answer');
    const { cards } = fakeCards(false);
    await expect(run('pane_result', { tab: 'web' }, cards)).resolves.toBe(
      '(still working — answer so far)\nthe answer',
    );
    expect(fake.callsOf('assistant_pane_result')).toEqual([
      { kind: 'ssh', serverId: 'srv', agent: 'codex', agentSession: 'conv-1', cwd: '/w' },
    ]);
    fake.on('assistant_pane_result', () => null);
    await expect(run('pane_result', { tab: 'web' }, cards)).resolves.toBe(
      '"web" has not answered yet (working)',
    );
  });
});

describe('toolSummary', () => {
  test.each([
    ['en', 'open_tab', {}, 'Open a tab'],
    ['en', 'open_tab', { target: 'local' }, 'Open a tab: local'],
    ['en', 'close_tabs', { tabs: ['a', 3, 'b'], where: 'idle' }, 'Close tabs: a, 3, b (where: idle)'],
    [
      'en',
      'transfer_file',
      { from: 'alpha', to: 'laptop:Helper', paths: ['a.txt', 'b.txt'] },
      'Copy files (from: alpha; to: laptop:Helper; paths: a.txt, b.txt)',
    ],
    [
      'en',
      'start_talk',
      { a: 'alpha', b: 'beta', topic: 'api' },
      'Start a peer talk: api (a: alpha; b: beta)',
    ],
    ['en', 'rename_tab', { tab: '', name: 'x' }, 'Rename the tab: x'],
    ['en', 'rename_tab', 'nonsense', 'Rename the tab'],
    ['en', 'set_settings', { changes: {} }, 'Change settings'],
    ['en', 'list_tabs', {}, 'Listed tabs'],
    ['zh', 'open_tab', {}, '打开标签页'],
    ['en', 'no_such_tool', { tab: 'web' }, 'no_such_tool: web'],
    ['en', 'no_such_tool', {}, 'no_such_tool'],
  ])('%s %s %o: %s', async (locale, tool, args, want) => {
    await loadMessages(locale);
    useStore.setState({ locale: locale as never });
    expect(toolSummary(tool, args)).toBe(want);
  });
});

describe('chiefAppCall', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = installFakeBackend();
    useStore.setState({
      locale: 'en' as never,
      tabs: [fixtureTab('tab-1', [fixturePane('p1')], { title: 'web' })],
      activeTabId: 'tab-1',
    });
  });
  afterEach(() => fake.uninstall());

  test('lists and describes only the tools it can run, never the chat cards', async () => {
    const list = await chiefAppCall('list', '', {});
    expect(list.ok).toBe(true);
    const lines = (list as { text: string }).text.split('\n');
    // Every tool but the chat's own cards, each with its handler.
    expect(lines).toHaveLength(134);
    expect(lines).toContain('focus_tab — Show a tab to the person.');
    expect(lines.some((l) => l.startsWith('remove_pc  [asks] — '))).toBe(true);
    expect(lines.some((l) => l.startsWith('send_to_pane  [asks] — '))).toBe(true);
    expect(lines.some((l) => l.startsWith('ask_user') || l.startsWith('propose_plan'))).toBe(false);
    expect(await chiefAppCall('describe', 'ask_user', {})).toEqual({
      ok: false,
      error: "no app tool 'ask_user' for the chief — see corvella app",
    });
    const described = await chiefAppCall('describe', 'focus_tab', {});
    expect((described as { text: string }).text).toMatch(
      /^focus_tab: Show a tab to the person\.\nargs: \{\n "tab": \{/,
    );
  });

  test('plans and runs without a card, and answers failures as replies', async () => {
    expect(await chiefAppCall('plan', 'rename_tab', { tab: 'web', name: 'x' })).toEqual({
      ok: true,
      risky: false,
      summary: 'Rename the tab: web',
    });
    expect(await chiefAppCall('run', 'focus_tab', { tab: 'web' })).toEqual({
      ok: true,
      text: 'showing "web"',
    });
    expect(await chiefAppCall('run', 'rename_tab', { tab: 'nowhere', name: 'x' })).toMatchObject({
      ok: false,
    });
    expect(await chiefAppCall('run', 'open_pc_helper', { tab: 'web', pc: 'desk' })).toEqual({
      ok: false,
      error: "no other PC is linked — link one first (sidebar 'Linked PCs' → invite)",
    });
  });
});
