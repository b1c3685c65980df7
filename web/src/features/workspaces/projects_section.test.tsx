import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Workspace } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import {
  openSaveProject,
  ProjectSaveModal,
  ProjectsSection,
  saveRequestForTab,
  useProjectDialogs,
} from './projects_section';
import { ProjectMenuView } from './project_menus';
import { useAssistant } from '../assistant/assistant_store';

let fake: FakeBackend;
let saved: Workspace[][];
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  saved = [];
  fake.on('save_workspaces', ({ workspaces }) => {
    saved.push(workspaces);
    return null;
  });
  localStorage.clear();
  useStore.setState({ locale: 'en', tabs: [], workspaces: [], servers: [], settings: {} });
});
afterEach(() => {
  cleanup();
  // A closed dialog may leave its fading copy behind.
  document.body.innerHTML = '';
  fake.uninstall();
  useProjectDialogs.setState({ save: null });
});

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id,
  title: id,
  activePaneId: `p-${id}`,
  layout: {
    type: 'pane',
    pane: { id: `p-${id}`, kind: 'local', title: id, status: 'connected', cwd: `/w/${id}/` },
  },
  ...extra,
});

describe('ProjectsSection', () => {
  const list: Workspace[] = [
    {
      id: 'ws-a',
      name: 'Notes',
      note: 'the app',
      tabs: [{ layout: { type: 'pane', kind: 'local' } }],
      chatId: '',
    },
    {
      id: 'ws-b',
      name: 'Site',
      note: '',
      tabs: [{ layout: { type: 'pane', kind: 'ssh', serverId: 'gone' } }],
      chatId: '',
    },
  ];

  test('rows, search that hides the section, and the fold kept across a reload', () => {
    useStore.setState({ workspaces: list, tabs: [tab('a', { workspaceId: 'ws-a' })] });
    const { rerender, container, unmount } = render(<ProjectsSection search="" />);
    expect(screen.getByText('Notes').closest('.project-row')?.textContent).toBe(
      '◆Notes1 open · 1 tab · This PC',
    );
    expect(screen.getByText('Site').closest('.project-row')?.textContent).toBe('◇Site1 tab · ?');
    rerender(<ProjectsSection search="APP" />);
    expect(screen.queryByText('Site')).toBeNull();
    rerender(<ProjectsSection search="nothing like it" />);
    expect(container.textContent).toBe('');
    rerender(<ProjectsSection search="" />);
    fireEvent.click(screen.getByText('Projects'));
    expect(screen.queryByText('Notes')).toBeNull();
    unmount();
    render(<ProjectsSection search="" />);
    expect(screen.queryByText('Notes')).toBeNull();
    expect(localStorage.getItem('corvella.projectsCollapsed')).toBe('1');
  });

  test('without projects it says how to make one', () => {
    render(<ProjectsSection search="" />);
    expect(
      screen.getByText("No saved projects yet. Right-click a tab and choose 'Save as project'."),
    ).toBeTruthy();
  });
});

describe('saving from the dialog', () => {
  test('with no tab nothing opens; the tab group is chosen from the tab menu', () => {
    openSaveProject();
    expect(useStore.getState().toastMsg).toBe('No tabs to save');
    useStore.setState({
      tabs: [tab('lead'), tab('helper', { link: { leadPaneId: 'p-lead' } }), tab('other')],
    });
    expect(saveRequestForTab('helper').tabIds).toEqual(['lead', 'helper']);
  });

  test('"All", a name and Save store the tabs and show the count', async () => {
    useStore.setState({ tabs: [tab('a'), tab('b')] });
    render(<ProjectSaveModal />);
    act(() => openSaveProject({ tabIds: ['a'] }));
    const name = screen.getByPlaceholderText('e.g. Notes app');
    fireEvent.change(name, { target: { value: 'Pair' } });
    fireEvent.click(screen.getByText('All'));
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
    });
    expect(saved[0][0]).toMatchObject({ name: 'Pair' });
    expect((saved[0][0].tabs as unknown[]).length).toBe(2);
    expect(useStore.getState().toastMsg).toBe("Saved project 'Pair' (2 tabs)");
    expect(useProjectDialogs.getState().save).toBeNull();
  });

  test('a failed save keeps the dialog and shows the backend text', async () => {
    fake.on('save_workspaces', () => {
      throw 'write servers.toml.tmp: Read-only file system';
    });
    useStore.setState({ tabs: [tab('a')] });
    render(<ProjectSaveModal />);
    act(() => openSaveProject());
    fireEvent.change(screen.getByPlaceholderText('e.g. Notes app'), { target: { value: 'X' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
    });
    expect(useStore.getState().toastMsg).toBe('write servers.toml.tmp: Read-only file system');
    expect(useProjectDialogs.getState().save).not.toBeNull();
  });
});

describe('a project row menu and its assistant chat', () => {
  const workspace = (chatId: string) =>
    ({ id: 'ws-a', name: 'Web', note: '', tabs: [], chatId }) as Workspace;

  test.each([
    ['chat-1', true],
    ['chat-gone', false],
    ['', false],
  ])('chat %j offers "Show the assistant chat": %s', (chatId, shown) => {
    useStore.setState({ workspaces: [workspace(chatId)] });
    useAssistant.setState({
      chats: [{ id: 'chat-1', title: 'web work', createdAt: 1, updatedAt: 1 }],
      panelOpen: false,
    });
    render(<ProjectMenuView menu={{ at: { x: 0, y: 0 }, id: 'ws-a' }} close={() => {}} />);
    const item = screen.queryByText('Show the assistant chat');
    expect(!!item).toBe(shown);
    if (!item) return;
    fireEvent.click(item);
    expect(useAssistant.getState().activeChatId).toBe('chat-1');
    expect(useAssistant.getState().panelOpen).toBe(true);
  });
});
