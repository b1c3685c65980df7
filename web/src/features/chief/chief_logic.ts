// The chief's logic in the window: reading and writing its configuration,
// opening its pane on this PC or on a saved server, telling the backend
// which pane is the chief, typing its first brief, sending it the person's
// requests, following the marks of the work it handed out, stopping all of
// it, restarting it and switching it off. The views only call these.

import type { ChiefConfig, Server } from '../../api/records';
import { translate, type MessageParams } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { errorText } from '../../ipc/bridge';
import { useStore } from '../../store/main_access';
import { panesOf, type AgentState, type Pane, type Tab } from '../../store/tab_types';
import { chiefFirstBrief, chiefGuide, chiefServerStartup } from './chief_guide';
import { chiefStore, HISTORY_MAX, type ChiefMark } from './chief_store';

const ignore = () => {};

/** How long a finished mark stays, and how often the marks are looked at besides every store change. */
export const chiefTiming = { doneKeepMs: 180_000, pruneEveryMs: 30_000 };

const ESC_B64 = 'Gw==';

const t = (key: string, params?: MessageParams) => translate(useStore.getState().locale, key, params);

/** The chief's tab: the first tab flagged as the chief's. */
export const chiefTabOf = (tabs: readonly Tab[]): Tab | undefined => tabs.find((x) => x.chief === true);

/** The chief's pane: the first pane of its tab, in layout order. */
export function chiefPaneOf(tabs: readonly Tab[]): Pane | undefined {
  const tab = chiefTabOf(tabs);
  return tab ? panesOf(tab.layout)[0] : undefined;
}

// Set by a start, cleared when the first brief is typed or the chief is switched off.
let briefPending = false;
let starting: Promise<string | null> | null = null;

/** Types a text into a pane once its agent takes input (the store's brief when it has one). */
function brief(tabId: string, paneId: string, text: string): void {
  const state = useStore.getState() as unknown as {
    briefPane?: (tabId: string, paneId: string, text: string) => void;
  };
  if (state.briefPane) state.briefPane(tabId, paneId, text);
  // Kept on the pane: the agent watch types it once the agent is ready for it.
  else useStore.getState().setPane(tabId, paneId, { coordBrief: text });
}

// Counts the writes of the configuration, so a read that began before one does not undo it.
let configWrites = 0;

export async function loadChief(): Promise<void> {
  const writes = configWrites;
  let config: ChiefConfig | null = null;
  try {
    config = await backendApi.chiefGet();
  } catch {
    // An unreadable configuration leaves the chief off.
  }
  // The person may have set the chief up while the window was still starting:
  // what they saved is newer than what was read.
  if (writes !== configWrites) config = chiefStore.getState().config;
  else {
    chiefStore.setState({ config });
    backendApi.coordSetChiefTrust(config?.trust === true).catch(ignore);
  }
  if (config?.on === true) {
    const error = await startChief();
    if (error) useStore.getState().showToast(error, 6000, 'warn');
  }
}

/** Writes the configuration; a refused write leaves the stored one and reaches the caller. */
export async function saveChiefConfig(config: ChiefConfig): Promise<void> {
  configWrites++;
  await backendApi.chiefSet(config);
  chiefStore.setState({ config });
  backendApi.coordSetChiefTrust(config.trust === true).catch(ignore);
}

export async function applyChiefTrust(on: boolean): Promise<void> {
  const config = chiefStore.getState().config;
  if (config && (config.trust === true) !== on) await saveChiefConfig({ ...config, trust: on });
}

/** Switches to asking (also the auto-approve setting) or to trusting the chief. */
export async function setChiefMode(auto: boolean): Promise<void> {
  if (!auto && useStore.getState().settings?.coordAutoApprove === true)
    useStore.getState().updateSettings({ coordAutoApprove: false });
  await applyChiefTrust(auto);
}

function markChiefTab(tabId: string): void {
  useStore.setState((s) => ({
    tabs: s.tabs.map((x) => (x.id === tabId ? { ...x, chief: true, titleManual: true } : x)),
  }));
}

