import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../i18n/translate';
import { createMainStore } from '../app/main_store';
import type { Pane, Tab } from '../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { useShellState } from './shell_state';
import { resetTrayForTests, startTrayUpkeep, trayQuit } from './tray';

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  resetTrayForTests();
  fake.uninstall();
  useShellState.setState({ quitConfirm: null });
});

const tab = (id: string, pane: Partial<Pane>): Tab => ({
  id,
  title: id,
  activePaneId: `${id}-p`,
  layout: {
    type: 'pane',
    pane: { id: `${id}-p`, kind: 'local', title: id, status: 'connected', sessionId: `${id}-s`, ...pane },
  },
});

describe('tray upkeep', () => {
  test.each<[string, Tab[], boolean | undefined, string | null]>([
    ['no connected pane: no icon', [tab('a', { status: 'closed' })], undefined, null],
    ['one running pane', [tab('a', {})], undefined, 'Corvella — 1 session running'],
    [
      'a waiting agent that was seen',
      [tab('a', { agentState: 'waiting', sawAgent: true }), tab('b', {})],
      undefined,
      'Corvella — 1 agent waiting for you',
    ],
    [
      'waiting without a seen agent does not count',
      [tab('a', { agentState: 'waiting' }), tab('b', {})],
      undefined,
      'Corvella — 2 sessions running',
    ],
    [
      'unless only agents count is off',
      [tab('a', { agentState: 'waiting' })],
      false,
      'Corvella — 1 agent waiting for you',
    ],
  ])('%s', async (_name, tabs, agentsOnly, tooltip) => {
    await loadMessages('en');
    const { store } = createMainStore();
    store.setState({
      tabs,
      locale: 'en',
      settings: agentsOnly === undefined ? {} : { notifyAgentsOnly: agentsOnly },
    });
    const stop = startTrayUpkeep(store);
    await settle();
    expect(fake.tray.icon?.tooltip ?? null).toBe(tooltip);
    if (tooltip)
      expect(fake.tray.icon?.menu).toEqual([
        { id: 'open', text: 'Open Corvella' },
        { id: 'quit', text: 'Quit' },
      ]);
    stop();
  });

  test('the icon goes with the last connected pane and follows the language', async () => {
    await loadMessages('ja');
    const { store } = createMainStore();
    store.setState({ tabs: [tab('a', {})], locale: 'ko' });
    const stop = startTrayUpkeep(store);
    await settle();
    expect(fake.tray.icon?.menu[1].text).toBe('종료');
    store.setState({ locale: 'ja' });
    await settle();
    expect(fake.tray.icon?.menu[1].text).toBe('終了');
    expect(fake.callsOf('plugin:tray|new')).toHaveLength(1);
    store.getState().setPane('a', 'a-p', { status: 'closed' });
    await settle();
    expect(fake.tray.icon).toBeNull();
    stop();
  });

  test('the tray quit with panes connected brings the window back and asks', async () => {
    const { store } = createMainStore();
    store.setState({ tabs: [tab('a', {})] });
    await trayQuit(store);
    expect(fake.window.visible).toBe(true);
    expect(useShellState.getState().quitConfirm).toBe(1);
    expect(fake.window.destroyed).toBe(false);
    store.setState({ settings: { confirmQuit: false } });
    await trayQuit(store);
    expect(fake.window.destroyed).toBe(true);
  });
});
