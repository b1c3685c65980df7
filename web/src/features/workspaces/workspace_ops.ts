// Saved sets of tabs ("projects" on screen): turning open tabs into a
// workspace record, reopening one (reusing tabs that are already open in the
// same place, remapping pane ids, resuming each agent's conversation), and
// closing, renaming, deleting and merging them. The backend keeps the
// records as data; every rule about what a workspace holds is made here.

import type { Workspace } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { errorText } from '../../ipc/bridge';
import { translate } from '../../i18n/translate';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { GetMain, SetMain } from '../../store/types';
import { foldWorkspaceName, mergeWorkspaces, newWorkspaceId } from './workspace_import';
import {
  agentOfCommand,
  isValidSessionId,
  resumeCommand,
  skipsPermissions,
  withFolderForShell,
} from '../terminal/startup_lines';
import { newPaneId } from '../tabs/ids';
import { completeFlags, type LaunchMap } from '../tabs/open_snapshots';
import { normalizeFolder, onWindows, pinKeyOf } from '../tabs/pane_rules';
import { conversationExists, shellKindOf } from '../tabs/restore';
import {
  firstSnapshotPane,
  layoutSnapshot,
  snapshotPanes,
  withoutDaemonSessions,
  type LayoutSnapshot,
  type PaneSnapshot,
  type TabSnapshot,
} from '../tabs/snapshot';
import { offerSavedTalk } from '../relay/talk_store';
import { pinnedList } from '../tabs/tab_slice';

/** Panes set to resume on their own start this far apart, so agents do not all start at once. */
export const RESUME_SPACING_MS = 1500;

export interface SaveOptions {
  tabIds?: string[];
  note?: string;
  chatId?: string;
}

export interface OpenAnswer {
  tabIds: string[];
  opened: number;
  reused: number;
  missing: number;
  /** Folders of this PC the saved panes stood in that are gone. */
  goneFolders: string[];
}

