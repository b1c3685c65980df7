// Helper tabs and lead tabs of the links. On the guest PC a link owns a
// local tab where an agent works for the host's lead: it is opened when the
// backend asks, its agent starts with the briefing, and its session is told
// to the backend. On the host PC each link belongs to one lead pane, which
// is told too. Reports that fail are repeated at the next pass.

import type { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { copyHelperChoices, helperAgent, helperCwd, helperSkips, storeHelperCwd } from './peer_prefs';
import { peerText, type PeerLink } from './peer_store';
import {
  bindLeads,
  helperFolder,
  helperStartCommand,
  helperTabName,
  helperTypedLine,
  isHomeFolder,
} from './peer_views_rules';

export const REPORT_EVERY_MS = 15_000;
export const READY_WAIT_MS = 60_000;
export const AGENT_START_AFTER_MS = 8_000;

export interface HelperDeps {
  store: typeof useStore;
  home: () => Promise<string>;
  mkdir: (path: string) => Promise<unknown>;
  briefing: (linkId: string) => Promise<string>;
  /** `skip`: the person lets this helper take the other PC's prompts without being asked. */
  helperReady: (linkId: string, sessionId: string, name: string, skip: boolean) => Promise<unknown>;
  leadReady: (linkId: string, sessionId: string, name: string) => Promise<unknown>;
  /** Types text into a pane. */
  send: (sessionId: string, text: string) => Promise<unknown>;
  now: () => number;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const usable = (pane: Pane | undefined) =>
  !!pane && pane.kind === 'local' && pane.status !== 'closed' && pane.status !== 'error';
const firstPane = (tab: Tab) => panesOf(tab.layout)[0];
const ready = (pane: Pane | undefined): pane is Pane & { sessionId: string } =>
  !!pane && !!pane.sessionId && pane.status === 'connected';

/** The folder a helper starts in; the default one is made and kept for the link. Null when none can be had. */
async function folderFor(linkId: string, deps: HelperDeps): Promise<string | null> {
  const chosen = helperCwd(linkId);
  if (chosen.trim() && !isHomeFolder(chosen)) return chosen.trim();
  const folder = helperFolder('', await deps.home().catch(() => ''));
  if (!folder) return null;
  await deps.mkdir(folder).catch(() => {});
  storeHelperCwd(linkId, folder);
  return folder;
}

function setMark(deps: HelperDeps, tabId: string, mark: Tab['peerHelper'] | undefined): void {
  deps.store.setState((s) => ({
    tabs: s.tabs.map((x) => {
      if (x.id !== tabId) return x;
      const { peerHelper: _old, ...rest } = x;
      return mark ? { ...rest, peerHelper: mark } : rest;
    }),
  }));
}

/** Calls back once the tab's first pane has a session and is connected, for up to a minute. */
function whenReady(
  deps: HelperDeps,
  tabId: string,
  run: (pane: Pane & { sessionId: string }, tab: Tab) => void,
): void {
  let done = false;
  const look = () => {
    const tab = deps.store.getState().tabs.find((x) => x.id === tabId);
    const pane = tab && firstPane(tab);
    if (done || !tab || !ready(pane)) return;
    finish();
    run(pane, tab);
  };
  const stop = deps.store.subscribe(look);
  const timer = setTimeout(() => finish(), READY_WAIT_MS);
  const finish = () => {
    done = true;
    stop();
    clearTimeout(timer);
  };
  look();
}

// The join and the link's first presence both ask for the helper tab at
// about the same time: an ask while the link's tab is still being opened
// waits for that one rather than opening a second tab.
const opening = new Map<string, Promise<void>>();

/** The backend asks for the helper tab of a link: found and reported, or opened with its agent. */
export function openHelperTab(payload: Record<string, unknown>, deps: HelperDeps): Promise<void> {
  const linkId = text(payload.linkId);
  const running = opening.get(linkId);
  if (running) return running;
  const work = openHelperTabNow(payload, deps).finally(() => opening.delete(linkId));
  opening.set(linkId, work);
  return work;
}

async function openHelperTabNow(payload: Record<string, unknown>, deps: HelperDeps): Promise<void> {
  const linkId = text(payload.linkId);
  const name = helperTabName(payload, peerText);
  if (!linkId || !name) return;
  const parent = text(payload.parent);
  if (parent) {
    if (text(payload.cwd)) storeHelperCwd(linkId, text(payload.cwd));
    copyHelperChoices(parent, linkId);
  }
  const mark = { linkId, hostName: text(payload.hostName), leadName: text(payload.leadName) };
  const tabs = deps.store.getState().tabs;
  const found =
    tabs.find((x) => x.peerHelper?.linkId === linkId && usable(firstPane(x))) ??
    (parent ? undefined : tabs.find((x) => x.title === name && usable(firstPane(x))));
  const report = (pane: Pane & { sessionId: string }, tab: Tab) =>
    void deps.helperReady(linkId, pane.sessionId, tab.title, helperSkips(linkId)).catch(() => {});
  if (found) {
    setMark(deps, found.id, mark);
    // The helper keeps the link's name, not one the window would give it
    // after its folder; a name the person chose stays.
    if (!found.titleManual) deps.store.getState().renameTab(found.id, name);
    whenReady(deps, found.id, report);
    return;
  }
  const folder = await folderFor(linkId, deps);
  const startup = helperStartCommand(text(payload.briefing), helperAgent(linkId), helperSkips(linkId));
  const tabId = deps.store
    .getState()
    .openLocalTab(name, { cwd: folder ?? undefined, startup, peerHelper: mark, titleManual: true });
  deps.store
    .getState()
    .showToast(
      `${peerText('peer.helperOpened', { name, host: mark.hostName })}\n${peerText('peer.trustNote')}`,
      9000,
      'success',
    );
  whenReady(deps, tabId, report);
}

/** After each new list: marks of links that are gone go, and each host link gets its lead pane. */
export function applyLinkMarks(peers: readonly PeerLink[], deps: HelperDeps): void {
  const guests = new Set(peers.filter((p) => p.role === 'guest').map((p) => p.linkId));
  const { tabs, workspaces } = deps.store.getState();
  for (const tab of tabs)
    if (tab.peerHelper && !guests.has(tab.peerHelper.linkId)) setMark(deps, tab.id, undefined);
  const changes = bindLeads(deps.store.getState().tabs, peers, workspaces);
  if (!changes.size) return;
  const { setPane } = deps.store.getState();
  for (const tab of deps.store.getState().tabs)
    for (const pane of panesOf(tab.layout)) {
      const leads = changes.get(pane.id);
      if (leads) setPane(tab.id, pane.id, { peerLeads: leads.length ? leads : undefined });
    }
}

/**
 * The reports of helper and lead panes, each once per session and link (a
 * helper again when its name or the person's choice for it changes; only
 * the first tab of a link counts); a helper tab that came back as a plain
 * shell in a home folder gets its agent started there, once per session,
 * after a while without one.
 */
export function makeReportPass(deps: HelperDeps): () => void {
  const reportedHelper = new Map<string, string>();
  const reportedLead = new Set<string>();
  const bareSince = new Map<string, number>();
  const started = new Set<string>();

  const startAgent = async (linkId: string, sessionId: string) => {
    const folder = await folderFor(linkId, deps);
    if (!folder) return;
    const briefing = await deps.briefing(linkId).catch(() => '');
    const command = helperStartCommand(briefing, helperAgent(linkId), helperSkips(linkId));
    await deps.send(sessionId, helperTypedLine(folder, command)).catch(() => {});
  };

  return () => {
    const tabs = deps.store.getState().tabs;
    const linksSeen = new Set<string>();
    for (const tab of tabs) {
      const mark = tab.peerHelper;
      const pane = firstPane(tab);
      if (!mark || !ready(pane)) continue;
      const sid = pane.sessionId;
      if (isHomeFolder(pane.cwd || pane.launchCwd || '')) {
        if (pane.agentLive || pane.agentProc) bareSince.delete(sid);
        else if (!bareSince.has(sid)) bareSince.set(sid, deps.now());
        else if (deps.now() - (bareSince.get(sid) ?? 0) > AGENT_START_AFTER_MS && !started.has(sid)) {
          started.add(sid);
          void startAgent(mark.linkId, sid);
        }
      }
      // One tab speaks for a link: two would undo each other's report.
      if (linksSeen.has(mark.linkId)) continue;
      linksSeen.add(mark.linkId);
      const skip = helperSkips(mark.linkId);
      const said = `${sid}\n${tab.title}\n${skip}`;
      if (reportedHelper.get(mark.linkId) !== said) {
        reportedHelper.set(mark.linkId, said);
        deps.helperReady(mark.linkId, sid, tab.title, skip).catch(() => {
          if (reportedHelper.get(mark.linkId) === said) reportedHelper.delete(mark.linkId);
        });
      }
    }
    for (const tab of tabs)
      for (const pane of panesOf(tab.layout)) {
        if (!ready(pane) || !pane.peerLeads?.length) continue;
        for (const linkId of pane.peerLeads) {
          const key = `${linkId}|${pane.sessionId}`;
          if (reportedLead.has(key)) continue;
          reportedLead.add(key);
          deps.leadReady(linkId, pane.sessionId, pane.title ?? '').catch(() => reportedLead.delete(key));
        }
      }
  };
}
