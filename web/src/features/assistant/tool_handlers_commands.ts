// The assistant's tools for the command palette's commands and for a tab's
// git worktrees: the palette's own list and actions, and the worktree list
// the worktree window reads.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import {
  cleanup_block_reason,
  merged_cleanup_command,
  pane_folder_of,
  pane_machine,
  path_within,
} from '../github/cleanup_lines';
import { buildPaletteActions, type PaletteAction } from '../palette/actions';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import { nothingToDo, paneOf, quoted, tabOf, trimmed, type Handler } from './tool_handler_kit';

const actions = (): PaletteAction[] =>
  buildPaletteActions((key, params) => translate(useStore.getState().locale, key, params), useStore);

// A worktree is in use while any tab's pane stands in it.
function inUse(path: string, machine: string): boolean {
  return useStore
    .getState()
    .tabs.some((t) =>
      panesOf(t.layout).some((p) => pane_machine(p) === machine && path_within(pane_folder_of(p), path)),
    );
}

function tabFolder(args: Record<string, unknown>) {
  const tab = tabOf(args);
  const pane = paneOf(tab);
  const folder = pane ? pane_folder_of(pane) : '';
  if (!pane || !folder) throw new Error(`the folder of ${quoted(tab.title)} is not known`);
  return { tab, pane, folder, serverId: pane.kind === 'ssh' ? (pane.serverId ?? null) : null };
}

export const COMMAND_HANDLERS: Readonly<Record<string, Handler>> = {
  list_commands: (args) => {
    const query = trimmed(args.query).toLowerCase();
    return {
      run: async () =>
        actions()
          .filter((a) => !query || [a.label, a.id, a.group].some((x) => x.toLowerCase().includes(query)))
          .map(
            (a) =>
              `${a.id} · ${a.label}${a.hint ? ` (${a.hint})` : ''} · ${a.group}${a.risk ? ` · ${a.risk}` : ''}`,
          )
          .join('\n'),
    };
  },
  run_command: (args) => {
    const id = trimmed(args.id);
    const action = actions().find((a) => a.id === id);
    if (!action) throw new Error(`no command '${id}' — see list_commands`);
    return {
      facts: action.risk ? { risk: action.risk } : undefined,
      card: {
        items: [action.label],
        warn:
          action.risk === 'delete' ? translate(useStore.getState().locale, 'assistant.warn.undo') : undefined,
      },
      run: async () => {
        action.run();
        return `ran ${quoted(action.label)}`;
      },
    };
  },
  list_worktrees: (args) => {
    const tab = tabOf(args);
    const pane = paneOf(tab);
    const folder = pane?.cwd || pane?.launchCwd || '';
    if (!pane || !folder) throw new Error(`the folder of ${quoted(tab.title)} is not known`);
    return {
      run: async () => {
        const list = await backendApi.worktreeList(
          folder,
          pane.kind === 'ssh' ? (pane.serverId ?? null) : null,
        );
        if (!list.ok) return `not a git repository: ${folder}`;
        return [
          `repo ${list.repo} (base ${list.base})`,
          ...list.worktrees.map(
            (w) =>
              `${w.path} · ${w.branch}${w.merged ? ' · merged' : ''}${w.dirty > 0 ? ` · ${w.dirty} changed` : ''}` +
              `${w.locked ? ' · locked' : ''}${w.missing ? ' · missing' : ''}`,
          ),
        ].join('\n');
      },
    };
  },
  cleanup_worktrees: async (args) => {
    const { folder, serverId } = tabFolder(args);
    const list = await backendApi.worktreeList(folder, serverId);
    if (!list.ok) throw new Error(`not a git repository: ${folder}`);
    const removable = list.worktrees.filter(
      (w) => !w.fresh && cleanup_block_reason(w, inUse(w.path, serverId ?? '')) === null,
    );
    if (removable.length === 0)
      return nothingToDo('no merged worktree can be removed (unmerged, changed, locked, or open in a tab)');
    const dropBranches = args.deleteBranch === true;
    const store = useStore.getState();
    const server = serverId ? store.servers.find((s) => s.id === serverId) : undefined;
    const kind = server ? 'posix' : shellKindOf(String(store.settings?.defaultShell ?? ''), onWindows());
    const command = merged_cleanup_command(list.repo, removable, dropBranches, kind);
    const title = translate(store.locale, 'wtc.mergedTabTitle', { n: removable.length });
    return {
      gateKey: `spawn:git:${list.repo}`,
      card: {
        items: removable.map((w) => `${w.path} (${w.branch})`),
        warn: dropBranches ? translate(store.locale, 'assistant.warn.undo') : undefined,
      },
      run: async () => {
        const s = useStore.getState();
        if (server) s.openSshTab(server, null, { startup: command, title });
        else s.openLocalTab(title, { startup: command, cwd: list.repo });
        return `removing ${removable.length} worktree(s) in a new tab — git reports there`;
      },
    };
  },
};
