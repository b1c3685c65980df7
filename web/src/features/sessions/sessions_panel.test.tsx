import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { ConversationEntry, ConversationMessage, Server } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { chooseHost } from '../../testing/panel_host';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { SessionsPanel } from './sessions_panel';
import { initialPanelState, useSessionsPanel } from './sessions_store';

const conv = (sessionId: string, over: Partial<ConversationEntry> = {}): ConversationEntry => ({
  sessionId,
  agent: 'claude',
  title: `talk ${sessionId}`,
  cwd: '/srv/app',
  mtimeMs: Date.now() - 5 * 60_000,
  path: `/home/u/.claude/projects/-srv-app/${sessionId}.jsonl`,
  ...over,
});
const server: Server = { id: 's1', name: 'box', host: 'box.lan', kind: 'ssh' };
const sshTab = (status: Pane['status']): Tab => ({
  id: 't1',
  title: 'box',
  activePaneId: 'p1',
  layout: {
    type: 'pane',
    pane: { id: 'p1', kind: 'ssh', title: 'box', status, serverId: 's1', sessionId: 'x' },
  },
});

let fake: FakeBackend;
const initial = useStore.getState();
const settle = () => act(async () => {});

beforeAll(async () => {
  await loadMessages('en');
});
beforeEach(() => {
  useSessionsPanel.setState(initialPanelState());
  useStore.setState({ locale: 'en', servers: [server], tabs: [], sessionsOpen: true });
  fake = installFakeBackend({
    commands: {
      claude_sessions_local: () => [conv('local01'), conv('local02', { agent: 'codex', cwd: '/w/other' })],
      claude_sessions_remote: ({ serverId }: { serverId: string }) => [conv(`remote-${serverId}`)],
    },
  });
});
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
});

const rows = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('.sessions-row')].map((r) => r.getAttribute('data-session'));

describe('the conversations panel', () => {
  test('lists this PC, then a connected server over its own command, and falls back when the pane goes', async () => {
    useStore.setState({ tabs: [sshTab('connected')] });
    const view = render(<SessionsPanel />);
    await settle();
    expect(rows(view)).toEqual(['local01', 'local02']);
    await chooseHost(view, 'box');
    expect(fake.callsOf('claude_sessions_remote')).toEqual([{ serverId: 's1' }]);
    expect(rows(view)).toEqual(['remote-s1']);
    await act(async () => useStore.setState({ tabs: [sshTab('closed' as Pane['status'])] }));
    await settle();
    expect(rows(view)).toEqual(['local01', 'local02']);
    await act(async () => {
      fireEvent.click(view.container.querySelector('.files-host > button')!);
    });
    expect(view.getAllByRole('option').map((o) => o.textContent)).toEqual(['✓ Local']);
  });

  test('reopening within a minute shows the cached list; refresh always reloads', async () => {
    const first = render(<SessionsPanel />);
    await settle();
    first.unmount();
    const again = render(<SessionsPanel />);
    await settle();
    expect(rows(again)).toEqual(['local01', 'local02']);
    expect(fake.callsOf('claude_sessions_local')).toHaveLength(1);
    await act(async () => {
      fireEvent.click(again.getByTitle('Refresh'));
    });
    expect(fake.callsOf('claude_sessions_local')).toHaveLength(2);
  });

  test('a failed load shows its text above the list it had', async () => {
    const view = render(<SessionsPanel />);
    await settle();
    fake.on('claude_sessions_local', () => {
      throw new Error('disk on fire');
    });
    await act(async () => {
      fireEvent.click(view.getByTitle('Refresh'));
    });
    expect(view.container.querySelector('.sessions-error')?.textContent).toBe('disk on fire');
    expect(rows(view)).toEqual(['local01', 'local02']);
  });

  test('a click resumes in a new tab in the folder, with the resume command and the panel closed', async () => {
    const view = render(<SessionsPanel />);
    await settle();
    await act(async () => {
      fireEvent.click(view.container.querySelector('[data-session="local02"]')!);
    });
    const s = useStore.getState();
    expect(s.sessionsOpen).toBe(false);
    const pane = s.tabs[0].layout.type === 'pane' ? s.tabs[0].layout.pane : null;
    expect(pane?.launchStartup).toBe('codex resume local02');
    expect(pane?.launchCwd).toBe('/w/other');
  });

  test('the log dialog drops an answer for a conversation it no longer shows', async () => {
    const answers: Array<(v: ConversationMessage[]) => void> = [];
    fake.on(
      'session_log_local',
      () => new Promise<ConversationMessage[]>((resolve) => answers.push(resolve)),
    );
    const view = render(<SessionsPanel />);
    await settle();
    const openLog = async (id: string) => {
      await act(async () => {
        fireEvent.contextMenu(view.container.querySelector(`[data-session="${id}"]`)!);
      });
      await act(async () => {
        fireEvent.click(view.getByRole('menuitem', { name: 'View log' }));
      });
    };
    await openLog('local01');
    expect(view.getByText('Reading sessions…')).toBeTruthy();
    await act(async () => {
      fireEvent.click(view.getByTitle('Close'));
    });
    await openLog('local02');
    await act(async () => answers[0]([{ role: 'user', text: 'old answer' }]));
    expect(view.queryByText('old answer')).toBeNull();
    await act(async () =>
      answers[1]([
        { role: 'user', text: 'hi' },
        { role: 'assistant', text: 'hello' },
      ]),
    );
    const turns = [...view.container.querySelectorAll('.sessions-turn')].map((t) => t.textContent);
    expect(turns).toEqual(['Youhi', 'Codexhello']);
  });

  test('fork is disabled with its reason for an OpenCode conversation', async () => {
    fake.on('claude_sessions_local', () => [conv('open01', { agent: 'opencode' })]);
    const view = render(<SessionsPanel />);
    await settle();
    await act(async () => {
      fireEvent.click(view.getByTitle('More actions'));
    });
    const item = view.getByRole('menuitem', { name: '↱ Fork into a new tab' }) as HTMLButtonElement;
    expect(item.disabled).toBe(true);
    expect(item.title).toBe(
      'Fork conversation — not for OpenCode\nOnly Claude and Codex conversations can be forked.',
    );
  });
});
