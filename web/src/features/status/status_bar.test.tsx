import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Settings } from '../../api/records';
import { base64ToBytes } from '../../ipc/base64';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { paletteChipLabel } from '../keys/chords';
import { notifyUser } from '../alerts/notify_user';
import { StatusBar } from './status_bar';
import {
  BudgetWatch,
  agentCounts,
  paneBadge,
  shortCount,
  typedUploadPath,
  usageTotalOf,
  folderChipText,
} from './status_model';
import { groupRows, serverGroups } from './remote_usage';
import { useUsage } from '../usage/usage_store';
import { useLimits } from '../limits/limit_alerts';
import {
  LOCAL_READING,
  PLANS_READING,
  REMOTE_READING,
  runReadingsNow,
  startReadings,
} from './usage_readings';

vi.mock('../alerts/notify_user', () => ({ notifyUser: vi.fn() }));

const pane = fixturePane;
const tab = fixtureTab;

describe('rules', () => {
  test('budget warnings rise once per crossing: 7 → 8.5 → 12 → 5 → 9 of 10', () => {
    const watch = new BudgetWatch();
    expect([7, 8.5, 12, 5, 9].map((cost) => watch.check('p', cost, 10))).toEqual([null, 1, 2, null, 1]);
    expect(watch.check('none', 50, 0)).toBeNull();
  });

  test('agents by state, stalled as waiting, the chief tab and closed panes left out', () => {
    const tabs = [
      tab('a', [
        pane('1', { agentState: 'waiting' }),
        pane('2', { agentState: 'stalled' }),
        pane('3', { agentState: 'working' }),
      ]),
      tab('b', [pane('4', { agentState: 'done' }), pane('5', { agentState: 'working', status: 'closed' })]),
      tab('c', [pane('6', { agentState: 'working' })], { chief: true }),
    ];
    expect(agentCounts(tabs)).toEqual({ waiting: 2, working: 1, done: 1 });
  });

  test.each([
    [{ status: 'connected', agentState: 'idle' }, 'status-badge connected', 'status.connected'],
    [{ status: 'connected', agentState: 'working' }, 'status-badge agent-working', 'agent.working'],
    [{ status: 'closed', agentState: 'waiting' }, 'status-badge closed', 'status.closed'],
  ] as const)('badge of %j', (fields, className, textKey) => {
    expect(paneBadge(pane('x', fields))).toEqual({ className, textKey });
  });

  test.each([
    [999, '999'],
    [1_000, '1.0k'],
    [1_234_567, '1.2M'],
  ])('short count %d', (n, shown) => {
    expect(shortCount(n)).toBe(shown);
  });

  test.each([
    ['a plain path as it is', '/tmp/a.png', 'posix', '/tmp/a.png '],
    ['blanks quoted for the shell', '/tmp/my shot.png', 'posix', "'/tmp/my shot.png' "],
    ['command text never runs', '/tmp/$(reboot)`x`.png', 'posix', "'/tmp/$(reboot)`x`.png' "],
    ['a control character refused', '/tmp/a\nb.png', 'posix', null],
    ['PowerShell quoting', 'C:\\a b.png', 'powershell', "'C:\\a b.png' "],
  ] as const)('typed upload path: %s', (_name, path, kind, typed) => {
    expect(typedUploadPath(path, kind)).toBe(typed);
  });

  test.each([
    ['default outside a terminal', {}, false, 'Ctrl+K'],
    ['default inside a terminal', {}, true, 'Ctrl+Shift+K'],
    ['unbound', { togglePalette: '' }, true, ''],
    ['rebound', { togglePalette: 'ctrl+alt+p' }, true, 'Ctrl+Alt+P'],
    ['Ctrl+K taken by another action', { openSettings: 'ctrl+k' }, false, ''],
    ['Ctrl+Shift+K taken inside a terminal', { newLocal: 'ctrl+shift+k' }, true, ''],
  ])('palette key: %s', (_name, keybinds, inTerminal, label) => {
    expect(paletteChipLabel(keybinds, inTerminal)).toBe(label);
  });
});

