import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { readText } from '../../ipc/local_storage';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { LAYOUT_KEY } from '../sessions/sessions_store';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the app tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never', { coordEnabled: false }));
    useStore.setState({
      servers: [{ id: 'srv', kind: 'ssh', name: 'build', host: 'b' }] as never,
      broadcast: true,
      tabs: [
        fixtureTab(
          'tab-a',
          [fixturePane('pa', { agentProc: 'claude', agentState: 'waiting', status: 'connected' })],
          {
            title: 'one',
          },
        ),
        fixtureTab('tab-b', [fixturePane('pb', { agentProc: 'aider' })], { title: 'two' }),
      ],
      activeTabId: 'tab-a',
      attnRead: {},
    });
  });
  afterEach(() => fake.uninstall());

  test('the overview names the tabs, the bell, the servers and the switches', async () => {
    const lines = (await runTool('app_overview', {}, fakeCards(false).cards)).split('\n');
    expect(lines[0]).toBe('2 tab(s):');
    expect(lines[1]).toMatch(/^  tab-a "one" · on local · claude waiting · \(current\)$/);
    expect(lines.slice(3)).toEqual([
      'Bell: 1 — one (need)',
      'Saved servers: build',
      'Coordination: off. Broadcast typing: on.',
    ]);
  });

  test('opens what is asked for, and refuses what it does not know', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('open_ui', { what: 'garage' }, cards)).rejects.toThrow('unknown: garage');
    await expect(runTool('open_ui', { what: 'dashboard' }, cards)).resolves.toBe('opened dashboard');
    expect(readText(LAYOUT_KEY)).toBe('board');
    expect(useStore.getState().sessionsOpen).toBe(true);
    await expect(runTool('open_ui', { what: 'settings', section: 'snippets' }, cards)).resolves.toBe(
      'opened settings',
    );
    expect(useStore.getState().settingsSection).toBe('snippets');
    await expect(runTool('open_ui', { what: 'talk' }, cards)).rejects.toThrow('there is no peer talk');
  });

  test('a fork is refused when the tab has no agent or one that cannot fork', async () => {
    const { cards } = fakeCards(true);
    useStore.setState({
      tabs: [...useStore.getState().tabs, fixtureTab('tab-c', [fixturePane('pc')], { title: 'shell' })],
    });
    await expect(runTool('fork_conversation', { tab: 'shell' }, cards)).rejects.toThrow(
      'no agent in "shell"',
    );
    await expect(runTool('fork_conversation', { tab: 'two' }, cards)).rejects.toThrow(
      'that agent cannot fork its conversation',
    );
    await expect(runTool('fork_conversation', { tab: 'one' }, cards)).rejects.toThrow(
      'its conversation id is not known yet — try again in a moment',
    );
  });
});
