// The assistant's tools for the command palette's commands and for a tab's
// git worktrees: the palette's own list and actions, and the worktree list
// the worktree window reads.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { buildPaletteActions, type PaletteAction } from '../palette/actions';
import { paneOf, quoted, tabOf, trimmed, type Handler } from './tool_handler_kit';

const actions = (): PaletteAction[] =>
  buildPaletteActions((key, params) => translate(useStore.getState().locale, key, params), useStore);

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
};
