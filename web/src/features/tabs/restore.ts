// Tab restore at start-up: every saved tab ("restore"), or the pinned
// entries plus the tabs of agent groups ("pinned"), or nothing ("none").
// Restored agent panes resume their conversation at once (a rewritten
// start-up line) or offer it on the resume card.

import type { SessionInfo, Server } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { GetMain, SetMain } from '../../store/types';
import {
  agentOfCommand,
  continueCommand,
  isValidSessionId,
  remoteResumeScript,
  resumeCommand,
  skipsPermissions,
  withFolderForShell,
  withFolderLocal,
  type ShellKind,
} from '../terminal/startup_lines';
import { findPane, firstPane } from './layout';
import { launchFolderFields, savedFolderOf } from './pane_folder';
import { completeFlags, type LaunchMap } from './open_snapshots';
import { isHomeFolder, normalizeFolder, pinKeyOf, programBase, shellProgram } from './pane_rules';
import {
  firstSnapshotPane,
  removeDuplicatePanes,
  snapshotPanes,
  type PaneSnapshot,
  type TabSnapshot,
} from './snapshot';
import { pinnedList, type TabActions } from './tab_slice';
import { findRememberedActiveTab, loadSavedTabs, type TabSaver } from './tab_saver';

type Marker = 'none' | 'running' | 'done';
declare global {
  interface Window {
    __corvellaRestore?: Marker;
  }
}

const RESUME_SPACING_MS = 1500;
const ORPHAN_LOOK_DELAY_MS = 3000;

export function startupModeOf(settings: Record<string, unknown> | null): string {
  const mode = settings?.startupMode;
  if (typeof mode === 'string' && mode !== '') return mode;
  return settings?.restoreSessions === false ? 'none' : 'pinned';
}

