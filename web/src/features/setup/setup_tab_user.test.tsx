import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { registerPaneView, type PaneViewHandle } from '../terminal/pane_registry';
import { SetupCard } from './setup_card';
import type { SetupCheck } from './setup_check';
import { useSetupCard } from './setup_flow';
import {
  forgetPromptReadings,
  installForTabUser,
  otherUser,
  readPrompt,
  tabUserOn,
  type TabUserDeps,
} from './setup_tab_user';

describe('reading a prompt', () => {
  it.each([
    [['ann@box:~/src$ '], { user: 'ann', root: false }],
    [['[root@box ~]# '], { user: 'root', root: true }],
    [['(venv) deploy@web-1.example ~/app (main) % '], { user: 'deploy', root: false }],
    [['ann@box:~$ ls', 'a  b', ''], null],
    [['ann@box:~$ sudo -i', 'root@box:~# ', '', ''], { user: 'root', root: true }],
    [['~/src$'], { user: null, root: false }],
    [['#'], { user: null, root: true }],
    [['old@box:~$', 'one', 'two', 'three'], null],
    [['>>> '], null],
    [[`ann@box:${'x'.repeat(200)}$`], null],
    [[], null],
  ])('%j reads as %j', (lines, reading) => {
    expect(readPrompt(lines)).toEqual(reading);
  });

  it.each([
    [{ user: 'root', root: true }, 'deploy', 'root'],
    [{ user: 'deploy', root: false }, 'deploy', null],
    [{ user: null, root: true }, 'deploy', 'root'],
    [{ user: null, root: true }, 'root', null],
    [{ user: null, root: false }, 'deploy', null],
  ])('%j checked as %s shows %s', (reading, checked, other) => {
    expect(otherUser(reading, checked)).toBe(other);
  });
});

const check: SetupCheck = {
  serverId: 's1',
  name: 'box',
  platform: 'posix',
  os: 'Linux',
  user: 'deploy',
  items: [],
  at: 0,
};

const pane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'ssh',
  title: id,
  status: 'connected',
  serverId: 's1',
  sessionId: `sess-${id}`,
  ...over,
});

function deps(tabs: { id: string; panes: Pane[] }[], screens: Record<string, string[]>, active = 't1') {
  const d: TabUserDeps = {
    tabs: () =>
      tabs.map((t) => ({
        id: t.id,
        layout:
          t.panes.length === 1
            ? { type: 'pane' as const, pane: t.panes[0] }
            : {
                type: 'split' as const,
                dir: 'row' as const,
                ratio: 0.5,
                a: { type: 'pane' as const, pane: t.panes[0] },
                b: { type: 'pane' as const, pane: t.panes[1] },
              },
      })) as never,
    activeTabId: () => active,
    screenLines: (sessionId) => screens[sessionId] ?? null,
    now: () => 1_000_000,
  };
  return d;
}

describe('tabUserOn', () => {
  beforeEach(() => forgetPromptReadings());

  it('finds the other user in the active tab first, on that server only', () => {
    const tabs = [
      { id: 't1', panes: [pane('a')] },
      { id: 't2', panes: [pane('b'), pane('c', { serverId: 's2' })] },
    ];
    const screens = {
      'sess-a': ['deploy@box:~$ '],
      'sess-b': ['root@box:~# '],
      'sess-c': ['mallory@other:~$ '],
    };
    expect(tabUserOn(check, deps(tabs, screens))).toEqual({ paneId: 'b', user: 'root', busy: false });
    screens['sess-a'] = ['[ops@box ~]$ '];
    expect(tabUserOn(check, deps(tabs, screens, 't2'))).toEqual({ paneId: 'b', user: 'root', busy: false });
    expect(tabUserOn(check, deps(tabs, screens, 't1'))).toEqual({ paneId: 'a', user: 'ops', busy: false });
    expect(tabUserOn({ ...check, serverId: null }, deps(tabs, screens))).toBeNull();
  });

  it('keeps a reading while an agent covers the prompt, until the session changes', () => {
    const screens: Record<string, string[]> = { 'sess-a': ['root@box:~# '] };
    const idle = pane('a');
    expect(tabUserOn(check, deps([{ id: 't1', panes: [idle] }], screens))?.user).toBe('root');
    screens['sess-a'] = ['╭──────╮', '│ >    │', '╰──────╯'];
    const busy = pane('a', { sawAgent: true, agentState: 'working', agentLiveAt: 1_000_000 });
    expect(tabUserOn(check, deps([{ id: 't1', panes: [busy] }], screens))).toEqual({
      paneId: 'a',
      user: 'root',
      busy: true,
    });
    const reconnected = pane('a', { sessionId: 'sess-new' });
    expect(tabUserOn(check, deps([{ id: 't1', panes: [reconnected] }], screens))).toBeNull();
  });

  it('skips panes that are not connected', () => {
    const screens = { 'sess-a': ['root@box:~# '] };
    const tabs = [{ id: 't1', panes: [pane('a', { status: 'connecting' })] }];
    expect(tabUserOn(check, deps(tabs, screens))).toBeNull();
  });
});

