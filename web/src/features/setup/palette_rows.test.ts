import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Settings } from '../../api/records';
import { base64ToBytes } from '../../ipc/base64';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { buildPaletteActions, hookScriptsFit } from '../palette/actions';
import { bridgeInstallerText, hooksInstallText } from '../remote/scripts';
import { OscState, type OscContext } from '../terminal/osc';
import { registerPaneView, type PaneViewHandle } from '../terminal/pane_registry';
import { atShellPrompt, registerSetupPaletteRows, typeScriptIntoActivePane } from './palette_rows';

const t = (key: string, params?: Record<string, string | number>) => translate('en', key, params);

const pane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'local',
  title: '',
  status: 'connected',
  sessionId: 's1',
  ...extra,
});
const show = (p: Pane) => {
  const tab: Tab = { id: 't1', title: 'one', layout: { type: 'pane', pane: p }, activePaneId: p.id };
  useStore.setState({ tabs: [tab], activeTabId: 't1' });
};
const focus = vi.fn();
const view = (prompt: boolean) =>
  registerPaneView({ paneId: 'p1', atPrompt: () => prompt, focus } as unknown as PaneViewHandle);
const typed = () => fake.callsOf('ssh_send').map((a) => new TextDecoder().decode(base64ToBytes(a.b64)));

let fake: FakeBackend;
const stops: Array<() => void> = [];
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  fake.on('ssh_send', () => null);
  useStore.setState({ locale: 'en' });
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  fake.uninstall();
  useStore.setState({ tabs: [], activeTabId: null, settings: null, servers: [], toastMsg: '' });
});

describe('at the shell prompt', () => {
  const now = 1_000_000;
  test.each([
    ['an idle shell at its prompt mark', pane(), true, true],
    ['a command or program under the cursor', pane(), false, false],
    ['no terminal view', pane(), null, false],
    ['a live agent (local, moments ago)', pane({ agentLiveAt: now - 1000 }), true, false],
    ['a live agent on a server', pane({ kind: 'ssh', agentLiveAt: now - 60_000 }), true, false],
    ['a working agent', pane({ sawAgent: true, agentState: 'working' }), true, false],
    ['a read-only pane', pane({ readOnly: true }), true, false],
    ['a pane still connecting', pane({ status: 'connecting' }), true, false],
  ])('%s', (_name, p, prompt, expected) => {
    if (prompt !== null) stops.push(view(prompt));
    expect(atShellPrompt(p, now)).toBe(expected);
  });

  test('the prompt mark: the cursor on its line, no command started, not the alternate screen', async () => {
    const term = new Terminal({ allowProposedApi: true, cols: 40, rows: 10 });
    const osc = new OscState(term, {
      pane: () => undefined,
      setPane: () => {},
      promptSeen: () => {},
      mouseModeChanged: () => {},
    } as unknown as OscContext);
    osc.install();
    const write = (text: string) => new Promise<void>((done) => term.write(text, done));
    expect(osc.atPrompt()).toBe(false);
    await write('\x1b]133;A\x07$ ');
    expect(osc.atPrompt()).toBe(true);
    await write('ls\r\n\x1b]133;C\x07');
    expect(osc.atPrompt()).toBe(false);
    await write('a b c\r\n\x1b]133;D\x07\x1b]133;A\x07$ ');
    expect(osc.atPrompt()).toBe(true);
    // A shell that marks no command start (dash): the cursor leaves the line.
    await write('cat\r\n');
    expect(osc.atPrompt()).toBe(false);
    await write('\x1b]133;A\x07$ vim\x1b[?1049h');
    expect(osc.atPrompt()).toBe(false);
    await write('\x1b[?1049l');
    expect(osc.atPrompt()).toBe(true);
    osc.dispose();
    term.dispose();
  });
});

