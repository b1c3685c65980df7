import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { joinEnd } from './tool_handlers_join';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the join tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('always'));
    useStore.setState({
      servers: [
        { id: 'srv', kind: 'ssh', name: 'build', host: 'b', user: 'u', port: 22 },
        { id: 'loc', kind: 'local', name: 'notes', host: '', path: '/n' },
      ] as never,
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { sessionId: 's-a' })], { title: 'one' }),
        fixtureTab('tab-b', [fixturePane('pb', { sessionId: 's-b', kind: 'ssh', serverId: 'srv' })], {
          title: 'two',
        }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('an end is an open tab by "tab:" or a saved entry', () => {
    expect(joinEnd('tab:one')).toEqual({
      kind: 'tab',
      id: 'tab-a',
      name: 'one',
      host: 'local',
      serverId: null,
      hasTab: true,
    });
    expect(joinEnd('build')).toMatchObject({ kind: 'server', id: 'srv', host: 'ssh', hasTab: true });
    expect(joinEnd('notes')).toMatchObject({ kind: 'server', id: 'loc', host: 'local', hasTab: false });
    expect(() => joinEnd('tab:nope')).toThrow(/^no tab called 'nope'/);
  });

  test('modes that do not apply and teams without helpers are refused before any card', async () => {
    const { cards, asked } = fakeCards(true);
    const refusals: [string, Record<string, unknown>, string][] = [
      ['connect_servers', { lead: 'notes', helper: 'notes' }, 'lead and helper are the same'],
      [
        'connect_servers',
        { lead: 'tab:one', helper: 'notes', mode: 'files' },
        'mode files does not apply: both are on this computer, there is no server to open a file window for',
      ],
      ['open_team', { lead: 'build', helpers: [] }, 'helpers is required'],
      ['open_team', { lead: 'build', helpers: ['notes', 'build'] }, 'the lead cannot be its own helper'],
    ];
    for (const [tool, args, error] of refusals)
      await expect(runTool(tool, args, cards)).rejects.toThrow(error);
    expect(asked).toEqual([]);
  });

  test('a join asks under the link gate and ties the tabs once allowed', async () => {
    const no = fakeCards(false);
    await expect(
      runTool('connect_servers', { lead: 'tab:one', helper: 'tab:two' }, no.cards),
    ).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['two → one', 'link']);
    expect(useStore.getState().tabs.find((t) => t.id === 'tab-b')?.link).toBeUndefined();
    await expect(
      runTool('connect_servers', { lead: 'tab:one', helper: 'tab:two' }, fakeCards(true).cards),
    ).resolves.toBe('"two" now helps "one"');
    expect(useStore.getState().tabs.find((t) => t.id === 'tab-b')?.link?.leadPaneId).toBe('pa');
  });
});