describe('readings', () => {
  afterEach(() => vi.useRealTimers());

  test('local at 3 s then every 30 s, plans at once and every 5 min; skipped while hidden and run on return', () => {
    vi.useFakeTimers();
    const runs: string[] = [];
    let hidden = false;
    let visible: () => void = () => {};
    const reading = (name: string, times: typeof LOCAL_READING) => ({
      ...times,
      run: async () => void runs.push(name),
    });
    const stop = startReadings(
      [reading('local', LOCAL_READING), reading('plans', PLANS_READING), reading('remote', REMOTE_READING)],
      {
        hidden: () => hidden,
        onVisible: (run) => {
          visible = run;
          return () => {};
        },
      },
    );
    expect(runs).toEqual(['plans']);
    vi.advanceTimersByTime(3_000);
    expect(runs).toEqual(['plans', 'local']);
    vi.advanceTimersByTime(12_000);
    expect(runs).toEqual(['plans', 'local', 'remote']);
    vi.advanceTimersByTime(18_000);
    expect(runs).toEqual(['plans', 'local', 'remote', 'local']);
    hidden = true;
    vi.advanceTimersByTime(300_000);
    expect(runs).toHaveLength(4);
    hidden = false;
    visible();
    expect(runs.slice(4).sort()).toEqual(['local', 'plans', 'remote']);
    stop();
    vi.advanceTimersByTime(600_000);
    expect(runs).toHaveLength(7);
  });

  test('asked to run now, only readings still running run, and not while hidden', () => {
    vi.useFakeTimers();
    const runs: string[] = [];
    let hidden = false;
    const page = { hidden: () => hidden, onVisible: () => () => {} };
    const stopA = startReadings([{ ...REMOTE_READING, run: async () => void runs.push('a') }], page);
    const stopB = startReadings([{ ...REMOTE_READING, run: async () => void runs.push('b') }], page);
    runReadingsNow();
    expect(runs.sort()).toEqual(['a', 'b']);
    stopA();
    runReadingsNow();
    expect(runs).toEqual(['a', 'b', 'b']);
    hidden = true;
    runReadingsNow();
    expect(runs).toHaveLength(3);
    stopB();
  });
});

describe('usage on servers', () => {
  const ssh = (id: string, serverId: string): Pane => pane(id, { kind: 'ssh', serverId });
  const srv = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    name: id,
    host: 'Box.lan',
    user: 'Me',
    ...extra,
  });
  const total = (costUsd: number, input = 0) => ({
    costUsd,
    input,
    output: 0,
    cacheRead: 0,
    cacheWrite: 0,
    messages: 1,
    found: true,
  });

  test('one group per account; a folder named twice, once with a trailing slash, counts once', () => {
    const servers = [
      srv('a', { cwd: '/w/app/' }),
      srv('b', { cwd: '/w/app', user: 'me' }),
      srv('c', { port: 2222 }),
      srv('d'),
    ];
    const tabs = [
      tab('t', [ssh('1', 'a'), ssh('2', 'b'), ssh('3', 'c')]),
      tab('u', [ssh('4', 'gone'), pane('5')]),
    ];
    const groups = serverGroups(tabs, servers);
    expect(groups.map((g) => [g.key, g.servers.map((s) => s.id), g.folders.map((f) => f.path)])).toEqual([
      ['me@box.lan:22', ['a', 'b'], ['/w/app']],
      ['me@box.lan:2222', ['c'], []],
    ]);
  });

  test('rows: one per folder with usage, and a remainder when the folders leave cost over', () => {
    const servers = [srv('a', { cwd: '/w/app' }), srv('b')];
    const [group] = serverGroups([tab('t', [ssh('1', 'a'), ssh('2', 'b')])], servers);
    const rows = groupRows(group, usageTotalOf(total(3, 100))!, [total(1, 40)]);
    expect(rows.map((r) => [r.key, r.folder, r.usage.costUsd, r.usage.input, r.rest ?? false])).toEqual([
      ['a', '/w/app', 1, 40, false],
      ['b', 'Box.lan', 2, 60, false],
    ]);
    const [only] = serverGroups([tab('t', [ssh('1', 'a')])], servers);
    expect(groupRows(only, usageTotalOf(total(1, 40))!, [total(1, 40)])).toHaveLength(1);
    expect(groupRows(only, usageTotalOf(total(2))!, [total(1)]).at(-1)).toMatchObject({
      key: `${only.key}:rest`,
      rest: true,
    });
  });
});

