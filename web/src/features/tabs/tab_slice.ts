// The tab and pane actions of the main store: opening, splitting, closing,
// moving and naming tabs and panes, the closed-tab history, the attention
// marks and the mirror of pane facts to the coordination registry. Every
// action computes its result from the state handed to the update, and backend
// calls start after the change without being awaited.

import { attentionStamp, unreadAttention } from '../agents/attention';
import type { Server } from '../../api/records';
import { textOf, type Exact } from '../../api/exact';
import { backendApi } from '../../ipc/backend_api';
import { translate } from '../../i18n/translate';
import type { ConversationRef, Layout, Pane, SplitDir, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { GetMain, SetMain } from '../../store/types';
import { forgetPromptTime } from '../terminal/transport';
import { newPaneId, newSplitId, newTabId } from './ids';
import { findPane, firstPane, mapPane, removePane, setRatio, splitAt } from './layout';
import { folderName, isAgentId, lastComponent, localTabTitle, normalizeFolder, pinKeyOf } from './pane_rules';
import { tabSnapshot, withoutDaemonSessions, type TabSnapshot } from './snapshot';
import { publishedNumberedOrder, publishedVisualOrder } from './tab_order';
import { countFeature } from '../stats/count_feature';
import { paneLiveFolder, shownPaneNames, uniqueName } from './coord_names';
import { launchFolderFields, paneFolderOf } from './pane_folder';

export interface SshTabOptions {
  cwd?: Exact;
  startup?: string;
  title?: string;
  coord?: { leadPaneId: string };
  fanout?: { id: string; letter: string };
  background?: boolean;
  /** The tab keeps its title: the folder its shell or agent is in does not rename it. */
  titleManual?: boolean;
}

export interface LocalTabOptions {
  serverId?: string;
  pinKey?: string;
  cwd?: Exact;
  startup?: string;
  admin?: boolean;
  coord?: { leadPaneId: string };
  fanout?: { id: string; letter: string };
  peerHelper?: { linkId: string; hostName: string; leadName: string };
  background?: boolean;
  /** The tab keeps its title: the folder its shell or agent is in does not rename it. */
  titleManual?: boolean;
}

export interface UnreadEntry {
  tabId: string;
  tabTitle: string;
  paneId: string;
  kind: 'need' | 'done';
  state: string;
  since: number;
  line?: string;
}

export interface TabActions {
  openSshTab(server: Server, password?: string | null, options?: SshTabOptions): string;
  openLocalTab(title?: string | null, options?: LocalTabOptions): string;
  openLocalTabInFolder(folder: Exact, agent?: string | null): string;
  openLocalServerTab(server: Server, pinKey?: string | null): string;
  duplicateTab(tabId: string, options?: { admin?: boolean }): string | null;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: SplitDir): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  toggleZoom(paneId: string): void;
  setCopyMode(paneId: string | null): void;
  requestResume(tabId: string, paneId: string, auto: boolean): void;
  closeResumeCard(): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  moveTab(tabId: string, targetId: string, after?: boolean): void;
  renameTab(tabId: string, title: string): void;
  autoNameTab(tabId: string, name: string): void;
  closeTab(tabId: string): void;
  closeTabs(tabIds: string[]): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  reopenClosedTab(key?: string | null): Promise<void>;
  togglePin(key: string): void;
  pinFolderTab(tabId: string): Promise<string | null>;
  gotoWaitingPane(): void;
  markAttnRead(paneIds?: string[] | null): void;
  unreadList(): UnreadEntry[];
  gotoUnread(): void;
  mirrorPaneToCoord(tabId: string, paneId: string): void;
  /** Tells the registry again about every pane whose shown name or live folder changed since it last heard. */
  syncCoordNames(): void;
  /** Opens saved tabs (set by the restore module; see open_snapshots.ts); answers the opened tab ids. */
  openSnapshots(
    list: TabSnapshot[],
    launch?: Map<string, { startup: string; origin: string }>,
  ): Promise<Array<string | null>>;
}

