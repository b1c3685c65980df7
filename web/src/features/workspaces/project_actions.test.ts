import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Workspace } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { importRecipes, exportRecipes } from '../recipes/recipe_actions';
import { linkTabs } from '../coord/tab_links';
import type { FileFlowDeps } from './list_files';
import {
  closeProjectConfirmed,
  deleteProjectConfirmed,
  exportProjects,
  importProjects,
} from './project_actions';

let fake: FakeBackend;
let savedWorkspaces: Workspace[][];
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  savedWorkspaces = [];
  fake.on('save_workspaces', ({ workspaces }) => {
    savedWorkspaces.push(workspaces);
    return null;
  });
  fake.on('save_recipes', () => null);
  useStore.setState({
    locale: 'en',
    workspaces: [{ id: 'ws-a', name: 'Web', note: '', tabs: [], chatId: 'chat-1' }],
    recipes: [],
    tabs: [],
  });
});
afterEach(() => fake.uninstall());

/** File dialogs and the question answered from a script. */
function files(content: string | Error, answer = true) {
  const asked: Array<[string, string]> = [];
  const written: Array<[string, string]> = [];
  const deps: Partial<FileFlowDeps> = {
    pickOpen: async () => '/tmp/in.json',
    pickSave: async (name) => `/tmp/${name}`,
    read: async () => {
      if (content instanceof Error) throw content;
      return content;
    },
    write: async (path, text) => {
      written.push([path, text]);
    },
    confirm: async (text, details) => {
      asked.push([text, details]);
      return answer;
    },
  };
  return { deps, asked, written };
}

const paneWith = (startup: string, id = 'p') => ({ type: 'pane', id, kind: 'local', startup });

describe('importProjects', () => {
  test.each([
    ['not json {', 'Not a JSON file'],
    ['{"workspaces":[]}', 'Not a Corvella projects file'],
    ['{"projects":[{"name":"  ","tabs":[]}]}', 'No projects in the file'],
  ])('%j warns %j and changes nothing', async (content, message) => {
    const { deps } = files(content);
    expect(await importProjects(useStore, deps)).toBe(0);
    expect(useStore.getState().toastMsg).toBe(message);
    expect(useStore.getState().toastVariant).toBe('warn');
    expect(savedWorkspaces).toEqual([]);
  });

  test('a read failure shows its text', async () => {
    const { deps } = files(new Error('read /tmp/in.json: Permission denied'));
    expect(await importProjects(useStore, deps)).toBe(0);
    expect(useStore.getState().toastMsg).toBe('read /tmp/in.json: Permission denied');
  });

  test('all 15 distinct commands are shown whole before anything is merged; no keeps the list', async () => {
    const long = `make deploy TARGET=${'x'.repeat(150)}`;
    const commands = [...Array.from({ length: 14 }, (_, i) => `cmd-${i}`), long];
    const tabs = commands.map((c, i) => ({ title: `t${i}`, layout: paneWith(` ${c} `, `p${i}`) }));
    tabs.push({ title: 'again', layout: paneWith('cmd-0', 'px') });
    const file = JSON.stringify({
      format: 'corvella-projects',
      version: 1,
      projects: [{ name: 'web', tabs }],
    });
    const declined = files(file, false);
    expect(await importProjects(useStore, declined.deps)).toBe(0);
    expect(savedWorkspaces).toEqual([]);
    const [question, details] = declined.asked[0];
    expect(question).toBe(
      'The 1 project being imported runs these commands when opened:\nOnly import a file you trust. Import it?',
    );
    expect(details.split('\n')).toEqual(commands.map((c) => `• ${c}`));

    const accepted = files(file);
    expect(await importProjects(useStore, accepted.deps)).toBe(1);
    // The same folded name replaces the entry and keeps its id and chat.
    expect(savedWorkspaces[0]).toMatchObject([{ id: 'ws-a', name: 'web', chatId: 'chat-1' }]);
    expect(useStore.getState().toastMsg).toBe('Imported 1 project');
  });

  test('export writes the list as it is held, and an empty list opens no dialog', async () => {
    const { deps, written } = files('');
    await exportProjects(useStore, deps);
    expect(written[0][0]).toMatch(/^\/tmp\/corvella-projects-\d{4}-\d{2}-\d{2}\.json$/);
    expect(JSON.parse(written[0][1])).toEqual({
      format: 'corvella-projects',
      version: 1,
      projects: useStore.getState().workspaces,
    });
    useStore.setState({ workspaces: [] });
    const pickSave = vi.fn();
    await exportProjects(useStore, { ...deps, pickSave });
    expect(pickSave).not.toHaveBeenCalled();
    expect(useStore.getState().toastVariant).toBe('warn');
  });
});

