// Joining two ends (saved entries or tabs): which actions the join menu
// offers, and running them. Linking, talking and keeping code in step are
// the coordination feature's: the join makes sure both ends have a tab, then
// hands them to the same tie and talk draft the tab menus use.

import type { Server } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { briefPane, pageBriefDeps, pageTieDeps, tieTabs } from '../coord/tab_links';
import { openTalkDraft } from '../relay/talk_store';
import { findPane, firstPane } from '../tabs/layout';
import { displayName } from './server_tree';
import { serverEnd, type JoinEnd } from './sidebar_state';

export type JoinAction = 'link' | 'talk' | 'files' | 'sync';

export const JOIN_ICONS: Record<JoinAction, string> = { link: '🔗', talk: '⇄', files: '📄', sync: '⎇' };

/** The actions two ends offer, in menu order. */
export function joinActions(a: JoinEnd, b: JoinEnd): JoinAction[] {
  if (a.kind === b.kind && a.id === b.id) return [];
  const out: JoinAction[] = ['link', 'talk'];
  if (a.host === 'ssh' || b.host === 'ssh') out.push('files');
  out.push('sync');
  return out;
}

/** What the coordination feature lends the join menu. */
export interface JoinCoordination {
  tieTabs(leadTabId: string, helperTabId: string): Promise<boolean>;
  openTalkDraft(tabA: string, tabB: string): void;
  briefPane(paneId: string, text: string): void;
}

/** The coordination calls of this page: the tie, the talk draft and the brief the tab menus use. */
export function joinCoordination(): JoinCoordination {
  return {
    tieTabs: async (lead, helper) => tieTabs(lead, helper, pageTieDeps()) !== null,
    openTalkDraft: (a, b) => openTalkDraft(a, b),
    briefPane: (paneId, text) => void briefPane(paneId, text, pageBriefDeps()),
  };
}

export class JoinError extends Error {}

/** How long an SSH entry's new tab is awaited, and how long when a password prompt comes first. */
export const joinTiming = { tabWaitMs: 5_000, passwordWaitMs: 180_000 };

const t = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);

const mainPaneOf = (tab: Tab) => findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);

/** The open tab of an entry: the first whose active pane belongs to it, the chief's and `taken` left out. */
const entryTab = (tabs: readonly Tab[], serverId: string, taken: string | null) =>
  tabs.find((tab) => !tab.chief && tab.id !== taken && mainPaneOf(tab).serverId === serverId);

/** Resolves with the first tab of the entry not in `before`; null when none comes in time. */
function newTabOf(server: Server, before: ReadonlySet<string>): Promise<string | null> {
  const store = useStore;
  const look = () =>
    store.getState().tabs.find((tab) => !before.has(tab.id) && mainPaneOf(tab).serverId === server.id)?.id;
  const found = look();
  if (found) return Promise.resolve(found);
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const wait = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => end(null), ms);
    };
    const end = (id: string | null) => {
      stop();
      clearTimeout(timer);
      resolve(id);
    };
    const stop = store.subscribe((s, prev) => {
      const id = look();
      if (id) end(id);
      else if (s.passwordPrompt?.id === server.id && prev.passwordPrompt?.id !== server.id)
        wait(joinTiming.passwordWaitMs);
    });
    wait(
      store.getState().passwordPrompt?.id === server.id ? joinTiming.passwordWaitMs : joinTiming.tabWaitMs,
    );
  });
}

/** The tab of one end: a tab end itself, an entry's open tab, else one opened as by a click. */
async function tabOfEnd(end: JoinEnd, taken: string | null): Promise<string> {
  const store = useStore.getState();
  if (end.kind === 'tab') return end.id;
  const open = entryTab(store.tabs, end.id, taken);
  if (open) return open.id;
  const server = store.servers.find((s: Server) => s.id === end.id);
  if (!server) throw new JoinError(t('sdrag.noTab', { name: end.name }));
  if (server.kind === 'local') return store.openLocalServerTab(server);
  const before = new Set(store.tabs.map((tab) => tab.id));
  await store.connectEntry(server);
  const id = await newTabOf(server, before);
  if (!id) throw new JoinError(t('sdrag.noTab', { name: end.name }));
  return id;
}

/** Whether the helper tab is linked to a pane of the lead tab already. */
function linkedAlready(tabs: readonly Tab[], leadTabId: string, helperTabId: string): boolean {
  const lead = tabs.find((tab) => tab.id === leadTabId);
  const helper = tabs.find((tab) => tab.id === helperTabId);
  const leadPane = helper?.link?.leadPaneId;
  return !!lead && !!leadPane && panesOf(lead.layout).some((p) => p.id === leadPane);
}

/** Both ends on one computer: both local, or both SSH ends of one entry. */
const sameComputer = (a: JoinEnd, b: JoinEnd) =>
  (a.host === 'local' && b.host === 'local') ||
  (a.host === 'ssh' && !!a.serverId && a.serverId === b.serverId);

/** Runs one join action; rejects with the message the menu shows. */
export async function runJoin(
  lead: JoinEnd,
  helper: JoinEnd,
  action: JoinAction,
  coord: JoinCoordination = joinCoordination(),
): Promise<void> {
  const store = useStore.getState();
  if (action === 'files') {
    const ids = [
      ...new Set([lead, helper].filter((e) => e.host === 'ssh' && e.serverId).map((e) => e.serverId!)),
    ];
    if (ids.length === 0)
      throw new JoinError('both ends are on this computer — there is no server to open a file window for');
    for (const id of ids) {
      const server = store.servers.find((s: Server) => s.id === id);
      if (server) store.openSftp(server);
    }
    return;
  }
  const leadTab = await tabOfEnd(lead, null);
  const helperTab = await tabOfEnd(helper, leadTab);
  if (leadTab === helperTab) throw new JoinError('both ends are the same tab');
  if (action === 'talk') {
    coord.openTalkDraft(leadTab, helperTab);
    return;
  }
  if (!linkedAlready(useStore.getState().tabs, leadTab, helperTab)) {
    if (!(await coord.tieTabs(leadTab, helperTab)))
      throw new JoinError('could not connect them (a tab has no pane yet)');
  }
  useStore.getState().setActive(leadTab);
  if (action !== 'sync') return;
  const tabs = useStore.getState().tabs;
  const leadOf = tabs.find((tab) => tab.id === leadTab);
  const helperTitle = tabs.find((tab) => tab.id === helperTab)?.title ?? helper.name;
  if (leadOf)
    coord.briefPane(
      leadOf.activePaneId,
      t(sameComputer(lead, helper) ? 'sdrag.syncBriefSame' : 'sdrag.syncBriefOther', { helper: helperTitle }),
    );
}

/**
 * Opens a family as a team: each helper entry in order is linked with the
 * head as its lead; the first failure is shown and stops the rest.
 */
export async function joinFamily(head: Server, helpers: readonly Server[]): Promise<void> {
  const tabs = useStore.getState().tabs;
  const hasTab = (id: string) => !!entryTab(tabs, id, null);
  const lead = serverEnd(head, hasTab(head.id));
  try {
    for (const helper of helpers) await runJoin(lead, serverEnd(helper, hasTab(helper.id)), 'link');
  } catch (err) {
    useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
    return;
  }
  useStore
    .getState()
    .showToast(t('sidebar.teamOpened', { lead: displayName(head), n: helpers.length }), 4000, 'success');
}