const CLOSED_HISTORY_MAX = 10;

/** Fields that the coordination registry must hear about when they change. */
const MIRRORED_FIELDS = [
  'sessionId',
  'title',
  'cwd',
  'sawTui',
  'agentLive',
  'agentState',
  'agentProc',
  'coordAllow',
];

const nonChief = (tabs: readonly Tab[]) => tabs.filter((t) => !t.chief);

function findPaneTab(tabs: readonly Tab[], paneId: string): Tab | undefined {
  return tabs.find((t) => findPane(t.layout, paneId));
}

/** Drops every `link` whose lead pane no longer exists in any tab. */
function dropStaleLinks(tabs: Tab[]): Tab[] {
  const exists = (id: string) => tabs.some((t) => findPane(t.layout, id));
  let changed = false;
  const out = tabs.map((t) => {
    if (!t.link || exists(t.link.leadPaneId)) return t;
    changed = true;
    const { link: _gone, ...rest } = t;
    return rest as Tab;
  });
  return changed ? out : tabs;
}

/** Whether a launch line says it resumes or continues a conversation. */
function resumedFlag(pane: Pane): boolean | null {
  if (pane.launchOrigin !== undefined) return true;
  if (!pane.launchStartup) return null;
  return /(^|\s)(--resume|-r|--continue|-c|resume)(\s|$)/.test(pane.launchStartup);
}

const sessionIdOf = (ref: ConversationRef | undefined) => ref?.sessionId;

/** A title unique among all pane titles: "web", "web · 2", "web · 3", ... */
function uniqueTitle(base: string, tabs: readonly Tab[]): string {
  const taken = new Set(tabs.flatMap((t) => panesOf(t.layout)).map((p) => p.title));
  return uniqueName(base, (name) => taken.has(name));
}