/** The shell kind of the default shell: cmd, POSIX or PowerShell on Windows; POSIX elsewhere. */
export function shellKindOf(shell: string, windows: boolean): ShellKind {
  if (!windows) return 'posix';
  const name = programBase(shellProgram(shell));
  if (name === 'cmd') return 'cmd';
  if (['bash', 'sh', 'zsh', 'fish', 'wsl'].includes(name)) return 'posix';
  return 'pwsh';
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const refOf = (snap: PaneSnapshot): ConversationRef | undefined =>
  snap.agent && typeof snap.agent.sessionId === 'string' ? snap.agent : undefined;
const refAgent = (ref: ConversationRef) => ref.agent || 'claude';
const sameFolder = (a: string | undefined, b: string | undefined) =>
  !!a && !!b && normalizeFolder(a) === normalizeFolder(b);

/** The pin key a saved pane stands for: its server, else its pin ("local" when unset). */
const snapPinKey = (snap: PaneSnapshot) => text(snap.serverId) || text(snap.pin) || 'local';

/** Whether the agent still has the conversation on this PC; a failed check counts as no. */
export async function conversationExists(ref: ConversationRef): Promise<boolean> {
  try {
    return (await backendApi.agentSessionExists(refAgent(ref), ref.sessionId)) === true;
  } catch {
    return false;
  }
}

export interface RestoreDeps {
  set: SetMain;
  get: GetMain;
  actions: TabActions;
  saver: TabSaver;
  windows?: boolean;
}

export function makeRestoreTabs({ set, get, actions, saver, windows = false }: RestoreDeps) {
  const servers = () => get().servers;
  const serverOf = (id: string): Server | undefined => (id ? servers().find((s) => s.id === id) : undefined);

  /** The launch command of one saved local pane, or null (Algorithms 5.4). */
  async function launchFor(
    snap: PaneSnapshot,
    policy: { all: boolean; pins: string[]; peer: boolean },
    running: Set<string>,
    kind: ShellKind,
    bypass: boolean,
  ): Promise<{ startup: string; origin: string } | null> {
    if (snap.kind !== 'local' || !snap.id || snap.admin) return null;
    if (snap.daemonSessionId && running.has(snap.daemonSessionId)) return null;
    if (isHomeFolder(snap.cwd)) return null;
    const covered = policy.peer || policy.all || policy.pins.includes(snapPinKey(snap));
    if (!covered) return null;
    const startup = text(snap.startup);
    if (!startup.trim()) return null;
    const found = agentOfCommand(startup);
    if (!found) return null;
    const ref = refOf(snap);
    const exists = ref ? await conversationExists(ref) : false;
    if (ref && exists && isValidSessionId(ref.sessionId)) {
      if (refAgent(ref) !== found.agent) return null;
      const full = completeFlags(ref, startup);
      let line = resumeCommand(full, found.program);
      if (full.cwd && !sameFolder(full.cwd, snap.cwd)) line = withFolderForShell(kind, full.cwd, line);
      if (skipsPermissions(full) && !bypass) return null;
      return { startup: line, origin: startup };
    }
    const line = continueCommand(startup);
    if (!line) return null;
    if (skipsPermissions({ sessionId: '', at: 0, agent: found.agent, flags: startup }) && !bypass)
      return null;
    return { startup: line, origin: startup };
  }

  async function launchMap(list: TabSnapshot[], running: Set<string>, kind: ShellKind): Promise<LaunchMap> {
    const settings = get().settings ?? {};
    const auto = text(settings.autoResume);
    const bypass = settings.autoResumeBypass === true;
    const pins = pinnedList(settings.pinnedServers);
    const map: LaunchMap = new Map();
    for (const snap of list) {
      const peer = !!(snap.peerHelper && text(snap.peerHelper.linkId));
      const policy = { all: auto === 'all', pins: auto === 'pinned' ? pins : [], peer };
      if (!peer && auto !== 'all' && auto !== 'pinned') continue;
      for (const pane of snapshotPanes([snap])) {
        const entry = await launchFor(pane, policy, running, kind, bypass);
        if (entry && pane.id) map.set(pane.id, entry);
      }
    }
    return map;
  }

  async function restorePinned(saved: TabSnapshot[], running: Set<string>, kind: ShellKind) {
    const settings = get().settings ?? {};
    const pins = pinnedList(settings.pinnedServers);
    const auto = text(settings.autoResume);
    const bypass = settings.autoResumeBypass === true;
    const paneIds = new Set(
      snapshotPanes(saved)
        .map((p) => p.id)
        .filter(Boolean),
    );
    const leadsOfOthers = new Set(
      saved.flatMap((s) => [text(s.linkLeadPaneId), text(s.coordLeadPaneId)]).filter((id) => paneIds.has(id)),
    );
    const isGroup = (s: TabSnapshot) =>
      !!text(s.linkLeadPaneId) ||
      (!!text(s.coordLeadPaneId) && paneIds.has(s.coordLeadPaneId as string)) ||
      !!(s.peerHelper && text(s.peerHelper.linkId)) ||
      snapshotPanes([s]).some((p) => p.id && leadsOfOthers.has(p.id));
    const group = saved
      .filter(isGroup)
      .map((s) =>
        text(s.coordLeadPaneId) && paneIds.has(s.coordLeadPaneId as string)
          ? { ...s, linkLeadPaneId: s.linkLeadPaneId || s.coordLeadPaneId, coordLeadPaneId: undefined }
          : s,
      );
    const rest = saved.filter((s) => !isGroup(s));
    await actions.openSnapshots(group, await launchMap(group, running, kind));

    // Pinned keys whose entry is not already the first pane of a group tab.
    const groupServers = new Set(
      group.map((s) => text(firstSnapshotPane(s.layout)?.serverId)).filter(Boolean),
    );
    const keys = pins.filter((k) => !groupServers.has(k));
    const used = new Set<TabSnapshot>();
    const reuse = new Map<string, { tab: TabSnapshot; pane: PaneSnapshot }>();
    for (const key of keys) {
      const found = rest.find((s) => {
        if (used.has(s)) return false;
        const first = firstSnapshotPane(s.layout);
        if (!first) return false;
        if (key === 'local')
          return (
            first.kind === 'local' &&
            !pins.includes(text(first.serverId)) &&
            (text(first.pin) === 'local' || first.pin === undefined)
          );
        return text(first.serverId) === key;
      });
      if (found) {
        used.add(found);
        reuse.set(key, { tab: found, pane: firstSnapshotPane(found.layout) as PaneSnapshot });
      }
    }

    // Every decision is made before any tab opens.
    const outside = snapshotPanes(rest);
    const newestFor = (key: string, exclude?: PaneSnapshot) => {
      let best: ConversationRef | undefined;
      let bestStartup = '';
      for (const p of outside) {
        if (p === exclude || snapPinKey(p) !== key) continue;
        const ref = refOf(p);
        if (ref && (!best || (ref.at ?? 0) > (best.at ?? 0))) {
          best = ref;
          bestStartup = text(p.startup);
        }
      }
      return best ? { ref: best, startup: bestStartup } : null;
    };
    const decisions = new Map<string, Partial<Pane>>();
    for (const key of keys) {
      const server = key === 'local' ? undefined : serverOf(key);
      if (key !== 'local' && !server) continue;
      const reused = reuse.get(key);
      const decision: Partial<Pane> = {};
      if (reused?.pane.daemonSessionId && running.has(reused.pane.daemonSessionId)) {
        const own = refOf(reused.pane);
        const other = newestFor(key, reused.pane);
        const session = own ?? other?.ref;
        if (session) decision.agentSession = session;
        decisions.set(key, decision);
        continue;
      }
      const newest = newestFor(key);
      const serverStartup = server ? text(server.startup) : '';
      const continueRule = () => {
        if (server && server.kind === 'local' && (auto === 'pinned' || auto === 'all') && serverStartup) {
          const line = continueCommand(serverStartup);
          const skips = skipsPermissions({ sessionId: '', at: 0, flags: serverStartup });
          if (line && (!skips || bypass)) {
            decision.launchStartup = line;
            decision.launchOrigin = serverStartup;
          }
        }
      };
      if (!newest) {
        continueRule();
      } else if (server && server.kind !== 'local') {
        const full = completeFlags(newest.ref, newest.startup || serverStartup);
        const script = remoteResumeScript(full, serverStartup);
        if (script) {
          decision.launchStartup = script;
          decision.launchOrigin = '';
        } else {
          decision.resumeOffer = full;
        }
      } else {
        const full = completeFlags(newest.ref, newest.startup || serverStartup);
        if (!(await conversationExists(full))) {
          continueRule();
        } else {
          const found = agentOfCommand(serverStartup);
          if (found && found.agent === refAgent(full)) {
            let line = resumeCommand(full, found.program);
            const path = server ? text(server.path) : '';
            if (full.cwd && !sameFolder(full.cwd, path)) line = withFolderLocal(full.cwd, line);
            decision.launchStartup = line;
            decision.launchOrigin = serverStartup;
          } else {
            decision.resumeOffer = full;
          }
        }
      }
      decisions.set(key, decision);
    }

    for (const key of keys) {
      const server = key === 'local' ? undefined : serverOf(key);
      let tabId: string;
      if (key === 'local') tabId = actions.openLocalTab(null, { pinKey: 'local' });
      else if (!server) continue;
      else if (server.kind === 'local') tabId = actions.openLocalServerTab(server, key);
      else tabId = actions.openSshTab(server, null);
      const reused = reuse.get(key);
      if (reused) adoptSavedPane(tabId, reused.tab, reused.pane);
      const tab = get().tabs.find((t) => t.id === tabId);
      const decision = decisions.get(key);
      if (tab && decision && Object.keys(decision).length) actions.setPane(tabId, tab.activePaneId, decision);
    }

    // Saved tabs that still show a running background session no open pane shows.
    try {
      const shown = new Set(
        get()
          .tabs.flatMap((t) => panesOf(t.layout))
          .flatMap((p) => [`p:${p.id}`, p.daemonSessionId ? `d:${p.daemonSessionId}` : ''])
          .filter(Boolean),
      );
      const left = rest.filter((s) => !used.has(s));
      const live = removeDuplicatePanes(left, shown).filter((s) =>
        snapshotPanes([s]).some((p) => p.daemonSessionId && running.has(p.daemonSessionId)),
      );
      await actions.openSnapshots(live);
    } catch {
      // The left-over sessions show up in the orphan card instead.
    }
  }

  /** The reused saved pane lends the new one-pane tab its id, title, session and folder. */
  function adoptSavedPane(tabId: string, saved: TabSnapshot, pane: PaneSnapshot) {
    if (!pane.id) return;
    set((s) => ({
      tabs: s.tabs.map((t) => {
        if (t.id !== tabId || t.layout.type !== 'pane') return t;
        const old = t.layout.pane;
        const next: Pane = { ...old, id: pane.id as string };
        if (pane.daemonSessionId) next.daemonSessionId = pane.daemonSessionId;
        if (!next.launchCwd) Object.assign(next, launchFolderFields(savedFolderOf(pane)));
        const out: Tab = { ...t, layout: { type: 'pane', pane: next }, activePaneId: next.id };
        if (text(saved.title)) out.title = saved.title as string;
        if (saved.titleManual) out.titleManual = true;
        return out;
      }),
    }));
  }

  /** Auto-resume marks and the resume card (Algorithms 5.8 and 5.9). */
  function markAutoResume() {
    const settings = get().settings ?? {};
    const auto = text(settings.autoResume);
    const bypass = settings.autoResumeBypass === true;
    const pins = pinnedList(settings.pinnedServers);
    const now = Date.now();
    const patches: Array<{ tabId: string; paneId: string; patch: Partial<Pane> }> = [];
    for (const tab of get().tabs) {
      if (!tab.peerHelper) continue;
      for (const pane of panesOf(tab.layout)) {
        const folder = pane.resumeOffer?.cwd || pane.startupOffer?.cwd || pane.cwd || pane.launchCwd;
        if (isHomeFolder(folder)) continue;
        if (pane.resumeOffer && (!skipsPermissions(pane.resumeOffer) || bypass))
          patches.push({ tabId: tab.id, paneId: pane.id, patch: { autoResume: true, autoResumeAt: now } });
        else if (pane.startupOffer)
          patches.push({ tabId: tab.id, paneId: pane.id, patch: { autoResume: true } });
      }
    }
    for (const p of patches) actions.setPane(p.tabId, p.paneId, p.patch);
    if (auto === 'pinned' || auto === 'all') {
      let k = 0;
      for (const tab of get().tabs) {
        for (const pane of panesOf(tab.layout)) {
          if (!pane.resumeOffer || pane.autoResume) continue;
          if (auto === 'pinned' && !pins.includes(pinKeyOf(pane, servers()) ?? '')) continue;
          if (skipsPermissions(pane.resumeOffer) && !bypass) continue;
          actions.setPane(tab.id, pane.id, { autoResume: true, autoResumeAt: now + k * RESUME_SPACING_MS });
          k++;
        }
      }
    }
    const offer = get()
      .tabs.flatMap((t) => panesOf(t.layout))
      .some((p) => (p.resumeOffer && !p.autoResume) || p.startupOffer);
    if (offer) set({ resumeCard: true });
  }

  return async function restoreTabs(): Promise<void> {
    const mode = startupModeOf(get().settings);
    if (mode === 'none') return;
    const marker = window.__corvellaRestore;
    if (marker === 'running') return;
    if (marker === 'done' && get().tabs.some((t) => !t.chief)) return;
    window.__corvellaRestore = 'running';
    set({ restoring: true });
    try {
      let sessions: SessionInfo[] = [];
      try {
        sessions = (await backendApi.daemonSessions()) ?? [];
      } catch {
        sessions = [];
      }
      const running = new Set(sessions.map((s) => s.id));
      const shell = text(get().settings?.defaultShell) || get().localShellName;
      const kind = shellKindOf(shell, windows);
      const saved = loadSavedTabs(get().tabs);
      if (mode === 'pinned') await restorePinned(saved, running, kind);
      else await actions.openSnapshots(saved, await launchMap(saved, running, kind));
    } finally {
      set({ restoring: false });
      window.__corvellaRestore = 'done';
      saver.writeNow();
      const remembered = findRememberedActiveTab(get().tabs);
      if (remembered) actions.setActive(remembered);
      markAutoResume();
      setTimeout(() => void get().findOrphanSessions(), ORPHAN_LOOK_DELAY_MS);
    }
  };
}

/** The active pane of a tab, else its first. */
export const activePaneOf = (tab: Tab): Pane =>
  findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);
