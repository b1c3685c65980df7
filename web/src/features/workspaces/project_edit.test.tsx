import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Workspace } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useListLayout } from '../../testing/list_layout';
import { ProjectEditModal } from './project_edit';
import { ProjectsSection, useProjectDialogs } from './projects_section';

let fake: FakeBackend;
let saved: Workspace[][];
beforeAll(() => loadMessages('en'));
useListLayout();
beforeEach(() => {
  fake = installFakeBackend();
  saved = [];
  fake.on('save_workspaces', ({ workspaces }) => {
    saved.push(workspaces);
    return null;
  });
  localStorage.clear();
  useStore.setState({ locale: 'en', tabs: [], workspaces: list, servers: [], settings: {} });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  fake.uninstall();
  useProjectDialogs.setState({ save: null, edit: null });
});

const list: Workspace[] = [
  {
    id: 'ws-a',
    name: 'Notes',
    note: 'the app',
    tabs: [{ layout: { type: 'pane', kind: 'local' } }],
    chatId: '',
  },
  { id: 'ws-b', name: 'Site', note: '', tabs: [{ layout: { type: 'pane', kind: 'local' } }], chatId: '' },
];

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id,
  title: id,
  activePaneId: `p-${id}`,
  layout: { type: 'pane', pane: { id: `p-${id}`, kind: 'local', title: id, status: 'connected' } },
  ...extra,
});

const openEdit = (id: string) => {
  render(<ProjectEditModal />);
  act(() => useProjectDialogs.setState({ edit: id }));
};

const save = async () => {
  await act(async () => {
    fireEvent.click(screen.getByText('Save'));
  });
};

describe('the edit dialog', () => {
  test('starts with the name and note, and Save stores both (note trimmed) and closes', async () => {
    openEdit('ws-a');
    const name = screen.getByDisplayValue('Notes');
    fireEvent.change(name, { target: { value: 'Notes app' } });
    fireEvent.change(screen.getByDisplayValue('the app'), { target: { value: '  next: login  ' } });
    await save();
    expect(saved.at(-1)?.[0]).toMatchObject({ id: 'ws-a', name: 'Notes app', note: 'next: login' });
    expect(useProjectDialogs.getState().edit).toBeNull();
  });

  test("a rename to another project's folded name is refused under the name; typing clears it", async () => {
    openEdit('ws-a');
    const name = screen.getByDisplayValue('Notes');
    fireEvent.change(name, { target: { value: ' s I T E ' } });
    await save();
    const warning = '⚠ A project with this name already exists';
    expect(screen.getByText(warning)).toBeTruthy();
    expect(saved).toEqual([]);
    expect(useProjectDialogs.getState().edit).toBe('ws-a');
    fireEvent.change(name, { target: { value: 'Other' } });
    expect(screen.queryByText(warning)).toBeNull();
  });

  test('a failed save shows the backend text under the name and keeps the dialog', async () => {
    fake.on('save_workspaces', () => {
      throw 'write: disk full';
    });
    openEdit('ws-a');
    await save();
    expect(screen.getByText('⚠ write: disk full')).toBeTruthy();
    expect(useProjectDialogs.getState().edit).toBe('ws-a');
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(false);
  });

  test('Save is disabled while the name is blank', () => {
    openEdit('ws-a');
    fireEvent.change(screen.getByDisplayValue('Notes'), { target: { value: '   ' } });
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the section menus', () => {
  const rightClick = (text: string) => fireEvent.contextMenu(screen.getByText(text));
  const items = () => screen.getAllByRole('menuitem').map((b) => b.textContent);

  test.each([
    [
      'a project with open tabs',
      [tab('a', { workspaceId: 'ws-a' })],
      ['Open', 'Save again with the open tabs…', "Close the project's tabs", 'Rename / edit note', 'Delete'],
    ],
    ['a project without open tabs', [tab('a')], ['Open', 'Rename / edit note', 'Delete']],
  ])('the row menu of %s', (_, tabs, expected) => {
    useStore.setState({ tabs });
    render(<ProjectsSection search="" />);
    rightClick('Notes');
    expect(items()).toEqual(expected);
  });

  test('the head menu offers save, export and import; "Rename / edit note" opens the edit dialog', () => {
    render(<ProjectsSection search="" />);
    rightClick('Projects');
    expect(items()).toEqual([
      'Save the open tabs as a project…',
      'Export projects (JSON)…',
      'Import projects (JSON)…',
    ]);
    fireEvent.mouseDown(document.body);
    rightClick('Site');
    fireEvent.click(screen.getByText('Rename / edit note'));
    expect(useProjectDialogs.getState().edit).toBe('ws-b');
  });

  test('"Save again with the open tabs…" opens the save dialog with the project\'s open tabs and name', () => {
    useStore.setState({
      tabs: [tab('a', { workspaceId: 'ws-a' }), tab('b'), tab('c', { workspaceId: 'ws-a' })],
    });
    render(<ProjectsSection search="" />);
    rightClick('Notes');
    fireEvent.click(screen.getByText('Save again with the open tabs…'));
    expect(useProjectDialogs.getState().save).toEqual({ tabIds: ['a', 'c'], name: 'Notes' });
  });
});

describe('ten thousand projects', () => {
  const many: Workspace[] = Array.from({ length: 10_000 }, (_, i) => ({
    id: `w${i}`,
    name: `proj${String(i).padStart(5, '0')}`,
    note: '',
    tabs: [],
    chatId: '',
  }));
  const drawn = () =>
    [...document.querySelectorAll<HTMLElement>('[data-project-row]')].map((r) => r.dataset.projectRow);

  test('draw a screenful that scrolls to the last, and a search narrows them', async () => {
    useStore.setState({ workspaces: many, tabs: [tab('a', { workspaceId: 'w9999' })] });
    const view = render(<ProjectsSection search="" />);
    await waitFor(() => expect(drawn()[0]).toBe('w0'));
    expect(drawn().length).toBeLessThan(100);

    const box = document.querySelector<HTMLElement>('.project-list')!;
    act(() => {
      box.scrollTop = box.scrollHeight;
    });
    await waitFor(() => expect(drawn()).toContain('w9999'));
    expect(drawn()).not.toContain('w0');
    expect(document.querySelector('[data-project-row="w9999"]')!.textContent).toContain('1 open');

    view.rerender(<ProjectsSection search="proj0999" />);
    await waitFor(() => expect(drawn()).toEqual(Array.from({ length: 10 }, (_, i) => `w${9990 + i}`)));
  });
});
