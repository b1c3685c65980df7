import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { startAgentOf, useStartAgent } from '../welcome/start_agent';
import { ServerList } from './server_list';

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  localStorage.clear();
  useStore.setState({ locale: 'en', servers: [], folders: [], tabs: [], settings: {} });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  useStartAgent.setState({ id: 'claude' });
});

describe('the picked start agent', () => {
  test.each([
    ['codex', 'Codex', 'Cx'],
    ['gemini', 'Gemini CLI', 'Gm'],
    ['opencode', 'OpenCode', 'Oc'],
    ['claude', 'Claude Code', 'Cl'],
    ['nonsense', 'Claude Code', 'Cl'],
    [null, 'Claude Code', 'Cl'],
  ])('stored %j', (stored, name, mark) => {
    expect(startAgentOf(stored)).toMatchObject({ name, mark });
  });
});

describe('the start cards of an empty list', () => {
  test('the agent card shows the picked agent and starts it in the chosen folder', async () => {
    const opened = vi.fn(() => 'tab-1');
    useStore.setState({ openLocalTabInFolder: opened });
    fake.on('plugin:dialog|open', () => '/work/site');
    useStartAgent.setState({ id: 'gemini' });
    render(<ServerList onCard={() => {}} />);

    const card = screen.getByText('Gemini CLI · pick a folder and go').closest('button') as HTMLElement;
    expect(card.querySelector('.agent-mark')?.textContent).toBe('Gm');
    await act(async () => {
      fireEvent.click(card);
    });
    expect(fake.callsOf('plugin:dialog|open')[0].options).toMatchObject({
      directory: true,
      title: 'Choose a folder to start Gemini CLI in',
    });
    expect(opened).toHaveBeenCalledWith('/work/site', 'gemini');

    // Another pick is seen at once.
    act(() => useStartAgent.setState({ id: 'codex' }));
    expect(screen.getByText('Codex · pick a folder and go')).toBeTruthy();
  });

  test('a cancelled folder choice opens nothing', async () => {
    const opened = vi.fn(() => 'tab-1');
    useStore.setState({ openLocalTabInFolder: opened });
    fake.on('plugin:dialog|open', () => null);
    render(<ServerList onCard={() => {}} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Claude Code · pick a folder and go'));
    });
    expect(fake.callsOf('plugin:dialog|open')).toHaveLength(1);
    expect(opened).not.toHaveBeenCalled();
  });
});