describe('installForTabUser', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = installFakeBackend();
  });
  afterEach(() => fake.uninstall());

  const withTabs = (p: Pane) =>
    useStore.setState({
      tabs: [
        { id: 't0', title: 'other', layout: { type: 'pane', pane: pane('x', { serverId: 's9' }) } },
        { id: 't1', title: 'box', layout: { type: 'pane', pane: p } },
      ] as never,
      activeTabId: 't0',
    });

  it('types the hook installer, then the bridge installer, and brings the tab forward', async () => {
    fake.on('ssh_send', () => null);
    withTabs(pane('a'));
    expect(await installForTabUser('a')).toBe(true);
    const [sent] = fake.callsOf('ssh_send');
    expect(sent.sessionId).toBe('sess-a');
    const text = new TextDecoder().decode(Uint8Array.from(atob(sent.b64), (c) => c.charCodeAt(0)));
    expect(text.indexOf('python3 - install')).toBeGreaterThan(0);
    expect(text.indexOf('.corvella/corvella')).toBeGreaterThan(text.indexOf('python3 - install'));
    expect(text.endsWith('\n')).toBe(true);
    expect(useStore.getState().activeTabId).toBe('t1');
  });

  it.each([
    ['a busy agent', pane('a', { sawAgent: true, agentState: 'waiting' })],
    ['a read-only pane', pane('a', { readOnly: true })],
    ['a pane without a session', pane('a', { sessionId: undefined })],
  ])('types nothing into %s', async (_, p) => {
    withTabs(p);
    expect(await installForTabUser('a')).toBe(false);
    expect(await installForTabUser('gone')).toBe(false);
    expect(fake.callsOf('ssh_send')).toEqual([]);
    expect(useStore.getState().activeTabId).toBe('t0');
  });
});

describe('the card with a tab of another user', () => {
  let fake: FakeBackend;
  let undo: () => void;
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    forgetPromptReadings();
    fake = installFakeBackend();
    fake.on('ssh_send', () => null);
    undo = registerPaneView({
      paneId: 'a',
      sessionId: () => 'sess-a',
      readScreenLines: () => ['deploy@box:~$ sudo -i', 'root@box:~# '],
    } as unknown as PaneViewHandle);
  });
  afterEach(() => {
    cleanup();
    undo();
    fake.uninstall();
    useSetupCard.setState({ queue: [], busy: null, error: null });
  });

  it('names both users, asks, then types into that tab', async () => {
    useStore.setState({
      tabs: [
        { id: 't1', title: 'box', layout: { type: 'pane', pane: pane('a') }, activePaneId: 'a' },
      ] as never,
      activeTabId: 't1',
      locale: 'en',
    });
    useSetupCard.setState({ queue: [check] });
    const view = render(<SetupCard />);
    await view.findByText(
      'This tab is running as root — the checks above are for the login account (deploy).',
    );
    fireEvent.click(view.getByText("Install for this tab's account"));
    view.getByText(/write only to root's home/);
    fireEvent.click(view.getByText('Type them'));
    await view.findByText(/Typed the installers into this tab \(root\)/);
    expect(fake.callsOf('ssh_send')).toHaveLength(1);
  });

  it('holds the button while an agent works in that tab', async () => {
    const busy = pane('a', { sawAgent: true, agentState: 'working' });
    useStore.setState({
      tabs: [{ id: 't1', title: 'box', layout: { type: 'pane', pane: busy }, activePaneId: 'a' }] as never,
      activeTabId: 't1',
      locale: 'en',
    });
    useSetupCard.setState({ queue: [check] });
    const view = render(<SetupCard />);
    const button = await view.findByText("Install for this tab's account");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    view.getByText(/An agent is running in this tab/, { selector: '.setup-sub' });
  });
});
