// The assistant's tools for the folders that may coordinate and for saved
// projects (sets of tabs to open again). They use the settings' folder list
// and the project actions of the main store, as the person's clicks do.

import type { Project, Workspace } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { foldWorkspaceName } from '../workspaces/workspace_import';
import { entryOrLocal } from './tool_handlers_servers';
import { closingTabs, tabLabels } from './tool_handlers_tabs';
import {
  nothingToDo,
  quoted,
  textOf,
  trimmed,
  namedTabs,
  visibleTabs,
  type Handler,
} from './tool_handler_kit';
import { resolveNamed } from './tool_resolve';

const say = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);

/** One folder however it is written: "/" separators, no trailing one, case ignored on a drive. */
export function folderKey(path: string): string {
  const plain = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return /^[A-Za-z]:/.test(plain) ? plain.toLowerCase() : plain;
}

type Named = Workspace & { id: string; name: string };
const workspaces = (): Named[] =>
  useStore.getState().workspaces.map((w) => ({ ...w, id: textOf(w.id), name: textOf(w.name) }));
const projectOf = (raw: unknown) => resolveNamed('project', workspaces(), raw);
const tabCount = (w: Workspace) => (Array.isArray(w.tabs) ? w.tabs.length : 0);

export const PROJECT_HANDLERS: Readonly<Record<string, Handler>> = {
  list_projects: () => ({
    run: async () => {
      const { projects, servers } = useStore.getState();
      const lines = [
        ...projects.map(
          (p) =>
            p.path +
            (p.coord ? ' · coordination' : '') +
            (p.daemon ? ' · keep sessions' : '') +
            (p.budgetUsd > 0 ? ` · budget $${p.budgetUsd}` : ''),
        ),
        ...servers
          .filter((s) => s.coordAllowed === true)
          .map((s) => `server ${quoted(s.name)} · coordination`),
      ];
      return lines.length > 0 ? lines.join('\n') : 'none';
    },
  }),
  allow_coord: (args) => {
    const server = entryOrLocal(args.target);
    const folder = trimmed(args.folder);
    if (!server && !folder) throw new Error('give the local folder');
    return {
      card: { items: [server?.name ?? folder] },
      run: async () => {
        const store = useStore.getState();
        if (store.settings?.coordEnabled === false) store.updateSettings({ coordEnabled: true });
        if (server) {
          await store.upsertServer({ ...server, coordAllowed: true });
          return `panes of ${quoted(server.name)} may coordinate`;
        }
        const key = folderKey(folder);
        const known = store.projects.some((p) => folderKey(p.path) === key);
        const next: Project[] = known
          ? store.projects.map((p) => (folderKey(p.path) === key ? { ...p, coord: true } : p))
          : [...store.projects, { path: folder, coord: true, budgetUsd: 0, daemon: false }];
        await store.saveProjects(next);
        return `panes in ${folder} may coordinate`;
      },
    };
  },
  remove_project: (args) => {
    const folder = trimmed(args.folder);
    const key = folderKey(folder);
    const found = useStore.getState().projects.find((p) => folderKey(p.path) === key);
    if (!folder || !found) throw new Error(`${folder} is not on the list`);
    return {
      card: { items: [found.path] },
      run: async () => {
        const store = useStore.getState();
        await store.saveProjects(store.projects.filter((p) => p !== found && folderKey(p.path) !== key));
        return `removed ${found.path}`;
      },
    };
  },
  list_saved_projects: () => ({
    run: async () => {
      const list = workspaces();
      if (list.length === 0) return 'no saved projects';
      const store = useStore.getState();
      return list
        .flatMap((w) => {
          const open = store.workspaceTabIds(w.id).length;
          const note = textOf(w.note);
          const head =
            `${w.id} ${quoted(w.name)} · ${tabCount(w)} tabs` +
            (open > 0 ? ` · open now (${open} tabs)` : '') +
            (note ? ` · note: ${note.slice(0, 200)}` : '');
          const tabs = (Array.isArray(w.tabs) ? w.tabs : []).map((t, i) => {
            const title = textOf((t as { title?: unknown }).title);
            return `  ${i + 1}. ${quoted(title)}`;
          });
          return [head, ...tabs];
        })
        .join('\n');
    },
  }),
  save_project: (args, chatId) => {
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    const tabs = namedTabs(args.tabs);
    const replaces = workspaces().some((w) => foldWorkspaceName(w.name) === foldWorkspaceName(name));
    const note = trimmed(args.note);
    return {
      card: {
        items: [`📁 ${name}`, ...tabLabels(tabs)],
        warn: replaces ? say('proj.replaceHint') : undefined,
      },
      run: async () => {
        const saved = await useStore.getState().saveWorkspace(name, {
          tabIds: tabs.map((t) => t.id),
          ...(note ? { note } : {}),
          ...(chatId ? { chatId } : {}),
        });
        if (!saved) throw new Error('could not save');
        const talk = saved.talk ? ' and their peer talk' : '';
        return `${replaces ? 'replaced' : 'saved'} project ${textOf(saved.id)} ${quoted(name)} with ${tabs.length} tabs${talk}; this chat is its watching chat`;
      },
    };
  },
  open_project: (args) => {
    const project = projectOf(args.project);
    return {
      gateKey: `open-project:${project.name}`,
      run: async () => {
        const answer = await useStore.getState().openWorkspace(project.id);
        if (!answer) throw new Error('could not open it');
        const tabs = useStore.getState().tabs;
        const listed = answer.tabIds.map(
          (id) => `${id} ${quoted(tabs.find((t) => t.id === id)?.title ?? '?')}`,
        );
        return (
          `opened ${quoted(project.name)}: ${answer.opened} new tab(s), ${answer.reused} reused` +
          (answer.missing > 0 ? `, ${answer.missing} not opened (server deleted)` : '') +
          `. Tabs: ${listed.length > 0 ? listed.join(', ') : 'none'}.` +
          (project.talk ? ' Its peer talk will be offered to the person once both agents are up.' : '')
        );
      },
    };
  },
  close_project: (args) => {
    const project = projectOf(args.project);
    const ids = useStore.getState().workspaceTabIds(project.id);
    if (ids.length === 0) return nothingToDo(`no tabs of ${quoted(project.name)} are open`);
    const tabs = visibleTabs().filter((t) => ids.includes(t.id));
    return closingTabs(tabs, [`📁 ${project.name}`], async () => {
      const closed = useStore.getState().closeWorkspace(project.id);
      return `closed ${closed} tab(s) of ${quoted(project.name)}`;
    });
  },
  rename_project: (args) => {
    const project = projectOf(args.project);
    const name = trimmed(args.name) || project.name;
    const note = typeof args.note === 'string' ? args.note.trim() : undefined;
    if (!trimmed(args.name) && note === undefined) throw new Error('give a new name or a note');
    const items = [`📁 ${project.name}${name !== project.name ? ` → ${name}` : ''}`];
    if (note !== undefined) items.push(`📝 ${note || '—'}`);
    return {
      card: { items },
      run: async () => {
        const ok = await useStore.getState().renameWorkspace(project.id, name, note);
        if (!ok) throw new Error(`another saved project is already called ${quoted(name)}`);
        return `project ${project.id} is now ${quoted(name)}${note !== undefined ? ' (note updated)' : ''}`;
      },
    };
  },
  delete_project: (args) => {
    const project = projectOf(args.project);
    return {
      card: {
        items: [`📁 ${project.name} · ${say('proj.sub', { n: tabCount(project) })}`],
        warn: say('assistant.warn.undo'),
      },
      run: async () => {
        await useStore.getState().deleteWorkspace(project.id);
        return `deleted saved project ${quoted(project.name)} (its open tabs stay open)`;
      },
    };
  },
};
