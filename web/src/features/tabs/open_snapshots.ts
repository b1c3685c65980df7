// Rebuilds tabs from their saved form: at start-up, when a closed tab is
// reopened, and for saved workspaces. Saved pane ids are kept (they name the
// panes' scrollback files), a saved background session is re-attached, and
// agent panes get their conversation back as a resume line or an offer.

import type { Server } from '../../api/records';
import type { ConversationRef, Layout, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { GetMain, SetMain } from '../../store/types';
import { flagsFromCommand, remoteResumeScript } from '../terminal/startup_lines';
import { newSplitId, newTabId, notePaneId } from './ids';
import { findPane, firstPane, mapPane } from './layout';
import type { LayoutSnapshot, PaneSnapshot, TabSnapshot } from './snapshot';
import type { TabActions } from './tab_slice';
import { launchFolderFields, savedFolderOf } from './pane_folder';

export type LaunchMap = Map<string, { startup: string; origin: string }>;

const MIDDLE_DOT = '\u00b7';
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The reference with its flags filled from the start-up command when it carries none. */
export function completeFlags(ref: ConversationRef, startup: string): ConversationRef {
  if (ref.flags) return ref;
  const flags = flagsFromCommand(startup, ref.agent || 'claude');
  return flags ? { ...ref, flags } : ref;
}

function isRef(value: unknown): value is ConversationRef {
  return (
    typeof value === 'object' && value !== null && typeof (value as ConversationRef).sessionId === 'string'
  );
}

export function makeOpenSnapshots(set: SetMain, get: GetMain, actions: TabActions) {
  const serverOf = (id: unknown): Server | undefined =>
    typeof id === 'string' && id ? get().servers.find((s) => s.id === id) : undefined;

  /** Answers, per snapshot in order, the id of the tab it opened, or null when nothing of it could open. */
  return async function openSnapshots(
    list: TabSnapshot[],
    launch?: LaunchMap,
  ): Promise<Array<string | null>> {
    const opened: Array<string | null> = [];
    if (!list.length) return opened;
    const titlesInUse = new Set(
      get()
        .tabs.flatMap((t) => panesOf(t.layout))
        .map((p) => p.title),
    );
    const uniqueTitle = (base: string) => {
      let title = base;
      for (let n = 2; titlesInUse.has(title); n++) title = `${base} ${MIDDLE_DOT} ${n}`;
      titlesInUse.add(title);
      return title;
    };

    const buildPane = (snap: PaneSnapshot): Pane | null => {
      if (typeof snap.id !== 'string' || !snap.id) return null;
      notePaneId(snap.id);
      const ref = isRef(snap.agent) ? snap.agent : undefined;
      const saved = text(snap.startup);
      let pane: Pane;
      if (snap.kind === 'ssh') {
        const server = serverOf(snap.serverId);
        if (!server || server.kind === 'local') return null;
        pane = {
          id: snap.id,
          kind: 'ssh',
          serverId: server.id,
          host: server.host,
          user: text(server.user) || undefined,
          title: uniqueTitle(server.name || server.host),
          status: 'connecting',
        };
        Object.assign(pane, launchFolderFields(text(server.cwd)));
        if (ref) {
          const startup = saved || text(server.startup);
          const full = completeFlags(ref, startup);
          const script = remoteResumeScript(full, startup);
          if (script) {
            pane.launchStartup = script;
            pane.launchOrigin = saved;
          } else {
            pane.resumeOffer = full;
          }
        }
      } else {
        const server = serverOf(snap.serverId);
        const local = server && server.kind === 'local' ? server : undefined;
        const folder = savedFolderOf(snap) ?? (local ? text(local.path) : '');
        pane = {
          id: snap.id,
          kind: 'local',
          title: local ? local.name || 'Local' : 'Local',
          status: 'connecting',
        };
        Object.assign(pane, launchFolderFields(folder));
        if (local) pane.serverId = local.id;
        if (snap.admin === true || (local && local.admin === true)) pane.admin = true;
        if (snap.pin === 'local' && !local) pane.pinKey = 'local';
        const entry = launch?.get(snap.id);
        if (entry) {
          pane.launchStartup = entry.startup;
          pane.launchOrigin = entry.origin;
        } else if (ref) {
          pane.resumeOffer = completeFlags(ref, saved || (local ? text(local.startup) : ''));
        } else if (saved) {
          pane.startupOffer = { cwd: text(snap.cwd) || undefined, cmd: saved };
        }
        if (typeof snap.daemonSessionId === 'string' && snap.daemonSessionId)
          pane.daemonSessionId = snap.daemonSessionId;
      }
      if (Array.isArray(snap.peerLeads) && snap.peerLeads.length)
        pane.peerLeads = snap.peerLeads.filter((x) => typeof x === 'string');
      return pane;
    };

    const buildLayout = (node: LayoutSnapshot | undefined): Layout | null => {
      if (!node || typeof node !== 'object') return null;
      if (node.type === 'split') {
        const a = buildLayout(node.a);
        const b = buildLayout(node.b);
        if (a && b) {
          const dir = node.dir === 'col' ? 'col' : 'row';
          const ratio = typeof node.ratio === 'number' && Number.isFinite(node.ratio) ? node.ratio : 0.5;
          return { type: 'split', id: newSplitId(), dir, ratio, a, b };
        }
        return a ?? b;
      }
      if (node.type !== 'pane') return null;
      const pane = buildPane(node);
      return pane ? { type: 'pane', pane } : null;
    };

    for (const snap of list) {
      if (!snap || typeof snap !== 'object') {
        opened.push(null);
        continue;
      }
      if (!snap.layout) {
        opened.push(openFlat(snap));
        continue;
      }
      const layout = buildLayout(snap.layout);
      if (!layout) {
        opened.push(null);
        continue;
      }
      const tab: Tab = {
        id: newTabId(),
        title: text(snap.title) || firstPane(layout).title,
        layout,
        activePaneId: firstPane(layout).id,
      };
      if (snap.titleManual) tab.titleManual = true;
      if (text(snap.forkedFrom)) tab.forkedFrom = snap.forkedFrom;
      if (text(snap.workspaceId)) tab.workspaceId = snap.workspaceId;
      if (snap.fanout && text(snap.fanout.id)) tab.fanout = snap.fanout;
      if (snap.peerHelper && text(snap.peerHelper.linkId)) tab.peerHelper = snap.peerHelper;
      if (text(snap.coordLeadPaneId)) tab.coord = { leadPaneId: snap.coordLeadPaneId as string };
      if (text(snap.linkLeadPaneId)) tab.link = { leadPaneId: snap.linkLeadPaneId as string };
      set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
      opened.push(tab.id);
    }

    allowLinkedPanes();
    return opened;
  };

  /** The older flat entry: a server's tab, or a plain local tab. */
  function openFlat(snap: TabSnapshot): string | null {
    const server = serverOf(snap.serverId);
    if (snap.kind === 'ssh') {
      if (!server) return null;
      const id = actions.openSshTab(server, null);
      if (text(snap.title)) actions.renameTab(id, snap.title as string);
      return id;
    }
    if (server && server.kind === 'local') {
      return actions.openLocalTab(server.name || 'Local', {
        cwd: savedFolderOf(snap) ?? (text(server.path) || undefined),
        serverId: server.id,
      });
    }
    return actions.openLocalTab(text(snap.title) || null, { cwd: savedFolderOf(snap) });
  }

  /** Linked tabs and their leads may talk to each other from the start. */
  function allowLinkedPanes() {
    const tabs = get().tabs;
    if (!tabs.some((t) => t.link)) return;
    const allow = new Map<string, Set<string>>();
    const mark = (tab: Tab, paneId: string) => {
      if (!allow.has(tab.id)) allow.set(tab.id, new Set());
      allow.get(tab.id)?.add(paneId);
    };
    for (const tab of tabs) {
      if (!tab.link) continue;
      const own = findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);
      mark(tab, own.id);
      const leadTab = tabs.find((t) => findPane(t.layout, tab.link?.leadPaneId ?? ''));
      if (leadTab) mark(leadTab, tab.link.leadPaneId);
    }
    set((s) => ({
      tabs: s.tabs.map((t) => {
        const ids = allow.get(t.id);
        if (!ids) return t;
        let layout = t.layout;
        for (const id of ids)
          layout = mapPane(layout, id, (p) => (p.coordAllow ? p : { ...p, coordAllow: true }));
        return layout === t.layout ? t : { ...t, layout };
      }),
    }));
  }
}
