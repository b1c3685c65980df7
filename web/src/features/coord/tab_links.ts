// Ties between a lead tab and a helper tab made by the person or by the
// chief: linking and unlinking the tabs, and the briefings that tell both
// agents whom they now work with. A briefing is typed when the pane's agent
// is ready for it and the person is not typing there; otherwise it waits on
// the pane, where the terminal view's state machine types it later.

import { translate, type MessageParams } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { readyForPrompt } from '../agents/agent_state';
import { countFeature } from '../stats/count_feature';
import { shownPaneNames } from '../tabs/coord_names';
import { findPane, firstPane, mapPane } from '../tabs/layout';
import { isTyping } from '../terminal/transport';
import { typeIfNotAsking } from './pane_typing';
import { agentReadyForTyping } from './agent_ready';

type Store = typeof useStore;

export interface LinkSide {
  tabId: string;
  paneId: string;
  sessionId: string | null;
  title: string;
}

export interface TabLink {
  lead: LinkSide;
  sub: LinkSide;
}

/** One end of a link, named as the registry and the strip name its pane. */
const side = (tab: Tab, pane: Pane, names: ReadonlyMap<string, string>): LinkSide => ({
  tabId: tab.id,
  paneId: pane.id,
  sessionId: pane.sessionId ?? null,
  title: names.get(pane.id) ?? tab.title,
});

const activeOf = (tab: Tab) => findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);

/**
 * Makes the active pane of one tab the lead of another tab, lets both panes
 * coordinate and tells the coordination registry; null when a tab is missing
 * or has no pane.
 */
export function linkTabs(leadTabId: string, helperTabId: string, store: Store = useStore): TabLink | null {
  const s = store.getState();
  const leadTab = s.tabs.find((t) => t.id === leadTabId && !t.chief);
  const helperTab = s.tabs.find((t) => t.id === helperTabId && !t.chief);
  if (!leadTab || !helperTab || leadTab === helperTab) return null;
  const lead = activeOf(leadTab);
  const sub = activeOf(helperTab);
  if (!lead || !sub) return null;
  const allow = (layout: Tab['layout'], paneId: string) =>
    mapPane(layout, paneId, (p) => (p.coordAllow ? p : { ...p, coordAllow: true }));
  // Each agent is told the other's name and calls it by that name from then
  // on: neither tab may take a folder's name later, so a tab whose name came
  // from its folder or agent keeps the name the strip shows now, its " · N"
  // mark included (its stored title is only what its process called it). A
  // name the person gave stays as it is.
  const shown = shownPaneNames(s);
  const given = (t: Tab): Tab =>
    t.titleManual ? t : { ...t, title: shown.get(firstPane(t.layout).id) ?? t.title, titleManual: true };
  store.setState((st) => ({
    tabs: st.tabs.map((t) => {
      if (t.id === leadTabId) return { ...given(t), layout: allow(t.layout, lead.id) };
      if (t.id === helperTabId)
        return { ...given(t), link: { leadPaneId: lead.id }, layout: allow(t.layout, sub.id) };
      return t;
    }),
  }));
  s.mirrorPaneToCoord(leadTabId, lead.id);
  s.mirrorPaneToCoord(helperTabId, sub.id);
  countFeature('link_tabs');
  const names = shownPaneNames(store.getState());
  return { lead: side(leadTab, lead, names), sub: side(helperTab, sub, names) };
}

/**
 * Drops the link of the tab and of every tab led by one of its panes; answers
 * the panes on both ends of each dropped link, each once, so that they can be
 * told.
 */
export function unlinkTab(tabId: string, store: Store = useStore): LinkSide[] {
  const s = store.getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return [];
  const own = new Set(panesOf(tab.layout).map((p) => p.id));
  const untied = s.tabs.filter((t) => t.link && (t.id === tabId || own.has(t.link.leadPaneId)));
  if (untied.length === 0) return [];
  const ends: LinkSide[] = [];
  const names = shownPaneNames(s);
  const add = (t: Tab, paneId: string) => {
    const pane = findPane(t.layout, paneId);
    if (pane && !ends.some((e) => e.paneId === paneId)) ends.push(side(t, pane, names));
  };
  for (const t of untied) {
    const leadTab = s.tabs.find((x) => findPane(x.layout, t.link!.leadPaneId));
    if (leadTab) add(leadTab, t.link!.leadPaneId);
    add(t, activeOf(t).id);
  }
  const ids = new Set(untied.map((t) => t.id));
  store.setState((st) => ({
    tabs: st.tabs.map((t) => {
      if (!ids.has(t.id)) return t;
      const { link: _dropped, ...rest } = t;
      return rest as Tab;
    }),
  }));
  for (const e of ends) s.mirrorPaneToCoord(e.tabId, e.paneId);
  return ends;
}