/** Opens the chief's pane when it is on and not open; answers an error text, or null. */
export function startChief(): Promise<string | null> {
  // Two starts at once (a restart while the window's own start waits) open one pane.
  starting ??= openChief().finally(() => (starting = null));
  return starting;
}

async function openChief(): Promise<string | null> {
  const config = chiefStore.getState().config;
  if (!config || config.on !== true) return null;
  if (chiefTabOf(useStore.getState().tabs)) return null;
  const main = useStore.getState();
  if (main.settings && main.settings.coordEnabled !== true) main.updateSettings({ coordEnabled: true });
  const title = t('chief.tabName');
  let tabId: string;
  if (config.place === 'server') {
    const server = main.servers.find((s) => s.id === config.serverId && s.kind === 'ssh');
    if (!server) return t('chief.errNoServer');
    if (server.auth === 'password' && !(await hasSecret(server))) {
      return t('chief.errPassword', { name: server.name || server.host });
    }
    if (chiefTabOf(useStore.getState().tabs)) return null;
    tabId = useStore.getState().openSshTab(server, null, {
      title,
      startup: chiefServerStartup(config.tmux !== false),
      background: true,
    });
  } else {
    let folder: { folder: string; resume: boolean };
    try {
      folder = await backendApi.chiefPrepare(chiefGuide);
    } catch (err) {
      return t('chief.errFolder', { err: errorText(err) });
    }
    if (chiefTabOf(useStore.getState().tabs)) return null;
    tabId = useStore.getState().openLocalTab(title, {
      cwd: folder.folder,
      startup: folder.resume ? 'claude --continue' : 'claude',
      background: true,
    });
  }
  markChiefTab(tabId);
  briefPending = true;
  return null;
}

async function hasSecret(server: Server): Promise<boolean> {
  try {
    return await backendApi.hasSecret(server.id);
  } catch {
    // Unknown: try to open it and let the connection say.
    return true;
  }
}

function closeChiefTab(): void {
  const tab = chiefTabOf(useStore.getState().tabs);
  if (tab) useStore.getState().closeTab(tab.id);
  backendApi.coordSetChief('').catch(ignore);
}

export async function restartChief(): Promise<string | null> {
  closeChiefTab();
  return startChief();
}

export async function switchChiefOff(): Promise<void> {
  const config = chiefStore.getState().config;
  if (config) await saveChiefConfig({ ...config, on: false });
  closeChiefTab();
  briefPending = false;
}

/** Keeps the backend told which pane is the chief, types the first brief and keeps the marks up; answers the stop. */
export function watchChiefPane(): () => void {
  let sent = '';
  const step = () => {
    const tabs = useStore.getState().tabs;
    const tab = chiefTabOf(tabs);
    const pane = chiefPaneOf(tabs);
    const sid = pane?.sessionId ?? '';
    if (sid !== sent) {
      sent = sid;
      backendApi.coordSetChief(sid).catch(ignore);
    }
    if (tab && pane?.sessionId && briefPending) {
      briefPending = false;
      brief(tab.id, pane.id, chiefFirstBrief(chiefStore.getState().config?.place ?? 'local'));
    }
    pruneChiefAssigned(Date.now());
  };
  step();
  const stop = useStore.subscribe(step);
  const timer = setInterval(() => pruneChiefAssigned(Date.now()), chiefTiming.pruneEveryMs);
  return () => {
    stop();
    clearInterval(timer);
  };
}

/** Types a request into the chief's pane and keeps it in the history; false when nothing was sent. */
export function sendToChief(text: string): boolean {
  const request = text.trim();
  const tabs = useStore.getState().tabs;
  const tab = chiefTabOf(tabs);
  const pane = chiefPaneOf(tabs);
  if (!tab || !pane?.sessionId || !request) return false;
  brief(tab.id, pane.id, request);
  const history = [...chiefStore.getState().history.filter((h) => h !== request), request].slice(
    -HISTORY_MAX,
  );
  chiefStore.setState({ history });
  return true;
}

