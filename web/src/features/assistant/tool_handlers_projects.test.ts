import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { folderKey } from './tool_handlers_projects';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the coordination folder and saved project tools', () => {
  let fake: FakeBackend;
  let gate: Record<string, string>;
  beforeEach(() => {
    ({ fake, gate } = installToolBackend('never', { coordEnabled: false }));
    fake.on('save_projects', () => null);
    fake.on('save_workspaces', () => null);
    fake.on('save_settings', () => null);
    useStore.setState({
      projects: [{ path: 'C:\\Work\\App\\', coord: false, budgetUsd: 5, daemon: true }],
      servers: [{ id: 'srv', kind: 'ssh', name: 'build', host: 'b' }] as never,
      workspaces: [{ id: 'ws-1', name: 'Shop', note: '', tabs: [{ title: 'web' }, { title: 'api' }] }],
      tabs: [
        fixtureTab('tab-a', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude' })], {
          title: 'web',
          workspaceId: 'ws-1',
        }),
        fixtureTab('tab-b', [fixturePane('p2', { sessionId: 's-2' })], { title: 'other' }),
      ],
      activeTabId: 'tab-b',
    });
  });
  afterEach(() => fake.uninstall());

  test('a folder is the same however its separators, trailing slash and drive letter are written', () => {
    expect(folderKey('C:\\Work\\App\\')).toBe(folderKey('c:/work/app'));
    expect(folderKey('/home/Me/app/')).toBe('/home/Me/app');
    expect(folderKey('/home/Me/app')).not.toBe(folderKey('/home/me/app'));
  });

  test('allowing a folder turns coordination on and marks the entry already listed', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('allow_coord', { target: 'local' }, cards)).rejects.toThrow('give the local folder');
    await expect(runTool('allow_coord', { target: 'local', folder: 'c:/work/app' }, cards)).resolves.toBe(
      'panes in c:/work/app may coordinate',
    );
    const { projects, settings } = useStore.getState();
    expect(projects).toEqual([{ path: 'C:\\Work\\App\\', coord: true, budgetUsd: 5, daemon: true }]);
    expect(settings?.coordEnabled).toBe(true);
    await expect(runTool('list_projects', {}, cards)).resolves.toBe(
      'C:\\Work\\App\\ · coordination · keep sessions · budget $5',
    );
    await expect(runTool('remove_project', { folder: '/nope' }, cards)).rejects.toThrow(
      '/nope is not on the list',
    );
    await expect(runTool('remove_project', { folder: 'C:/Work/App' }, cards)).resolves.toBe(
      'removed C:\\Work\\App\\',
    );
    expect(useStore.getState().projects).toEqual([]);
  });

  test('closing a project asks for its running agent, and with none open says so unasked', async () => {
    const no = fakeCards(false);
    await expect(runTool('close_project', { project: 'shop' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0]).toMatchObject({
      items: ['📁 Shop', 'web · local'],
      warn: '1 of these have an agent running',
    });
    expect(useStore.getState().tabs.map((t) => t.title)).toEqual(['web', 'other']);
    await expect(runTool('close_project', { project: 'shop' }, fakeCards(true).cards)).resolves.toBe(
      'closed 1 tab(s) of "Shop"',
    );
    const none = fakeCards(true);
    await expect(runTool('close_project', { project: 'shop' }, none.cards)).resolves.toBe(
      'no tabs of "Shop" are open',
    );
    expect(none.asked).toEqual([]);
  });

  test('opening a project passes the gate under its name', async () => {
    gate['open-project:Shop'] = 'refused — you chose to always refuse this for this session';
    await expect(runTool('open_project', { project: 'Shop' }, fakeCards(true).cards)).rejects.toThrow(
      /^refused/,
    );
    expect(fake.callsOf('coord_gate_peek')).toEqual([{ key: 'open-project:Shop' }]);
  });

  test('saving over a project of the same name warns, and renaming refuses a taken name', async () => {
    useStore.setState({
      settings: { assistantConfirm: 'always' } as never,
      workspaces: [...useStore.getState().workspaces, { id: 'ws-2', name: 'Blog', tabs: [] }],
    });
    const no = fakeCards(false);
    await expect(runTool('save_project', { name: ' shop ', tabs: ['other'] }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({
      items: ['📁 shop', 'other · local'],
      warn: 'A project with this name exists. Saving replaces it with these tabs.',
    });
    await expect(runTool('save_project', { name: '' }, no.cards)).rejects.toThrow('name is required');
    const yes = fakeCards(true);
    await expect(runTool('rename_project', { project: 'Blog' }, yes.cards)).rejects.toThrow(
      'give a new name or a note',
    );
    await expect(runTool('rename_project', { project: 'Blog', name: 'SHOP' }, yes.cards)).rejects.toThrow(
      'another saved project is already called "SHOP"',
    );
    await expect(runTool('rename_project', { project: 'Blog', note: 'n' }, yes.cards)).resolves.toBe(
      'project ws-2 is now "Blog" (note updated)',
    );
  });
});