export interface WorkspaceActions {
  saveWorkspace(name: string, options?: SaveOptions): Promise<Workspace | null>;
  openWorkspace(id: string): Promise<OpenAnswer | null>;
  /** Opens it and says how it went in a toast; answers what `openWorkspace` answered. */
  openProject(id: string): Promise<OpenAnswer | null>;
  closeWorkspace(id: string): number;
  renameWorkspace(id: string, name: string, note?: string): Promise<boolean>;
  deleteWorkspace(id: string): Promise<void>;
  importWorkspaces(list: Workspace[]): Promise<void>;
  workspaceTabIds(id: string): string[];
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The saved node of a tab's layout, without background sessions. */
function savedLayout(layout: Layout): LayoutSnapshot {
  return withoutDaemonSessions({ layout: layoutSnapshot(layout) }).layout as LayoutSnapshot;
}

function savedTab(tab: Tab, pinned: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = { title: tab.title };
  if (tab.titleManual) out.titleManual = true;
  if (pinned) out.pinned = true;
  if (tab.link?.leadPaneId) out.linkLeadPaneId = tab.link.leadPaneId;
  if (tab.coord?.leadPaneId) out.coordLeadPaneId = tab.coord.leadPaneId;
  out.layout = savedLayout(tab.layout);
  return out;
}

const paneFolder = (pane: Pane) => pane.cwd || pane.launchCwd || '';
const sameFolder = (a: string, b: string) =>
  (!a && !b) || (!!a && !!b && normalizeFolder(a) === normalizeFolder(b));

/** Whether an open tab stands where a saved tab's first pane stood. */
function standsWhere(open: Tab, saved: PaneSnapshot | null): boolean {
  if (!saved) return false;
  const first = panesOf(open.layout)[0];
  return (
    first.kind === saved.kind &&
    text(first.serverId) === text(saved.serverId) &&
    sameFolder(paneFolder(first), text(saved.cwd))
  );
}

/** The layout with every pane id passed through `rename`; a split missing a child becomes its other child. */
function remapLayout(
  node: LayoutSnapshot | undefined,
  rename: (pane: PaneSnapshot) => string,
): LayoutSnapshot | null {
  if (!node || typeof node !== 'object') return null;
  if (node.type === 'split') {
    const a = remapLayout(node.a, rename);
    const b = remapLayout(node.b, rename);
    if (a && b) return { ...node, a, b };
    return a ?? b;
  }
  if (node.type !== 'pane') return null;
  return { ...node, id: rename(node) };
}

/** Whether a folder of this PC is gone: reading it fails because nothing is there. */
async function folderGone(path: string): Promise<boolean> {
  try {
    await backendApi.listLocalDir(path);
    return false;
  } catch (err) {
    return /\(os error 2\)$/.test(errorText(err));
  }
}

/** The distinct folders of the local panes among `snapshots` that are gone, in order. */
async function goneFoldersOf(snapshots: TabSnapshot[]): Promise<string[]> {
  const folders = new Set<string>();
  for (const pane of snapshotPanes(snapshots)) {
    const cwd = text(pane.cwd).trim();
    if (pane.kind === 'local' && cwd) folders.add(cwd);
  }
  const gone: string[] = [];
  for (const folder of folders) if (await folderGone(folder)) gone.push(folder);
  return gone;
}

export function createWorkspaceActions(set: SetMain, get: GetMain): WorkspaceActions {
  const persist = (list: Workspace[]) => get().persistList('workspaces', list);
  const serverOf = (id: unknown) =>
    typeof id === 'string' && id ? get().servers.find((s) => s.id === id) : undefined;
  const canOpen = (pane: PaneSnapshot) => pane.kind === 'local' || !!serverOf(pane.serverId);

  /** The launch of one saved local pane: its conversation resumed, or its start-up command as saved. */
  async function launchOf(pane: PaneSnapshot): Promise<{ startup: string; origin: string } | null> {
    const startup = text(pane.startup);
    const ref = pane.agent && isValidSessionId(pane.agent.sessionId) ? pane.agent : undefined;
    if (ref) {
      const found = agentOfCommand(startup);
      if (!found || found.agent !== (ref.agent || 'claude')) return null;
      const full = completeFlags(ref, startup);
      let line = resumeCommand(full, found.program);
      if (full.cwd && !sameFolder(full.cwd, text(pane.cwd))) {
        const shell = text(get().settings?.defaultShell) || get().localShellName;
        line = withFolderForShell(shellKindOf(shell, onWindows()), full.cwd, line);
      }
      // A resume that skips permission prompts starts on its own only when the user allowed that.
      if (skipsPermissions(full) && get().settings?.autoResumeBypass !== true) return null;
      return { startup: line, origin: startup };
    }
    return startup.trim() ? { startup, origin: startup } : null;
  }

  /** Drops conversations that no longer exist on this PC; a failed check counts as gone. */
  async function withLiveConversations(node: LayoutSnapshot): Promise<LayoutSnapshot> {
    if (node.type === 'split')
      return { ...node, a: await withLiveConversations(node.a), b: await withLiveConversations(node.b) };
    if (node.kind !== 'local' || !node.agent) return node;
    if (isValidSessionId(node.agent.sessionId) && (await conversationExists(node.agent))) return node;
    const { agent: _gone, ...rest } = node;
    return rest;
  }

  /** SSH panes whose server was deleted are left out; a split keeps its other child. */
  function withoutMissingServers(node: LayoutSnapshot): LayoutSnapshot | null {
    if (node.type === 'split') {
      const a = withoutMissingServers(node.a);
      const b = withoutMissingServers(node.b);
      if (a && b) return { ...node, a, b };
      return a ?? b;
    }
    return canOpen(node) ? node : null;
  }

  const actions: WorkspaceActions = {
    async saveWorkspace(name, options = {}) {
      const trimmed = name.trim();
      const { tabs, workspaces, settings, servers } = get();
      const chosen = options.tabIds ? tabs.filter((t) => options.tabIds?.includes(t.id)) : tabs;
      if (!trimmed || !chosen.length) return null;
      const pins = pinnedList(settings?.pinnedServers);
      const saved = chosen.map((tab) => {
        const key = pinKeyOf(panesOf(tab.layout)[0], servers);
        return savedTab(tab, !!key && pins.includes(key));
      });
      const same = workspaces.find((w) => foldWorkspaceName(w.name) === foldWorkspaceName(trimmed));
      // Without a running talk, the one saved before stays when the same tabs are saved again.
      const keepTalk =
        same?.talk &&
        Array.isArray(same.tabs) &&
        same.tabs.length === chosen.length &&
        chosen.every((t) => t.workspaceId === same.id);
      const record: Workspace = {
        id: same?.id ?? newWorkspaceId(),
        name: trimmed,
        at: Date.now(),
        note: options.note ?? same?.note ?? '',
        tabs: saved,
        ...(keepTalk ? { talk: same.talk } : {}),
        chatId: options.chatId ?? same?.chatId ?? '',
      } as Workspace;
      const list = same ? workspaces.map((w) => (w === same ? record : w)) : [...workspaces, record];
      await persist(list);
      const ids = new Set(chosen.map((t) => t.id));
      const savedId = text(record.id);
      set((s) => ({
        tabs: s.tabs.map((t) => {
          if (ids.has(t.id)) return t.workspaceId === savedId ? t : { ...t, workspaceId: savedId };
          if (t.workspaceId !== savedId) return t;
          const { workspaceId: _left, ...rest } = t;
          return rest as Tab;
        }),
      }));
      return record;
    },

    async openWorkspace(id) {
      const workspace = get().workspaces.find((w) => w.id === id);
      if (!workspace) return null;
      const workspaceId = text(workspace.id);
      const savedTabs = (Array.isArray(workspace.tabs) ? workspace.tabs : []) as TabSnapshot[];

      // Saved tabs already open in the same place are reused.
      const matched = new Map<number, Tab>();
      const taken = new Set<string>();
      savedTabs.forEach((snap, i) => {
        const first = firstSnapshotPane(snap.layout);
        const open = get().tabs.find((t) => !t.chief && !taken.has(t.id) && standsWhere(t, first));
        if (open) {
          matched.set(i, open);
          taken.add(open.id);
        }
      });

      // Every saved pane gets the id of the pane now standing for it.
      const ids = new Map<string, string>();
      const layouts = savedTabs.map((snap, i) => {
        const reused = matched.get(i);
        const openPanes = reused ? panesOf(reused.layout) : [];
        let at = 0;
        return remapLayout(snap.layout, (pane) => {
          const fresh = reused ? (openPanes[at] ?? openPanes[0]).id : newPaneId();
          at++;
          if (pane.id) ids.set(pane.id, fresh);
          return fresh;
        });
      });
      const lead = (old: unknown) => (typeof old === 'string' ? ids.get(old) : undefined);

      const toOpen: TabSnapshot[] = [];
      const openedFor: number[] = [];
      const launch: LaunchMap = new Map();
      let missing = 0;
      for (const [i, snap] of savedTabs.entries()) {
        if (matched.has(i)) continue;
        const start = layouts[i];
        const layout = start && withoutMissingServers(start);
        if (!layout) {
          missing++;
          continue;
        }
        const live = await withLiveConversations(layout);
        for (const pane of snapshotPanes([{ layout: live }])) {
          if (pane.kind !== 'local' || !pane.id) continue;
          const entry = await launchOf(pane);
          if (entry) launch.set(pane.id, entry);
        }
        toOpen.push({
          title: text(snap.title),
          titleManual: snap.titleManual ? true : undefined,
          linkLeadPaneId: lead(snap.linkLeadPaneId),
          coordLeadPaneId: lead(snap.coordLeadPaneId),
          workspaceId,
          layout: live,
        });
        openedFor.push(i);
      }

      // Reused tabs join the workspace and take their saved link when they have none.
      set((s) => ({
        tabs: s.tabs.map((t) => {
          const i = [...matched.entries()].find(([, open]) => open.id === t.id)?.[0];
          if (i === undefined) return t;
          const out: Tab = { ...t, workspaceId };
          const linkTo = lead(savedTabs[i].linkLeadPaneId);
          if (linkTo && !t.link) out.link = { leadPaneId: linkTo };
          return out;
        }),
      }));

      const goneFolders = await goneFoldersOf(toOpen);
      const openedIds = await get().openSnapshots(toOpen, launch);
      const tabIdFor = new Map<number, string>();
      for (const [i, open] of matched) tabIdFor.set(i, open.id);
      openedIds.forEach((tabId, k) => {
        if (tabId) tabIdFor.set(openedFor[k], tabId);
      });
      const newTabIds = openedIds.filter((t): t is string => !!t);
      markPins(savedTabs, openedFor, openedIds);
      markAutoResume(newTabIds);

      const tabIds = savedTabs.map((_, i) => tabIdFor.get(i)).filter((t): t is string => !!t);
      offerSavedTalk(workspace.talk, (i) => tabIdFor.get(i));
      if (tabIds.length) get().setActive(tabIds[0]);
      return { tabIds, opened: newTabIds.length, reused: matched.size, missing, goneFolders };
    },

    async openProject(id) {
      const workspace = get().workspaces.find((w) => w.id === id);
      const answer = await actions.openWorkspace(id);
      if (!answer || !workspace) return answer;
      const { locale, showToast } = get();
      let message = translate(locale, 'proj.opened', {
        name: text(workspace.name),
        opened: answer.opened,
        reused: answer.reused,
      });
      if (answer.missing) message += ` · ${translate(locale, 'proj.missing', { n: answer.missing })}`;
      for (const folder of answer.goneFolders)
        message += ` · ${translate(locale, 'proj.folderGone', { folder })}`;
      const warn = answer.missing > 0 || answer.goneFolders.length > 0;
      showToast(message, warn ? 10000 : 5000, warn ? 'warn' : 'success');
      return answer;
    },

    closeWorkspace(id) {
      const ids = actions.workspaceTabIds(id);
      if (ids.length) get().closeTabs(ids);
      return ids.length;
    },

    async renameWorkspace(id, name, note) {
      const trimmed = name.trim();
      const { workspaces } = get();
      if (!trimmed) return false;
      if (workspaces.some((w) => w.id !== id && foldWorkspaceName(w.name) === foldWorkspaceName(trimmed)))
        return false;
      const list = workspaces.map((w) =>
        w.id === id ? { ...w, name: trimmed, ...(note !== undefined ? { note } : {}) } : w,
      );
      await persist(list);
      return true;
    },

    async deleteWorkspace(id) {
      await persist(get().workspaces.filter((w) => w.id !== id));
      set((s) => ({
        tabs: s.tabs.map((t) => {
          if (t.workspaceId !== id) return t;
          const { workspaceId: _gone, ...rest } = t;
          return rest as Tab;
        }),
      }));
    },

    async importWorkspaces(list) {
      await persist(mergeWorkspaces(get().workspaces, list));
    },

    workspaceTabIds(id) {
      return get()
        .tabs.filter((t) => t.workspaceId === id)
        .map((t) => t.id);
    },
  };

  /** New tabs of pinned saved tabs keep their pin when it is still pinned. */
  function markPins(saved: TabSnapshot[], openedFor: number[], openedIds: Array<string | null>) {
    const pins = pinnedList(get().settings?.pinnedServers);
    openedIds.forEach((tabId, k) => {
      const snap = saved[openedFor[k]] as TabSnapshot & { pinned?: boolean };
      const tab = tabId ? get().tabs.find((t) => t.id === tabId) : undefined;
      if (!tab || !snap.pinned) return;
      const first = panesOf(tab.layout)[0];
      const key = pinKeyOf(first, get().servers);
      if (key && pins.includes(key)) get().setPane(tab.id, first.id, { pinKey: key });
    });
  }

  /** Resume offers start on their own, 1.5 s apart, unless they skip permission prompts unasked. */
  function markAutoResume(tabIds: string[]) {
    const bypass = get().settings?.autoResumeBypass === true;
    const now = Date.now();
    let k = 0;
    let offerLeft = false;
    for (const tabId of tabIds) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) continue;
      for (const pane of panesOf(tab.layout)) {
        if (!pane.resumeOffer || pane.autoResume) continue;
        if (skipsPermissions(pane.resumeOffer) && !bypass) {
          offerLeft = true;
          continue;
        }
        get().setPane(tab.id, pane.id, { autoResume: true, autoResumeAt: now + k * RESUME_SPACING_MS });
        k++;
      }
    }
    if (offerLeft) set({ resumeCard: true });
  }

  return actions;
}
