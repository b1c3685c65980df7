import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { ConversationEntry, Server, Settings } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import type { SetupItem } from '../setup/setup_check';
import {
  ageOf,
  availabilityOf,
  homeServers,
  lastPart,
  recentProjects,
  serverAddress,
  useLocalSetup,
  usePickedAgent,
} from './home_model';
import { HomePanel } from './home_panel';

const conv = (cwd: string, mtimeMs: number, agent = 'claude'): ConversationEntry => ({
  sessionId: `s${mtimeMs}`,
  agent: agent as ConversationEntry['agent'],
  title: '',
  cwd,
  mtimeMs,
  path: '',
});
const server = (id: string, extra: Partial<Server> = {}): Server => ({
  id,
  name: id,
  host: `${id}.lan`,
  user: 'me',
  ...extra,
});

describe('lists', () => {
  test('one row per folder, the newest spelling kept; home and "/" never listed', () => {
    const list = recentProjects(
      [
        conv('C:/Work/Site/', 1),
        conv('c:\\work\\site', 5),
        conv('/home/me', 9),
        conv('/home/me/', 8),
        conv('/', 7),
        conv('  ', 6),
        conv('/srv/api', 3, 'codex'),
      ],
      '/home/me',
    );
    expect(list.map((r) => [r.path, r.name, r.agent])).toEqual([
      ['c:\\work\\site', 'site', 'claude'],
      ['/srv/api', 'api', 'codex'],
    ]);
  });

  test('at most five projects', () => {
    const list = recentProjects(
      Array.from({ length: 8 }, (_, i) => conv(`/p/${i}`, i)),
      null,
    );
    expect(list.map((r) => r.name)).toEqual(['7', '6', '5', '4', '3']);
  });

  test('pinned servers first, six in all, gone pins skipped', () => {
    const nine = Array.from({ length: 9 }, (_, i) => server(`s${i}`));
    expect(homeServers(nine, ['s7', 'gone', 's2']).map((s) => s.id)).toEqual([
      's7',
      's2',
      's0',
      's1',
      's3',
      's4',
    ]);
  });

  test.each([
    [server('a', { port: 2222 }), 'me@a.lan:2222'],
    [server('b', { port: 22 }), 'me@b.lan'],
    [server('c'), 'me@c.lan'],
    [server('d', { kind: 'local', path: '/w/d' }), '/w/d'],
  ])('address of %j', (s, shown) => {
    expect(serverAddress(s)).toBe(shown);
  });

  test.each([
    [-5_000, 'start.agoNow', 0],
    [59_000, 'start.agoNow', 0],
    [60_000, 'start.agoMin', 1],
    [3_599_000, 'start.agoMin', 59],
    [3_600_000, 'start.agoHour', 1],
    [86_400_000 * 3 + 1, 'start.agoDay', 3],
  ])('age after %d ms', (ago, key, n) => {
    expect(ageOf(1_000_000_000 - ago, 1_000_000_000)).toEqual({ key, n });
  });

  test.each([
    ['/a/b/', 'b'],
    ['C:\\x\\y', 'y'],
    ['plain', 'plain'],
  ])('last part of %s', (path, part) => {
    expect(lastPart(path)).toBe(part);
  });
});

test.each([
  ['found', [{ id: 'codex', state: 'ok' }], 'ok'],
  ['found but old', [{ id: 'codex', state: 'outdated' }], 'ok'],
  ['missing', [{ id: 'codex', state: 'missing' }], 'missing'],
  ['not applicable', [{ id: 'codex', state: 'na' }], 'unknown'],
  ['absent from the check', [{ id: 'claude', state: 'ok' }], 'unknown'],
  ['no check yet', null, 'unknown'],
])('an agent %s is %s', (_name, items, expected) => {
  expect(availabilityOf(items as SetupItem[] | null, 'codex')).toBe(expected);
});

