import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { SnippetCard } from './snippet_card';

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  fake.on('load_config', () => ({ settings: {}, servers: [], snippets: [], workspaces: [] }));
  fake.on('local_default_shell', () => 'bash');
  useStore.setState({ locale: 'en', snippets: [], settingsSnippetAdd: false, toastMsg: null });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  fake.uninstall();
});

test('"More options…" hands the dialog\'s values to the editor', () => {
  render(<SnippetCard text={'npm test\nmore'} agentLive={false} close={() => {}} />);
  fireEvent.click(screen.getByText('More options…'));
  expect(useStore.getState().settingsSnippetAdd).toEqual({
    id: '',
    name: 'npm test',
    body: 'npm test\nmore',
    sendEnter: false,
  });
});

test('a failed save is not announced as saved', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake.on('save_snippets', () => {
    throw 'write servers.toml.tmp: Disk quota exceeded';
  });
  render(<SnippetCard text="ls" agentLive={false} close={() => {}} />);
  await act(async () => {
    fireEvent.click(screen.getByText('Save'));
  });
  await vi.waitFor(() => expect(useStore.getState().toastMsg).toContain('Disk quota exceeded'), {
    timeout: 60_000,
  });
  expect(useStore.getState().toastVariant).toBe('warn');
  expect(useStore.getState().snippets.map((s) => s.name)).toEqual(['ls']);
});
