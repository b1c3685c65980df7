// The assistant's tools for the command palette's commands, its search and
// the app's help, and for a tab's git worktrees: the palette's own list,
// actions and ranking, and the worktree list the worktree window reads.

import { messagesOf, translate } from '../../i18n/translate';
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
import {
  actionEntries,
  conversationEntries,
  describeFindEntry,
  loadSettingSections,
  refreshConversations,
  settingEntries,
  tabEntries,
} from '../palette/find_sources';
import { indexEntries, searchEntries } from '../palette/ranking';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import { HELP_TOPICS } from './help_topics';
import { TOOL_DEFS } from './tool_defs';
import { nothingToDo, paneOf, quoted, tabOf, trimmed, visibleTabs, type Handler } from './tool_handler_kit';
import { KEPT_BY_APP, SETTING_RULES, typeText } from './tool_handlers_settings';

const t = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);
const actions = (): PaletteAction[] => buildPaletteActions(t, useStore);

/** Everything the palette searches, ranked as the palette ranks it. */
async function searchAll(query: string): Promise<string> {
  const [conversations, sections] = await Promise.all([
    refreshConversations().catch(() => []),
    loadSettingSections().catch(() => null),
  ]);
  const entries = [
    ...tabEntries(visibleTabs(), useStore.getState().servers),
    ...actionEntries(actions()),
    ...conversationEntries(conversations),
    ...(sections ? settingEntries(t, sections) : []),
  ];
  const hits = searchEntries(indexEntries(entries), query, { perKind: 10, limits: { command: 15 } });
  return hits.length > 0 ? hits.map((h) => describeFindEntry(h.entry)).join('\n') : 'nothing found';
}

const has = (text: string, topic: string) => text.toLowerCase().includes(topic);
const oneLine = (text: string) => text.replace(/\s+/g, ' ').slice(0, 200);

/** The help topics, the app's texts, settings and commands that mention a topic. */
export function helpText(topic: string): string {
  const topics = Object.entries(HELP_TOPICS).filter(([key, text]) => has(key, topic) || has(text, topic));
  const shown = topic === '' ? Object.entries(HELP_TOPICS) : topics;
  const sections = [
    (shown.length > 0 ? shown : [['overview', HELP_TOPICS.overview]]).map(([, text]) => text).join('\n\n'),
  ];
  const add = (head: string, lines: string[]) => {
    if (lines.length > 0) sections.push([head, ...lines].join('\n'));
  };
  const texts = Object.entries(messagesOf(useStore.getState().locale));
  add(
    "From the app's own texts:",
    texts
      .filter(([key, text]) => has(key, topic) || has(text, topic))
      .slice(0, 30)
      .map(([key, text]) => `${key}: ${oneLine(text)}`),
  );
  const settingLines: string[] = [];
  for (const [key, rule] of SETTING_RULES) {
    if (KEPT_BY_APP[key]) continue;
    const labelKey = `settings.${key}`;
    const label = t(labelKey);
    const named = label !== labelKey ? label : '';
    if (has(key, topic) || (named && has(named, topic)))
      settingLines.push(`${key} (${typeText(rule)})${named ? ` — ${named}` : ''}`);
  }
  add('Settings:', settingLines.slice(0, 15));
  add(
    'Palette commands (run_command):',
    actions()
      .filter((a) => has(a.label, topic) || has(a.id, topic))
      .slice(0, 15)
      .map((a) => `${a.id}: ${a.label}`),
  );
  sections.push(`The assistant's tools: ${TOOL_DEFS.map((d) => d.name).join(', ')}.`);
  return sections.join('\n\n');
}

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
  search_everything: (args) => {
    const query = trimmed(args.query);
    if (!query) throw new Error('query is required');
    return { run: () => searchAll(query) };
  },
  help: (args) => {
    const topic = trimmed(args.topic).toLowerCase();
    return { run: async () => helpText(topic) };
  },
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
        warn: action.risk === 'delete' ? t('assistant.warn.undo') : undefined,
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