describe('the panel', () => {
  let fake: FakeBackend;
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    fake = installFakeBackend();
    fake.on('claude_sessions_local', () => [conv('/w/site', Date.now() - 120_000, 'codex')]);
    fake.on('local_home_dir', () => '/home/me');
    localStorage.clear();
    usePickedAgent.setState({ id: 'claude' });
    useStore.setState({ locale: 'en', settings: {} as Settings, servers: [], tabs: [], activeTabId: null });
    useLocalSetup.setState({ items: null });
  });
  afterEach(() => {
    cleanup();
    fake.uninstall();
    useStore.setState({ tabs: [], activeTabId: null });
  });

  test('arrows pick the next agent, wrap around, and the pick is stored', () => {
    render(<HomePanel />);
    const picked = () => document.querySelector('.home-agent[aria-checked="true"]')!;
    fireEvent.keyDown(picked(), { key: 'ArrowRight' });
    expect(picked().textContent).toBe('CxCodex');
    expect(document.activeElement).toBe(picked());
    expect(document.querySelector('.home-start')?.textContent).toBe('Choose a folder and start Codex');
    fireEvent.keyDown(picked(), { key: 'ArrowLeft' });
    fireEvent.keyDown(picked(), { key: 'ArrowUp' });
    expect(picked().textContent).toBe('OcOpenCode');
    expect(localStorage.getItem('corvella.startAgent')).toBe('opencode');
  });

  test('a recent row continues its own agent in a tab titled by its folder', async () => {
    render(<HomePanel />);
    const cont = await waitFor(() => {
      const b = document.querySelector<HTMLButtonElement>('.home-continue');
      expect(b).not.toBeNull();
      return b!;
    });
    expect(document.querySelector('.home-age')?.textContent).toBe('2 min ago');
    act(() => fireEvent.click(cont));
    const tab = useStore.getState().tabs[0];
    const pane = tab.layout.type === 'pane' ? tab.layout.pane : null;
    expect([tab.title, pane?.launchCwd, pane?.launchStartup]).toEqual([
      'site',
      '/w/site',
      'codex resume --last',
    ]);
  });

  test('the start button opens the picked agent in the chosen folder; a cancelled dialog does nothing', async () => {
    let answer: string | null = null;
    fake.on('plugin:dialog|open', () => answer);
    usePickedAgent.setState({ id: 'gemini' });
    render(<HomePanel />);
    fireEvent.click(document.querySelector('.home-start')!);
    await waitFor(() => expect(fake.callsOf('plugin:dialog|open')).toHaveLength(1));
    expect(useStore.getState().tabs).toHaveLength(0);
    answer = '/w/proj/';
    fireEvent.click(document.querySelector('.home-start')!);
    await waitFor(() => expect(useStore.getState().tabs).toHaveLength(1));
    const tab = useStore.getState().tabs[0];
    const pane = tab.layout.type === 'pane' ? tab.layout.pane : null;
    expect([tab.title, pane?.launchStartup]).toEqual(['proj', 'gemini']);
  });

  test('agents this PC lacks carry a note; a later panel shows the last check at once, a failed one changes nothing', async () => {
    // This PC's check: Claude and OpenCode found, Codex and Gemini not.
    fake.on('probe_exec', () => 'kx-setup=1\nclaude.path=/usr/bin/claude\nopencode.path=/usr/bin/opencode\n');
    usePickedAgent.setState({ id: 'codex' });
    const notes = () =>
      [...document.querySelectorAll('.home-agent')].map((b) => [
        b.querySelector('.home-missing')?.textContent ?? null,
        b.getAttribute('title'),
      ]);
    const first = render(<HomePanel />);
    await waitFor(() => expect(document.querySelector('.home-missing')).not.toBeNull());
    expect(notes()).toEqual([
      [null, 'Claude Code'],
      ['Not installed', 'Codex was not found on this PC. Install it first.'],
      ['Not installed', 'Gemini CLI was not found on this PC. Install it first.'],
      [null, 'OpenCode'],
    ]);
    expect(document.querySelector('.home-missing-tip')?.textContent).toBe(
      'Codex was not found on this PC. Install it first.',
    );
    first.unmount();

    fake.on('probe_exec', () => {
      throw 'no shell';
    });
    render(<HomePanel />);
    expect(notes()[1][0]).toBe('Not installed');
    await waitFor(() => expect(fake.callsOf('probe_exec')).toHaveLength(2));
    expect(notes()[1][0]).toBe('Not installed');
    fireEvent.keyDown(document.querySelector('.home-agent[aria-checked="true"]')!, { key: 'ArrowLeft' });
    expect(document.querySelector('.home-missing-tip')).toBeNull();
  });

  test('a failed first check shows no notes at all', async () => {
    fake.on('probe_exec', () => {
      throw 'no shell';
    });
    render(<HomePanel />);
    await waitFor(() => expect(fake.callsOf('probe_exec')).toHaveLength(1));
    expect(document.querySelector('.home-missing, .home-missing-tip')).toBeNull();
  });
});