export function createTabSlice(set: SetMain, get: GetMain): TabActions {
  let closedCounter = 0;
  // The backend runs updates side by side, so a pane has one in flight at a
  // time: a later answer could otherwise be overtaken by an older one. A
  // change meanwhile sends the pane as it is once the answer is in.
  const mirrorsInFlight = new Map<string, { again: boolean }>();
  // The name and folder the registry last heard for each pane.
  const mirroredAs = new Map<string, string>();

  const coordNames = () => shownPaneNames(get());

  const disconnect = (pane: Pane) => {
    if (!pane.sessionId) return;
    backendApi.sshDisconnect(pane.sessionId).catch(() => {});
    backendApi.coordForget(pane.sessionId).catch(() => {});
    forgetPromptTime(pane.sessionId);
  };

  const appendTab = (tab: Tab, background?: boolean) => {
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: background ? s.activeTabId : tab.id }));
    return tab.id;
  };

  /** Removes tabs, records the history, and picks the new active tab. */
  const removeTabs = (
    ids: Set<string>,
    nextActive?: (remaining: Tab[], prev: string | null) => string | null,
  ) => {
    const { tabs, activeTabId } = get();
    const closing = tabs.filter((t) => ids.has(t.id));
    if (!closing.length) return;
    for (const tab of closing) panesOf(tab.layout).forEach(disconnect);
    const remaining = dropStaleLinks(tabs.filter((t) => !ids.has(t.id)));
    const entries = closing
      .filter((t) => !t.coord && !t.chief)
      .map((t) => ({
        key: `closed-${++closedCounter}`,
        title: t.title,
        at: Date.now(),
        snap: withoutDaemonSessions(tabSnapshot(t)),
      }))
      .reverse();
    let active = activeTabId;
    if (nextActive) {
      active = nextActive(remaining, activeTabId);
    } else if (activeTabId && ids.has(activeTabId)) {
      const last = nonChief(remaining).at(-1);
      active = last ? last.id : null;
    }
    set((s) => ({
      tabs: remaining,
      activeTabId: active,
      zoomedPaneId:
        s.zoomedPaneId && closing.some((t) => findPane(t.layout, s.zoomedPaneId as string))
          ? null
          : s.zoomedPaneId,
      closedTabs: [...entries, ...s.closedTabs].slice(0, CLOSED_HISTORY_MAX),
    }));
  };

  const actions: TabActions = {
    openSshTab(server, password, options = {}) {
      countFeature('ssh_tab_open');
      const saved = get().servers.some((s) => s.id === server.id);
      const baseTitle = options.title || (server.name ? server.name : server.host);
      const pane: Pane = {
        id: newPaneId(),
        kind: 'ssh',
        serverId: server.id || undefined,
        host: server.host,
        user: typeof server.user === 'string' ? server.user : undefined,
        title: uniqueTitle(baseTitle, get().tabs),
        status: 'connecting',
      };
      const serverCwd = typeof server.cwd === 'string' && server.cwd ? server.cwd : undefined;
      Object.assign(pane, launchFolderFields(options.cwd || serverCwd));
      if (!saved) pane.adhoc = server;
      if (password) pane.password = password;
      if (options.startup) pane.launchStartup = options.startup;
      const tab: Tab = {
        id: newTabId(),
        title: pane.title,
        layout: { type: 'pane', pane },
        activePaneId: pane.id,
      };
      if (options.coord) tab.coord = options.coord;
      if (options.fanout) tab.fanout = options.fanout;
      if (options.titleManual) tab.titleManual = true;
      return appendTab(tab, options.background);
    },

    openLocalTab(title, options = {}) {
      countFeature('local_tab_open');
      const shell = String(get().settings?.defaultShell ?? '') || get().localShellName;
      const paneTitle = title || localTabTitle(options.startup, shell);
      const pane: Pane = { id: newPaneId(), kind: 'local', title: paneTitle, status: 'connecting' };
      if (options.serverId) pane.serverId = options.serverId;
      if (options.pinKey) pane.pinKey = options.pinKey;
      Object.assign(pane, launchFolderFields(options.cwd));
      if (options.startup) pane.launchStartup = options.startup;
      if (options.admin === true) pane.admin = true;
      const tab: Tab = {
        id: newTabId(),
        title: paneTitle,
        layout: { type: 'pane', pane },
        activePaneId: pane.id,
      };
      if (options.coord) tab.coord = options.coord;
      if (options.fanout) tab.fanout = options.fanout;
      if (options.peerHelper) tab.peerHelper = options.peerHelper;
      if (options.titleManual) tab.titleManual = true;
      return appendTab(tab, options.background);
    },

    openLocalTabInFolder(folder, agent) {
      const title = lastComponent(textOf(folder)) || textOf(folder);
      return actions.openLocalTab(title, { cwd: folder, startup: isAgentId(agent) ? agent : undefined });
    },

    openLocalServerTab(server, pinKey) {
      const path = typeof server.path === 'string' ? server.path : '';
      const startup = typeof server.startup === 'string' ? server.startup : '';
      const title = server.name || lastComponent(path) || 'Local';
      return actions.openLocalTab(title, {
        pinKey: pinKey ?? undefined,
        cwd: path || undefined,
        startup: startup || undefined,
        serverId: server.id || undefined,
        admin: server.admin === true,
      });
    },

    duplicateTab(tabId, options = {}) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return null;
      const pane = firstPane(tab.layout);
      if (pane.kind === 'ssh') {
        const saved = get().servers.find((s) => s.id === pane.serverId);
        if (saved) return actions.openSshTab(saved, null);
        if (pane.adhoc) return actions.openSshTab(pane.adhoc, pane.password ?? null);
        return null;
      }
      return actions.openLocalTab(pane.title, {
        cwd: paneFolderOf(pane),
        startup: pane.launchStartup,
        admin: options.admin ?? pane.admin,
      });
    },

    setPane(tabId, paneId, patch) {
      const tab = get().tabs.find((t) => t.id === tabId);
      const pane = tab && findPane(tab.layout, paneId);
      if (!tab || !pane) return;
      const keys = Object.keys(patch) as Array<keyof Pane>;
      if (keys.every((k) => Object.is(pane[k], patch[k]))) return;
      const fields: Partial<Pane> = { ...patch };
      if ('agentState' in patch && patch.agentState !== pane.agentState) fields.agentStateAt = Date.now();
      const oldSession = pane.sessionId;
      const sessionChanged =
        'sessionId' in patch && !!oldSession && !!patch.sessionId && patch.sessionId !== oldSession;
      const mirror =
        MIRRORED_FIELDS.some((k) => k in patch && !Object.is(patch[k], pane[k])) ||
        ('agentSession' in patch && sessionIdOf(patch.agentSession) !== sessionIdOf(pane.agentSession));
      set((s) => ({
        tabs: s.tabs.map((t) =>
          t.id === tabId ? { ...t, layout: mapPane(t.layout, paneId, (p) => ({ ...p, ...fields })) } : t,
        ),
      }));
      if (sessionChanged) {
        backendApi.coordForget(oldSession as string).catch(() => {});
        forgetPromptTime(oldSession as string);
      }
      if (mirror) actions.mirrorPaneToCoord(tabId, paneId);
    },

    setActivePane(tabId, paneId) {
      set((s) => {
        const tab = s.tabs.find((t) => t.id === tabId);
        if (!tab) return s;
        return {
          tabs:
            tab.activePaneId === paneId
              ? s.tabs
              : s.tabs.map((t) => (t.id === tabId ? { ...t, activePaneId: paneId } : t)),
          activeTabId: tab.chief ? s.activeTabId : tabId,
        };
      });
    },

    splitActive(dir) {
      if (get().zoomedPaneId) set({ zoomedPaneId: null });
      const { tabs, activeTabId } = get();
      const tab = tabs.find((t) => t.id === activeTabId);
      const active = tab && findPane(tab.layout, tab.activePaneId);
      if (!tab || !active) return;
      const pane: Pane = { id: newPaneId(), kind: active.kind, title: active.title, status: 'connecting' };
      for (const key of ['serverId', 'host', 'user', 'adhoc', 'password'] as const)
        if (active[key] !== undefined) (pane as Record<string, unknown>)[key] = active[key];
      Object.assign(pane, launchFolderFields(paneFolderOf(active)));
      const splitId = newSplitId();
      set((s) => ({
        tabs: s.tabs.map((t) =>
          t.id === tab.id
            ? { ...t, layout: splitAt(t.layout, active.id, pane, dir, splitId), activePaneId: pane.id }
            : t,
        ),
      }));
      countFeature('split');
    },

    closePane(tabId, paneId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      if (get().zoomedPaneId === paneId) set({ zoomedPaneId: null });
      const pane = findPane(tab.layout, paneId);
      if (!pane) return;
      const layout = removePane(tab.layout, paneId);
      if (!layout) {
        actions.closeTab(tabId);
        return;
      }
      disconnect(pane);
      set((s) => ({
        tabs: dropStaleLinks(
          s.tabs.map((t) =>
            t.id === tabId
              ? {
                  ...t,
                  layout,
                  activePaneId: t.activePaneId === paneId ? firstPane(layout).id : t.activePaneId,
                }
              : t,
          ),
        ),
      }));
    },

    closeActivePane() {
      const { tabs, activeTabId } = get();
      const tab = tabs.find((t) => t.id === activeTabId);
      if (tab) actions.closePane(tab.id, tab.activePaneId);
    },

    setSplitRatio(tabId, splitId, ratio) {
      set((s) => ({
        tabs: s.tabs.map((t) => {
          if (t.id !== tabId) return t;
          const layout = setRatio(t.layout, splitId, ratio);
          return layout === t.layout ? t : { ...t, layout };
        }),
      }));
    },

    toggleZoom: (paneId) => set((s) => ({ zoomedPaneId: s.zoomedPaneId === paneId ? null : paneId })),
    setCopyMode: (paneId) => set({ copyModePane: paneId }),

    requestResume(tabId, paneId, auto) {
      actions.setActivePane(tabId, paneId);
      if (auto) actions.setPane(tabId, paneId, { autoResume: true });
      set({ resumeCard: false });
    },
    closeResumeCard: () => set({ resumeCard: false }),

    setActive(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (tab && !tab.chief) set({ activeTabId: tabId });
    },

    nextTab: () => cycle(1),
    prevTab: () => cycle(-1),

    gotoTab(n) {
      const { tabs } = get();
      const published = publishedNumberedOrder().filter((id) => tabs.some((t) => t.id === id));
      const order = published.length ? published : nonChief(tabs).map((t) => t.id);
      const id = order[n - 1];
      if (id) actions.setActive(id);
    },

    moveTab(tabId, targetId, after = false) {
      set((s) => {
        if (tabId === targetId) return s;
        const from = s.tabs.findIndex((t) => t.id === tabId);
        if (from < 0 || !s.tabs.some((t) => t.id === targetId)) return s;
        const rest = s.tabs.filter((t) => t.id !== tabId);
        const at = rest.findIndex((t) => t.id === targetId) + (after ? 1 : 0);
        const moved = [...rest.slice(0, at), s.tabs[from], ...rest.slice(at)];
        return moved.every((t, i) => t === s.tabs[i]) ? s : { tabs: moved };
      });
    },

    renameTab(tabId, title) {
      set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, title, titleManual: true } : t)) }));
    },

    autoNameTab(tabId, name) {
      const wanted = name.trim();
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!wanted || !tab || tab.titleManual || tab.title === wanted) return;
      if (tab.layout.type !== 'pane') return;
      const server = get().servers.find((s) => s.id === firstPane(tab.layout).serverId);
      if (server && server.name && server.name.trim() !== '' && server.name.trim() === tab.title.trim())
        return;
      set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, title: wanted } : t)) }));
    },

    closeTab(tabId) {
      removeTabs(new Set([tabId]));
    },

    closeTabs(tabIds) {
      removeTabs(new Set(tabIds));
    },

    closeOthers(tabId) {
      const ids = get()
        .tabs.filter((t) => t.id !== tabId && !t.chief)
        .map((t) => t.id);
      removeTabs(new Set(ids), () => tabId);
      set({ activeTabId: tabId });
    },

    closeTabsToRight(tabId) {
      const tabs = get().tabs;
      const at = tabs.findIndex((t) => t.id === tabId);
      if (at < 0) return;
      const ids = tabs
        .slice(at + 1)
        .filter((t) => !t.chief)
        .map((t) => t.id);
      removeTabs(new Set(ids), (remaining, prev) =>
        prev && remaining.some((t) => t.id === prev) ? prev : tabId,
      );
    },

    closeAllTabs() {
      const ids = nonChief(get().tabs).map((t) => t.id);
      removeTabs(new Set(ids), () => null);
      set({ activeTabId: null });
    },

    async reopenClosedTab(key) {
      const history = get().closedTabs;
      const entry = key ? history.find((e) => e.key === key) : history[0];
      if (!entry) return;
      set((s) => ({ closedTabs: s.closedTabs.filter((e) => e.key !== entry.key) }));
      const before = new Set(get().tabs.map((t) => t.id));
      await actions.openSnapshots([entry.snap as TabSnapshot]);
      const fresh = get().tabs.find((t) => !before.has(t.id));
      if (fresh) actions.setActive(fresh.id);
    },

    togglePin(key) {
      const pins = pinnedList(get().settings?.pinnedServers);
      const next = pins.includes(key) ? pins.filter((k) => k !== key) : [...pins, key];
      get().updateSettings({ pinnedServers: next });
    },

    async pinFolderTab(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab || tab.coord) return null;
      const pane = firstPane(tab.layout);
      if (pane.kind !== 'local' || pinKeyOf(pane, get().servers) !== null) return null;
      const folder = pane.launchCwd || pane.cwd;
      if (!folder) return null;
      const wanted = normalizeFolder(folder);
      let server = get().servers.find(
        (s) => s.kind === 'local' && typeof s.path === 'string' && normalizeFolder(s.path) === wanted,
      );
      if (!server) {
        await backendApi.saveServer({
          id: '',
          kind: 'local',
          name: folderName(folder),
          host: '',
          path: folder,
          startup: pane.launchOrigin ?? pane.launchStartup ?? '',
        });
        await get().loadConfig();
        server = get().servers.find(
          (s) => s.kind === 'local' && typeof s.path === 'string' && normalizeFolder(s.path) === wanted,
        );
      }
      if (!server || !get().servers.some((s) => s.id === server?.id)) return null;
      actions.setPane(tabId, pane.id, { serverId: server.id, pinKey: server.id });
      const pins = pinnedList(get().settings?.pinnedServers);
      if (!pins.includes(server.id)) get().updateSettings({ pinnedServers: [...pins, server.id] });
      return server.name || lastComponent(String(server.path ?? ''));
    },

    gotoWaitingPane() {
      const { tabs, activeTabId } = get();
      const all = tabs.flatMap((t) => panesOf(t.layout).map((pane) => ({ tab: t, pane })));
      const connected = all.filter((e) => e.pane.status === 'connected');
      let list = connected.filter((e) => e.pane.agentState === 'waiting');
      if (!list.length) list = connected.filter((e) => e.pane.agentState === 'stalled');
      if (!list.length) {
        // A key press that moves nothing must still answer, or it reads as a dead key.
        get().showToast(translate(get().locale, 'palette.noneWaiting'), 3000);
        return;
      }
      list.sort((x, y) => (x.pane.agentStateAt ?? 0) - (y.pane.agentStateAt ?? 0));
      const active = tabs.find((t) => t.id === activeTabId);
      const at = active
        ? list.findIndex((e) => e.tab.id === active.id && e.pane.id === active.activePaneId)
        : -1;
      const next = list[(at + 1) % list.length];
      actions.setActivePane(next.tab.id, next.pane.id);
    },

    markAttnRead(paneIds) {
      const { tabs, attnRead } = get();
      const wanted = paneIds ? new Set(paneIds) : null;
      let changed = false;
      const next = { ...attnRead };
      for (const pane of tabs.flatMap((t) => panesOf(t.layout))) {
        if (wanted && !wanted.has(pane.id)) continue;
        if (!pane.agentState || pane.agentState === 'idle' || pane.agentState === 'working') continue;
        const key = attentionStamp(pane);
        if (next[pane.id] !== key) {
          next[pane.id] = key;
          changed = true;
        }
      }
      if (changed) set({ attnRead: next });
    },

    unreadList() {
      const { tabs, attnRead, settings } = get();
      const agentsOnly = settings?.notifyAgentsOnly !== false;
      const out: UnreadEntry[] = [];
      for (const tab of tabs) {
        for (const pane of panesOf(tab.layout)) {
          const kind = unreadAttention(pane, agentsOnly, attnRead);
          if (!kind) continue;
          out.push({
            tabId: tab.id,
            tabTitle: tab.title,
            paneId: pane.id,
            kind,
            state: pane.agentState as string,
            since: pane.agentStateAt ?? 0,
            line: kind === 'need' ? pane.agentLastLine : undefined,
          });
        }
      }
      return out.sort((a, b) => (a.kind === b.kind ? a.since - b.since : a.kind === 'need' ? -1 : 1));
    },

    gotoUnread() {
      const first = actions.unreadList()[0];
      if (!first) {
        actions.gotoWaitingPane();
        return;
      }
      actions.setActivePane(first.tabId, first.paneId);
      actions.markAttnRead([first.paneId]);
    },

    mirrorPaneToCoord(tabId, paneId) {
      const pending = mirrorsInFlight.get(paneId);
      if (pending) {
        pending.again = true;
        return;
      }
      const { tabs } = get();
      const tab = tabs.find((t) => t.id === tabId);
      const pane = tab && findPane(tab.layout, paneId);
      if (!tab || !pane || !pane.sessionId) return;
      const flight = { again: false };
      mirrorsInFlight.set(paneId, flight);
      const leadId = tab.link?.leadPaneId ?? tab.coord?.leadPaneId;
      const leadTab = leadId ? findPaneTab(tabs, leadId) : undefined;
      const lead = leadTab && leadId ? (findPane(leadTab.layout, leadId)?.sessionId ?? null) : null;
      const session = pane.agentSession;
      const sessionId = pane.sessionId;
      const name = coordNames().get(paneId) ?? 'pane';
      const cwd = paneLiveFolder(pane);
      mirroredAs.set(paneId, `${name}\n${cwd}`);
      backendApi
        .coordUpdate({
          sessionId,
          name,
          cwd,
          agentState: pane.agentState ?? 'idle',
          kind: pane.kind,
          tui: pane.sawTui === true,
          agent: pane.agentLive === true,
          lead,
          serverId: pane.serverId ?? null,
          allowOverride: pane.coordAllow ?? null,
          agentSession: session?.sessionId ?? null,
          agentKind: pane.agentProc ?? session?.agent ?? (session ? 'claude' : null),
          resumed: resumedFlag(pane),
        })
        .then((active) => {
          const now = get().tabs.find((t) => t.id === tabId);
          const current = now && findPane(now.layout, paneId);
          if (current && typeof active === 'boolean' && current.coordActive !== active)
            actions.setPane(tabId, paneId, { coordActive: active });
        })
        .catch(() => {})
        .finally(() => {
          mirrorsInFlight.delete(paneId);
          const home = flight.again ? findPaneTab(get().tabs, paneId) : undefined;
          if (home) actions.mirrorPaneToCoord(home.id, paneId);
        });
    },

    syncCoordNames() {
      const names = coordNames();
      for (const known of mirroredAs.keys()) if (!names.has(known)) mirroredAs.delete(known);
      for (const { tab, pane } of everyPane(get().tabs)) {
        const heard = mirroredAs.get(pane.id);
        if (
          pane.sessionId &&
          heard !== undefined &&
          heard !== `${names.get(pane.id)}\n${paneLiveFolder(pane)}`
        )
          actions.mirrorPaneToCoord(tab.id, pane.id);
      }
    },

    async openSnapshots() {
      // Replaced by the restore module when it is wired into the store.
      return [];
    },
  };

  function cycle(step: 1 | -1) {
    const tabs = nonChief(get().tabs);
    if (tabs.length < 2) return;
    const visual = publishedVisualOrder().filter((id) => tabs.some((t) => t.id === id));
    const order = [...visual, ...tabs.map((t) => t.id).filter((id) => !visual.includes(id))];
    const i = order.indexOf(get().activeTabId ?? '');
    const n = order.length;
    actions.setActive(order[(i + step + n) % n]);
  }

  return actions;
}

export function pinnedList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((k): k is string => typeof k === 'string') : [];
}

/** Walks every pane of every tab with its tab. */
export function everyPane(tabs: readonly Tab[]): Array<{ tab: Tab; pane: Pane }> {
  return tabs.flatMap((tab) => panesOf(tab.layout).map((pane) => ({ tab, pane })));
}

export type { Layout };