describe('confirmed close and delete', () => {
  test('close asks with the busy count, delete keeps the tabs', async () => {
    useStore.setState({
      tabs: [
        {
          id: 't1',
          title: 'a',
          workspaceId: 'ws-a',
          activePaneId: 'p1',
          layout: {
            type: 'pane',
            pane: {
              id: 'p1',
              kind: 'local',
              title: 'a',
              status: 'connected',
              sawAgent: true,
              agentState: 'working',
            },
          },
        },
      ],
    });
    const ask = vi.fn(async () => true);
    await closeProjectConfirmed('ws-a', useStore, ask);
    expect(ask).toHaveBeenCalledWith(
      "Close the 1 tab of project 'Web'? Other tabs stay open.\n1 of them still have an agent at work.",
    );
    expect(useStore.getState().tabs).toEqual([]);
    expect(useStore.getState().toastMsg).toBe("Closed 1 tab of project 'Web'");
    await closeProjectConfirmed('ws-a', useStore, ask);
    expect(useStore.getState().toastMsg).toBe("No tabs of project 'Web' are open");

    await deleteProjectConfirmed('ws-a', useStore, async () => false);
    expect(savedWorkspaces).toEqual([]);
    await deleteProjectConfirmed('ws-a', useStore, async () => true);
    expect(savedWorkspaces).toEqual([[]]);
  });
});

describe('recipe files', () => {
  test('an import lists every command whole, then merges; export leaves the built-ins and the marker out', async () => {
    const tabs = Array.from({ length: 12 }, (_, i) => ({ key: `k${i}`, startup: `step ${i}` }));
    const file = JSON.stringify({
      recipes: [
        { name: 'one', tabs },
        {
          name: 'Writer Claude + reviewer Codex',
          builtin: true,
          tabs: [{ key: 'a', startup: 'x'.repeat(130) }],
        },
      ],
    });
    const { deps, asked } = files(file);
    expect(await importRecipes(useStore, deps)).toBe(2);
    expect(asked[0][1].split('\n')).toHaveLength(13);
    expect(asked[0][1].split('\n').at(-1)).toBe(`• ${'x'.repeat(130)}`);
    const names = useStore.getState().recipes.map((r) => r.name);
    expect(names).toEqual(['one', 'Writer Claude + reviewer Codex (2)']);

    const out = files('');
    await exportRecipes(useStore, out.deps);
    const written = JSON.parse(out.written[0][1]);
    expect(written.recipes.map((r: { name: string }) => r.name)).toEqual(names);
    expect(out.written[0][1]).not.toContain('builtin');
  });

  test('linking makes the lead tab active pane the helper tab lead and lets both coordinate', () => {
    const tab = (id: string) => ({
      id,
      title: id,
      activePaneId: `p-${id}`,
      layout: {
        type: 'pane' as const,
        pane: { id: `p-${id}`, kind: 'local' as const, title: id, status: 'connected' as const },
      },
    });
    useStore.setState({ tabs: [tab('a'), tab('b')] });
    const answer = linkTabs('a', 'b');
    expect(answer).toMatchObject({ lead: { tabId: 'a', paneId: 'p-a' }, sub: { tabId: 'b', paneId: 'p-b' } });
    const [a, b] = useStore.getState().tabs;
    expect(b.link).toEqual({ leadPaneId: 'p-a' });
    expect([a, b].map((t) => (t.layout as { pane: { coordAllow?: boolean } }).pane.coordAllow)).toEqual([
      true,
      true,
    ]);
    expect(linkTabs('a', 'missing')).toBeNull();
  });
});