describe('the bar', () => {
  let fake: FakeBackend;
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    fake = installFakeBackend();
    fake.on('agent_plans', () => []);
    fake.on('usage_report', () => ({
      total: { costUsd: 1.5, messages: 3, input: 1200, output: 0, cacheRead: 0, cacheWrite: 0, found: true },
      byProject: [],
      recent: [],
    }));
    fake.on('ssh_send', () => null);
    useStore.setState({ locale: 'en', settings: {} as Settings, projects: [], servers: [] });
  });
  afterEach(() => {
    cleanup();
    fake.uninstall();
    vi.useRealTimers();
    useStore.setState({ tabs: [], activeTabId: null, settings: null });
  });

  test.each([
    ['default', {}, 'Click: jump to the waiting agent (Ctrl+Shift+A)'],
    ['rebound', { gotoWaiting: 'ctrl+alt+w' }, 'Click: jump to the waiting agent (Ctrl+Alt+W)'],
    ['unbound', { gotoWaiting: '' }, 'Click: jump to the waiting agent'],
  ])('the agent chip names the bound key: %s', (_name, keybinds, tip) => {
    useStore.setState({
      settings: { keybinds } as Settings,
      tabs: [tab('t', [pane('p', { agentState: 'waiting' }), pane('q', { agentState: 'done' })])],
      activeTabId: 't',
    });
    render(<StatusBar />);
    const chip = document.querySelector('.agent-chip.has-waiting')!;
    expect(chip.getAttribute('title')).toBe(tip);
    expect([
      chip.querySelector('.chip-wait')?.textContent,
      chip.querySelector('.chip-done')?.textContent,
    ]).toEqual(['⏸ 1', '✓ 1']);
  });

  test('the chief tab shows no session and no pane chips', () => {
    useStore.setState({
      tabs: [tab('c', [pane('p', { cols: 80, rows: 24 })], { chief: true })],
      activeTabId: 'c',
    });
    render(<StatusBar />);
    expect(document.querySelector('.status-muted')?.textContent).toBe('no active session');
    expect(document.querySelector('.status-dims')).toBeNull();
    expect(document.querySelector('.paste-pick')).toBeNull();
  });

  test('an SSH pane: title, user@host, badge, size and forwards', () => {
    useStore.setState({
      servers: [
        {
          id: 's',
          name: 'box',
          host: 'h',
          forwards: [{ localPort: 8080, remoteHost: 'db', remotePort: 80 }],
        },
      ],
      tabs: [
        tab('t', [
          pane('p', {
            kind: 'ssh',
            serverId: 's',
            user: 'me',
            host: 'h',
            cols: 120,
            rows: 40,
            agentState: 'idle',
          }),
        ]),
      ],
      activeTabId: 't',
    });
    render(<StatusBar />);
    expect(document.querySelector('.status-sep')?.textContent).toBe('me@h');
    expect(document.querySelector('.status-badge')?.textContent).toBe('connected');
    expect(document.querySelector('.status-dims')?.textContent).toBe('120×40');
    expect(document.querySelector('.status-dims')?.getAttribute('title')).toBe(
      'Terminal size: 120 columns × 40 rows (UTF-8 · xterm-256color)',
    );
    expect(document.querySelector('.fwd-chip')?.getAttribute('title')).toBe('localhost:8080 → db:80');
  });

  test.each([
    ['takes the mouse, toolbar on auto', true, undefined, true],
    ['takes the mouse, toolbar always shown', true, 'always', false],
    ['takes the mouse, toolbar never shown', true, 'never', false],
    ['leaves the mouse alone', false, 'auto', false],
  ])('the mouse notice when the program %s', (_name, appMouse, paneToolbar, shown) => {
    useStore.setState({
      settings: (paneToolbar ? { paneToolbar } : {}) as Settings,
      tabs: [tab('t', [pane('p', { appMouse })])],
      activeTabId: 't',
    });
    render(<StatusBar />);
    expect(document.querySelector('.status-item.app-mouse')?.getAttribute('title') ?? null).toBe(
      shown ? 'The program in this pane takes mouse clicks itself · click for details' : null,
    );
  });

  test('the mouse notice popover: kept by its own clicks, closed by others and by blur; its buttons', () => {
    const real = useStore.getState();
    const updateSettings = vi.fn();
    const toggleSettings = vi.fn();
    useStore.setState({
      updateSettings,
      toggleSettings,
      tabs: [tab('t', [pane('p', { appMouse: true })])],
      activeTabId: 't',
    });
    try {
      render(<StatusBar />);
      const chip = () => document.querySelector<HTMLElement>('.app-mouse')!;
      const pop = () => document.querySelector('.app-mouse-pop');
      fireEvent.click(chip());
      expect(pop()?.querySelector('b')?.textContent).toBe('The pane toolbar is standing aside');
      fireEvent.click(pop()!.querySelector('.app-mouse-cc')!);
      expect(pop()).not.toBeNull();
      fireEvent.click(document.querySelector('.status-left')!);
      expect(pop()).toBeNull();
      fireEvent.click(chip());
      act(() => void window.dispatchEvent(new Event('blur')));
      expect(pop()).toBeNull();
      fireEvent.click(chip());
      fireEvent.click(chip());
      expect(pop()).toBeNull();
      fireEvent.click(chip());
      fireEvent.click([...pop()!.querySelectorAll('button')].find((b) => b.textContent === 'Open settings')!);
      expect(toggleSettings).toHaveBeenCalledWith(true, 'terminal');
      expect(pop()).toBeNull();
      fireEvent.click(chip());
      fireEvent.click(
        [...pop()!.querySelectorAll('button')].find((b) => b.textContent === 'Always show toolbar')!,
      );
      expect(updateSettings).toHaveBeenCalledWith({ paneToolbar: 'always' });
      expect(pop()).toBeNull();
    } finally {
      useStore.setState({ updateSettings: real.updateSettings, toggleSettings: real.toggleSettings });
    }
  });

  test('a failed usage reading keeps the values shown', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    useStore.setState({ tabs: [tab('t', [pane('p')])], activeTabId: 't' });
    render(<StatusBar />);
    await act(async () => void vi.advanceTimersByTime(3_000));
    await waitFor(() => expect(document.querySelector('.usage')).not.toBeNull());
    fake.on('usage_report', () => {
      throw new Error('scan failed');
    });
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(fake.callsOf('usage_report').length).toBeGreaterThanOrEqual(2);
    expect(document.querySelector('.usage')).not.toBeNull();
  });

  test.each([1e308, null])('a cost of %s shows as too large, never as a figure', async (cost) => {
    fake.on('usage_report', () => ({
      total: { costUsd: cost, messages: 1, input: 1200, output: 0, cacheRead: 0, cacheWrite: 0, found: true },
      byProject: [],
      recent: [],
    }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const view = render(<StatusBar />);
    await act(async () => void vi.advanceTimersByTime(3_000));
    await waitFor(() =>
      expect(view.container.querySelector('.usage')?.textContent).toBe('✦ too large · 1.2k⟳'),
    );
    view.unmount();
  });

  test('with no usage found and no plan window the chip is not shown', async () => {
    fake.on('usage_report', () => ({
      total: { costUsd: 0, messages: 0, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, found: false },
      byProject: [],
      recent: [],
    }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const view = render(<StatusBar />);
    await act(async () => void vi.advanceTimersByTime(3_000));
    await waitFor(() => {
      expect(fake.callsOf('agent_plans').length).toBeGreaterThanOrEqual(1);
      expect(fake.callsOf('usage_report').length).toBeGreaterThanOrEqual(1);
    });
    await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
    expect(view.container.querySelector('.usage')).toBeNull();
    view.unmount();
  });

  test('with no plan window known the chip shows the cost and tokens', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const view = render(<StatusBar />);
    await act(async () => void vi.advanceTimersByTime(3_000));
    await waitFor(() => expect(fake.callsOf('agent_plans').length).toBeGreaterThanOrEqual(1));
    await waitFor(() => expect(view.container.querySelector('.usage')?.textContent).toBe('✦ $1.50 · 1.2k⟳'));
    view.unmount();
  });

  test('budget warnings as toasts while focused, as desktop notices otherwise', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let cost = 8.5;
    fake.on('usage_report', () => ({
      total: { costUsd: cost, messages: 1, found: true },
      byProject: [],
      recent: [],
    }));
    useStore.setState({ settings: { budgetUsd: 10 } as Settings });
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    render(<StatusBar />);
    await act(async () => void vi.advanceTimersByTime(3_000));
    await waitFor(() =>
      expect(useStore.getState().toastMsg).toBe(
        'Past 80% of the budget — Everything — $8.50 in the last 24h of $10.00',
      ),
    );
    expect(notifyUser).not.toHaveBeenCalled();
    focus.mockReturnValue(false);
    cost = 12;
    await act(async () => void vi.advanceTimersByTime(30_000));
    await waitFor(() =>
      expect(notifyUser).toHaveBeenCalledWith(
        'Over the budget',
        'Everything — $12.00 in the last 24h of $10.00',
        'budget:all:2',
      ),
    );
    expect(notifyUser).toHaveBeenCalledOnce();
    focus.mockRestore();
  });

  test("a plan reading over 80 % of Claude's window puts up the limit card; the next reading of that window does not again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const resetsAtMs = Date.now() + 3_600_000;
    let pct = 83;
    fake.on('agent_plans', () => [
      { agent: 'claude', plan: 'max', session: { usedPercent: pct, resetsAtMs }, weekly: null },
    ]);
    useLimits.setState({ card: null });
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    render(<StatusBar />);
    await waitFor(() => expect(useLimits.getState().card).toMatchObject({ pct: 83, level: 80, resetsAtMs }));
    expect(document.querySelector('.plan-chip')?.textContent).toBe('✦ Claude 83%5h');
    act(() => useLimits.setState({ card: null }));
    pct = 90;
    await act(async () => void vi.advanceTimersByTime(300_000));
    await waitFor(() => expect(fake.callsOf('agent_plans')).toHaveLength(2));
    await waitFor(() => expect(document.querySelector('.plan-chip')?.textContent).toBe('✦ Claude 90%5h'));
    expect(useLimits.getState().card).toBeNull();
    focus.mockRestore();
  });

  test('usage on servers: the next server answers for a failing one; all failing keeps the rows; switched off clears them', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let mode: 'second' | 'none' = 'second';
    fake.on('usage_remote', ({ serverId }: { serverId: string }) => {
      if (mode === 'none' || serverId === 'a') throw new Error('no answer');
      return { total: { costUsd: 2, messages: 1, found: true }, byProject: [], recent: [] };
    });
    useStore.setState({
      servers: [
        { id: 'a', name: 'a', host: 'h', user: 'u' },
        { id: 'b', name: 'b', host: 'h', user: 'u' },
      ],
      tabs: [
        tab('t', [pane('1', { kind: 'ssh', serverId: 'a' }), pane('2', { kind: 'ssh', serverId: 'b' })]),
      ],
      activeTabId: 't',
    });
    render(<StatusBar />);
    const rows = () => useUsage.getState().remoteRows as Array<{ key: string }>;
    await act(async () => void vi.advanceTimersByTime(15_000));
    await waitFor(() => expect(rows().map((r) => r.key)).toEqual(['a']));
    mode = 'none';
    await act(async () => void vi.advanceTimersByTime(300_000));
    await waitFor(() => expect(fake.callsOf('usage_remote').length).toBeGreaterThanOrEqual(4));
    expect(rows().map((r) => r.key)).toEqual(['a']);
    act(() => useStore.setState({ settings: { remoteUsage: false } as Settings }));
    await act(async () => void vi.advanceTimersByTime(300_000));
    await waitFor(() => expect(rows()).toEqual([]));
  });

  test('an uploaded image path is typed quoted for the pane shell, without Enter', async () => {
    fake.on('plugin:dialog|open', () => '/home/me/shot 1.png');
    fake.on('upload_local_image', () => '/tmp/up/shot $(x) 1.png');
    useStore.setState({
      tabs: [tab('t', [pane('p', { sessionId: 'sess' })])],
      activeTabId: 't',
      localShellName: 'bash',
    });
    render(<StatusBar />);
    fireEvent.click(document.querySelector('.paste-pick')!);
    await waitFor(() => expect(fake.callsOf('ssh_send')).toHaveLength(1));
    const typed = new TextDecoder().decode(base64ToBytes(fake.callsOf('ssh_send')[0].b64));
    expect(typed).toBe("'/tmp/up/shot $(x) 1.png' ");
    expect(fake.callsOf('upload_local_image')[0]).toMatchObject({ path: '/home/me/shot 1.png' });
  });
});

