// The assistant's tools that join two ends the way dropping one on the
// other in the side list does: saved entries or open tabs, tied as lead and
// helper, given a talk, a file window or the code-sync briefing.

import type { Server } from '../../api/records';
import { useStore } from '../../store/main_access';
import { joinActions, runJoin, type JoinAction } from '../servers/join_actions';
import { serverEnd, type JoinEnd } from '../servers/sidebar_state';
import { serverOf } from './tool_handlers_servers';
import { paneOf, textList, textOf, trimmed, visibleTabs, type Handler } from './tool_handler_kit';
import { resolveTab } from './tool_resolve';

/** An end as an argument names it: "tab:<tab>" for an open tab, else a saved entry. */
export function joinEnd(raw: unknown): JoinEnd {
  const value = trimmed(raw);
  if (value.toLowerCase().startsWith('tab:')) {
    const tab = resolveTab(visibleTabs(), useStore.getState().activeTabId, value.slice(4));
    const pane = paneOf(tab);
    return {
      kind: 'tab',
      id: tab.id,
      name: tab.title,
      host: pane?.kind === 'ssh' ? 'ssh' : 'local',
      serverId: pane?.serverId ?? null,
      hasTab: true,
    };
  }
  const server = serverOf(value);
  const open = useStore.getState().tabs.some((t) => !t.chief && paneOf(t)?.serverId === server.id);
  return serverEnd(server, open);
}

const sameEnd = (a: JoinEnd, b: JoinEnd) => a.kind === b.kind && a.id === b.id;

// An entry without a tab or a start command of its own gets one with the
// start command given, so the join finds an agent there.
function openWithStartup(end: JoinEnd, startup: string): void {
  if (!startup || end.kind !== 'server' || end.hasTab) return;
  const store = useStore.getState();
  const server = store.servers.find((s: Server) => s.id === end.id);
  if (!server || textOf(server.startup)) return;
  if (server.kind === 'local')
    store.openLocalTab(server.name, { startup, cwd: textOf(server.path) || undefined, serverId: server.id });
  else store.openSshTab(server, null, { startup });
}

const DONE: Record<JoinAction, (lead: string, helper: string) => string> = {
  link: (lead, helper) => `"${helper}" now helps "${lead}"`,
  talk: (lead, helper) => `opened the peer-talk window for "${lead}" ⇄ "${helper}"`,
  files: () => 'opened the file window of each server end',
  sync: (lead, helper) =>
    `"${helper}" now helps "${lead}", and the lead was told how to keep the code in step`,
};

async function join(lead: JoinEnd, helper: JoinEnd, mode: JoinAction, startup: string): Promise<string> {
  openWithStartup(lead, startup);
  openWithStartup(helper, startup);
  await runJoin(lead, helper, mode);
  return DONE[mode](lead.name, helper.name);
}

const hasStartup = (args: Record<string, unknown>) => trimmed(args.startup) !== '';

export const JOIN_HANDLERS: Readonly<Record<string, Handler>> = {
  connect_servers: (args) => {
    const lead = joinEnd(args.lead);
    const helper = joinEnd(args.helper);
    const mode = (
      ['link', 'talk', 'files', 'sync'].includes(args.mode as string) ? args.mode : 'link'
    ) as JoinAction;
    if (sameEnd(lead, helper)) throw new Error('lead and helper are the same');
    if (!joinActions(lead, helper).includes(mode))
      throw new Error(
        `mode ${mode} does not apply: both are on this computer, there is no server to open a file window for`,
      );
    return {
      ...(hasStartup(args) ? { act: 'spawn' as const } : {}),
      card: { items: [`${helper.name} → ${lead.name}`, mode] },
      run: () => join(lead, helper, mode, trimmed(args.startup)),
    };
  },
  open_team: (args) => {
    const lead = joinEnd(args.lead);
    const helpers = textList(args.helpers).map(joinEnd);
    if (helpers.length === 0) throw new Error('helpers is required');
    if (helpers.some((h) => sameEnd(h, lead))) throw new Error('the lead cannot be its own helper');
    return {
      ...(hasStartup(args) ? { act: 'spawn' as const } : {}),
      card: { items: [`${lead.name} ← ${helpers.map((h) => h.name).join(', ')}`] },
      run: async () => {
        const texts: string[] = [];
        for (const helper of helpers) {
          // The lead may have got its tab with the join before.
          const leadNow = lead.kind === 'server' ? joinEnd(lead.id) : lead;
          texts.push(await join(leadNow, helper, 'link', trimmed(args.startup)));
        }
        return texts.join('\n');
      },
    };
  },
};