/** Interrupts the chief and every marked pane, and goes back to asking; answers how many panes got Esc. */
export async function stopChiefWork(): Promise<number> {
  const tabs = useStore.getState().tabs;
  const marked = chiefStore.getState().assigned;
  const sessions = new Set<string>();
  const chief = chiefPaneOf(tabs)?.sessionId;
  if (chief) sessions.add(chief);
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout))
      if (pane.sessionId && marked[pane.sessionId]) sessions.add(pane.sessionId);
  for (const sid of sessions) backendApi.sshSend(sid, ESC_B64).catch(ignore);
  await setChiefMode(false);
  return sessions.size;
}

export function markChiefAssigned(sessionId: string, text: string, now = Date.now()): void {
  chiefStore.setState((s) => ({ assigned: { ...s.assigned, [sessionId]: { at: now, text } } }));
}

const BUSY: ReadonlySet<string> = new Set(['working', 'waiting', 'stalled']);

/** The marks after one look at the panes: busy panes start them, finished ones stamp them, old ones go. */
export function prunedMarks(
  marks: Record<string, ChiefMark>,
  states: ReadonlyMap<string, AgentState>,
  now: number,
): Record<string, ChiefMark> | null {
  let changed = false;
  const next: Record<string, ChiefMark> = {};
  for (const [sid, old] of Object.entries(marks)) {
    const state = states.get(sid);
    if (state === undefined && states.size > 0) {
      changed = true;
      continue;
    }
    let mark = old;
    if (state !== undefined && BUSY.has(state)) {
      if (!old.started || old.doneAt !== undefined) mark = { at: old.at, text: old.text, started: true };
    } else if (old.started && old.doneAt === undefined && (state === 'done' || state === 'idle')) {
      mark = { ...old, doneAt: now };
    }
    if (mark.doneAt !== undefined && now - mark.doneAt > chiefTiming.doneKeepMs) {
      changed = true;
      continue;
    }
    if (mark !== old) changed = true;
    next[sid] = mark;
  }
  return changed ? next : null;
}

/** Each session's agent state, as the marks' upkeep reads them. */
export function agentStatesOf(tabs: readonly Tab[]): Map<string, AgentState> {
  const states = new Map<string, AgentState>();
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout))
      if (pane.sessionId) states.set(pane.sessionId, pane.agentState ?? 'idle');
  return states;
}

export function pruneChiefAssigned(now: number): void {
  const marks = chiefStore.getState().assigned;
  if (Object.keys(marks).length === 0) return;
  const next = prunedMarks(marks, agentStatesOf(useStore.getState().tabs), now);
  if (next) chiefStore.setState({ assigned: next });
}

/** Drops the marks of these sessions; the work in their panes goes on. */
export function releaseChiefMarks(sessionIds: readonly string[]): void {
  const marks = chiefStore.getState().assigned;
  if (!sessionIds.some((sid) => sid in marks)) return;
  const next = { ...marks };
  for (const sid of sessionIds) delete next[sid];
  chiefStore.setState({ assigned: next });
}

export function toggleChiefBoard(): void {
  const s = chiefStore.getState();
  if (!s.config || s.config.on !== true) chiefStore.setState({ setupOpen: true });
  else if (s.hidden) chiefStore.setState({ hidden: false, boardOpen: true });
  else chiefStore.setState({ boardOpen: !s.boardOpen });
}

export function openChiefFromMenu(): void {
  const s = chiefStore.getState();
  // A hidden board unfolded stays unseen: the entry brings the bar back too.
  if (s.config?.on === true) chiefStore.setState({ boardOpen: true, hidden: false });
  else chiefStore.setState({ setupOpen: true });
}

/** Whether Ctrl+Shift+Space, without Alt and the system key, was pressed. */
export const isChiefKey = (
  e: Pick<KeyboardEvent, 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey' | 'code' | 'key'>,
) => e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && (e.code === 'Space' || e.key === ' ');