/** What briefing a pane needs of the page. */
export interface BriefDeps {
  store: Store;
  now: () => number;
  isTyping: (sessionId: string) => boolean;
  /** Hands the briefing over; false when the pane could not take it now (it stays parked). */
  typePrompt: (sessionId: string, text: string) => Promise<void> | void | boolean;
  /** The pane's screen shows its agent's input area and no shell prompt. */
  screenReady: (paneId: string) => boolean;
}

export const pageBriefDeps = (store: Store = useStore): BriefDeps => ({
  store,
  now: Date.now,
  isTyping: (id) => isTyping(id),
  typePrompt: (id, text) => typeIfNotAsking({ road: 'briefing', sessionId: id, text }),
  screenReady: agentReadyForTyping,
});

/**
 * Whether a prompt may be typed into the pane now: its agent is ready by its
 * state, and on an SSH pane (where an agent that quit leaves a shell behind
 * its last live mark) its input area shows on screen.
 */
export function agentReadyForInput(
  pane: Pane,
  now: number,
  screenReady: (paneId: string) => boolean,
): boolean {
  if (!readyForPrompt(pane, pane.agentState ?? 'idle', now)) return false;
  return pane.kind !== 'ssh' || screenReady(pane.id);
}

/**
 * Hands a briefing to a pane that has a session: typed at once when its agent
 * is ready and the person is not typing there, else left on the pane (after
 * any briefing already waiting there) for the terminal view to type.
 */
export function briefPane(paneId: string, text: string, deps: BriefDeps): 'typed' | 'parked' | 'none' {
  const s = deps.store.getState();
  let found: { tab: Tab; pane: Pane } | null = null;
  for (const tab of s.tabs) {
    const pane = findPane(tab.layout, paneId);
    if (pane) found = { tab, pane };
  }
  const sessionId = found?.pane.sessionId;
  if (!found || !sessionId) return 'none';
  const { tab, pane } = found;
  if (
    !pane.coordBrief &&
    agentReadyForInput(pane, deps.now(), deps.screenReady) &&
    !deps.isTyping(sessionId)
  ) {
    const handed = deps.typePrompt(sessionId, text);
    if (handed !== false) {
      void Promise.resolve(handed).catch(() => {});
      return 'typed';
    }
  }
  // One line: a line break inside a typed briefing would send it in pieces.
  const waiting = typeof pane.coordBrief === 'string' && pane.coordBrief ? `${pane.coordBrief} ` : '';
  s.setPane(tab.id, pane.id, { coordBrief: waiting + text });
  return 'parked';
}

export interface TieDeps extends BriefDeps {
  t: (key: string, params?: MessageParams) => string;
  toast: (text: string, ms: number) => void;
  /** How long a pane may take to get its session before it is not briefed. */
  sessionWaitMs?: number;
}

export const pageTieDeps = (store: Store = useStore): TieDeps => ({
  ...pageBriefDeps(store),
  t: (key, params) => translate(store.getState().locale, key, params),
  toast: (text, ms) => store.getState().showToast(text, ms, 'success'),
});

/** Resolves with the pane's session id once it has one; null when the pane goes or the time is up. */
function sessionOf(paneId: string, store: Store, ms: number): Promise<string | null> {
  const look = () => {
    for (const tab of store.getState().tabs) {
      const pane = findPane(tab.layout, paneId);
      if (pane) return pane.sessionId ?? undefined;
    }
    return null;
  };
  const now = look();
  if (now !== undefined) return Promise.resolve(now);
  return new Promise((resolve) => {
    const end = (value: string | null) => {
      stop();
      clearTimeout(timer);
      resolve(value);
    };
    const stop = store.subscribe(() => {
      const id = look();
      if (id !== undefined) end(id);
    });
    const timer = setTimeout(() => end(null), ms);
  });
}

/**
 * Ties a helper tab to a lead tab: turns coordination on when it is off,
 * links the tabs, says so, and briefs both agents once each has a session.
 * Answers the link, or null when a tab has no pane.
 */
export function tieTabs(leadTabId: string, helperTabId: string, deps: TieDeps): TabLink | null {
  const { store, t } = deps;
  const turnedOn = store.getState().settings?.coordEnabled !== true;
  if (turnedOn) store.getState().updateSettings({ coordEnabled: true });
  const link = linkTabs(leadTabId, helperTabId, store);
  if (!link) return null;
  const names = { lead: link.lead.title, sub: link.sub.title };
  if (turnedOn) deps.toast(t('coord.linkedCoordOn', names), 5200);
  else deps.toast(t('coord.linked', names), 3600);
  const brief = (end: LinkSide, key: string, other: string) =>
    void sessionOf(end.paneId, store, deps.sessionWaitMs ?? 120_000).then((sessionId) => {
      if (sessionId) briefPane(end.paneId, t(key, { name: other }), deps);
    });
  brief(link.lead, 'coord.linkNotifyLead', link.sub.title);
  brief(link.sub, 'coord.linkNotifyHelper', link.lead.title);
  return link;
}