describe("the folder chip's text", () => {
  test.each([
    ['/tmp/x/home', '/tmp/x/home'],
    ['/home/ana/work/clients/northwind/api-gateway/src', '…k/clients/northwind/api-gateway/src'],
    // Each Hangul syllable takes the room of two narrow characters.
    [
      '/srv/한국어/폴더/이름이/아주/긴/프로젝트/폴더/하나/둘/셋/넷/다섯/여섯',
      '…로젝트/폴더/하나/둘/셋/넷/다섯/여섯',
    ],
  ])('%s reads %s', (path, text) => expect(folderChipText(path)).toBe(text));

  test('the chip draws a long folder with its start cut, never its slashes moved', () => {
    const path = '/home/ana/work/clients/northwind/api-gateway/src';
    useStore.setState({ tabs: [fixtureTab('t1', [fixturePane('p1', { cwd: path })])], activeTabId: 't1' });
    const view = render(<StatusBar />);
    const chip = view.container.querySelector('.status-item.cwd')!;
    expect(chip.textContent).toBe('…k/clients/northwind/api-gateway/src');
    expect(chip.getAttribute('title')).toBe(path);
    view.unmount();
  });
  test("while an agent runs, the chip shows the agent's own folder, not the one its shell left", () => {
    const pane = fixturePane('p1', {
      cwd: '/w',
      agentProc: 'claude',
      agentSession: { sessionId: 'c', at: 1, cwd: '/w/wk' },
    });
    useStore.setState({ tabs: [fixtureTab('t1', [pane])], activeTabId: 't1' });
    const view = render(<StatusBar />);
    expect(view.container.querySelector('.status-item.cwd')?.textContent).toBe('/w/wk');
    view.unmount();
  });
});
