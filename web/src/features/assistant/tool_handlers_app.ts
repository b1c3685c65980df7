// The assistant's tools for the app at large: its overview, the windows
// and panels it opens for the person, the update check, and forking a
// tab's agent conversation.

import { writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { unreadAttention } from '../agents/attention';
import { forkBlockText, forkConversation } from '../fork/fork_open';
import { default_fork_branch } from '../fork/fork_command';
import { buildForkRequest } from '../fork/fork_request';
import { useTalkStore } from '../relay/talk_store';
import { LAYOUT_KEY } from '../sessions/sessions_store';
import { checkForUpdateNow } from '../updates/update_wiring';
import { panesOf } from '../../store/tab_types';
import { linkedPcOverview } from './tool_handlers_pcs';
import { serverOf } from './tool_handlers_servers';
import { quoted, tabLine, tabOf, trimmed, visibleTabs, type Handler } from './tool_handler_kit';

function overview(): string {
  const store = useStore.getState();
  const tabs = visibleTabs();
  const lines = [`${tabs.length} tab(s):`, ...tabs.map((t) => `  ${tabLine(t, tabs, store.activeTabId)}`)];
  const talks = useTalkStore.getState().talks.filter((t) => t.status !== 'done');
  if (talks.length > 0)
    lines.push(
      'Peer talks:',
      ...talks.map((t) => `  ${t.aName} ⇄ ${t.bName} · ${t.status} · ${t.topic.slice(0, 80)}`),
    );
  const agentsOnly = store.settings?.notifyAgentsOnly !== false;
  const bell = tabs.flatMap((t) =>
    panesOf(t.layout).flatMap((p) => {
      const kind = unreadAttention(p, agentsOnly, store.attnRead);
      return kind ? [`${t.title} (${kind})`] : [];
    }),
  );
  if (bell.length > 0) lines.push(`Bell: ${bell.length} — ${bell.join(', ')}`);
  const names = store.servers.map((s) => s.name);
  lines.push(`Saved servers: ${names.length > 0 ? names.join(', ') : 'none'}`);
  lines.push(...linkedPcOverview());
  lines.push(
    `Coordination: ${store.settings?.coordEnabled === false ? 'off' : 'on'}. Broadcast typing: ${store.broadcast ? 'on' : 'off'}.`,
  );
  return lines.join('\n');
}

const UI_PARTS = ['settings', 'sessions', 'dashboard', 'sftp', 'worktree', 'palette', 'changelog', 'talk'];

export const APP_HANDLERS: Readonly<Record<string, Handler>> = {
  app_overview: () => ({ run: async () => overview() }),
  open_ui: (args) => {
    const what = trimmed(args.what);
    if (!UI_PARTS.includes(what)) throw new Error(`unknown: ${what}`);
    const server = what === 'sftp' ? serverOf(args.server) : null;
    return {
      run: async () => {
        const store = useStore.getState();
        if (what === 'settings') store.toggleSettings(true, trimmed(args.section) || undefined);
        else if (what === 'sessions' || what === 'dashboard') {
          try {
            writeText(LAYOUT_KEY, what === 'dashboard' ? 'board' : 'list');
          } catch {
            // The panel opens in the layout it had.
          }
          store.toggleSessions(true);
        } else if (server) store.openSftp(server);
        else if (what === 'worktree') store.toggleWorktreeModal(true);
        else if (what === 'palette') store.togglePalette(true);
        else if (what === 'changelog') store.toggleChangelog(true);
        else {
          const talk = useTalkStore.getState().talks.at(-1);
          if (!talk) throw new Error('there is no peer talk');
          useTalkStore.setState({ openId: talk.id, panelMin: false });
        }
        return `opened ${what}`;
      },
    };
  },
  check_update: () => ({
    run: async () => {
      await checkForUpdateNow(useStore, false);
      return "checked — if there is a newer version the app shows it; installing is the person's click";
    },
  }),
  fork_conversation: (args) => {
    const tab = tabOf(args);
    const answer = buildForkRequest(useStore.getState(), tab.id);
    if (!answer) throw new Error(`no agent in ${quoted(tab.title)}`);
    if ('block' in answer) {
      const { reason } = answer.block;
      if (reason === 'unsupported') throw new Error('that agent cannot fork its conversation');
      if (reason === 'noSession' || reason === 'noHook')
        throw new Error('its conversation id is not known yet — try again in a moment');
      throw new Error(forkBlockText('en', answer.block));
    }
    const branch = args.worktree === true ? trimmed(args.branch) || default_fork_branch() : undefined;
    return {
      card: { items: [tab.title, ...(branch ? [branch] : [])] },
      run: async () => {
        const id = forkConversation(answer.req, branch);
        if (!id) throw new Error('could not open the fork');
        return `forked into ${id}${branch ? ` on branch ${branch}` : ''}`;
      },
    };
  },
};