describe('typing an installer', () => {
  test('at the prompt it is typed at once', async () => {
    show(pane());
    stops.push(view(true));
    const ask = vi.fn(async () => true);
    await typeScriptIntoActivePane('echo hi\n', useStore, ask);
    expect(ask).not.toHaveBeenCalled();
    expect(typed()).toEqual(['echo hi\n']);
    expect(useStore.getState().toastMsg).toBe(t('palette.hooksSent'));
  });

  test.each([
    [false, []],
    [true, ['echo hi\n']],
  ])(
    'away from the prompt the user is asked first (answer %s); the pane has the keyboard after',
    async (answer, sent) => {
      show(pane({ kind: 'ssh', serverId: 'srv' }));
      stops.push(view(false));
      focus.mockClear();
      const ask = vi.fn(async () => answer);
      await typeScriptIntoActivePane('echo hi\n', useStore, ask);
      expect(ask).toHaveBeenCalledWith(t('palette.scriptAsk'));
      expect(typed()).toEqual(sent);
      await vi.waitFor(() => expect(focus).toHaveBeenCalled());
    },
  );

  test('a pane without a session gets nothing and says so', async () => {
    show(pane({ sessionId: undefined, status: 'connecting' }));
    await typeScriptIntoActivePane('echo hi\n', useStore, async () => true);
    expect(typed()).toEqual([]);
    expect(useStore.getState().toastMsg).toBe(t('snippet.noSession'));
  });
});

describe('palette rows', () => {
  const ids = () => buildPaletteActions(t).map((a) => a.id);
  const rows = ['install-bridge', 'remove-bridge', 'install-hooks', 'remove-hooks', 'server-setup'];

  test('bridge rows for a server pane, hook and setup rows for both', () => {
    stops.push(registerSetupPaletteRows());
    useStore.setState({ servers: [{ id: 'srv', name: 'box', host: 'h' }] });
    show(pane({ kind: 'ssh', serverId: 'srv' }));
    expect(ids().filter((id) => rows.includes(id))).toEqual(rows);
    show(pane());
    expect(ids().filter((id) => rows.includes(id))).toEqual([
      'install-hooks',
      'remove-hooks',
      'server-setup',
    ]);
  });

  test('choosing a row types its script into the active pane', async () => {
    stops.push(registerSetupPaletteRows());
    show(pane({ kind: 'ssh', serverId: 'srv' }));
    stops.push(view(true));
    const run = (id: string) =>
      buildPaletteActions(t)
        .find((a) => a.id === id)!
        .run();
    run('install-bridge');
    run('install-hooks');
    await vi.waitFor(() => expect(typed()).toHaveLength(2));
    expect(typed()).toEqual([bridgeInstallerText(false), hooksInstallText()]);
  });

  test('the setup row checks the active server, or this PC', async () => {
    stops.push(registerSetupPaletteRows());
    fake.on('probe_exec', () => 'kx-setup=1\nos=Linux\n');
    useStore.setState({ servers: [{ id: 'srv', name: 'box', host: 'h', kind: 'ssh' }] });
    const run = () =>
      buildPaletteActions(t)
        .find((a) => a.id === 'server-setup')!
        .run();
    show(pane({ kind: 'ssh', serverId: 'srv' }));
    run();
    show(pane());
    run();
    await vi.waitFor(() => expect(fake.callsOf('probe_exec')).toHaveLength(2));
    expect(fake.callsOf('probe_exec').map((a) => a.serverId)).toEqual(['srv', null]);
  });

  const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)';
  test.each([
    ['no pane', undefined, '', WINDOWS, true],
    ['a server pane on Windows', pane({ kind: 'ssh' }), 'powershell.exe', WINDOWS, true],
    ['a local pane here', pane(), '', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    ['PowerShell on Windows', pane(), 'powershell.exe', WINDOWS, false],
    ['pwsh on Windows', pane(), 'pwsh', WINDOWS, false],
    ['Git Bash on Windows', pane(), 'C:\\Program Files\\Git\\bin\\bash.exe', WINDOWS, true],
    ['WSL on Windows', pane(), 'wsl.exe', WINDOWS, true],
  ])('hook scripts fit: %s', (_name, p, shell, agent, expected) => {
    expect(hookScriptsFit(p, shell, agent)).toBe(expected);
  });

  test('without the setup rows registered, the hook and bridge rows stay out', () => {
    useStore.setState({ settings: {} as Settings });
    show(pane({ kind: 'ssh', serverId: 'srv' }));
    expect(ids().filter((id) => rows.includes(id))).toEqual([]);
  });
});
