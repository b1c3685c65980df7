// What the tab bar shows about a tab's place in a lead and helper team: the
// state classes of a lead's helpers and their summary, whether a lead needs
// the person, the role lines of the tooltip and the role chips, which helper
// tabs the helper row shows, and the helpers that linked PCs run for a lead.

import type { PeerLink } from '../peers/peer_store';
import { pcLabel } from '../peers/peer_views_rules';
import { panesOf, type AgentState, type Tab } from '../../store/tab_types';
import { tabLook, type Arrangement } from './tab_look';
import type { NameSeen } from '../../ui/shown_text';

const WORST: AgentState[] = ['stalled', 'waiting', 'working', 'done', 'idle'];
export const CLASS_ORDER = [
  'agent-stalled',
  'agent-waiting',
  'agent-working',
  'agent-done',
  'agent-idle',
  'closed',
] as const;
export type HelperClass = (typeof CLASS_ORDER)[number];

/** "agent-" + the worst state among the helper's running panes, or "closed" when none runs. */
export function helperClass(tab: Tab): HelperClass {
  const running = panesOf(tab.layout).filter((p) => p.status === 'connected');
  if (running.length === 0) return 'closed';
  const worst = WORST.find((s) => running.some((p) => (p.agentState ?? 'idle') === s)) ?? 'idle';
  return `agent-${worst}`;
}

/** At most three dots, most urgent first, and how many more there are. */
export function helperSummary(helpers: readonly Tab[]): { dots: HelperClass[]; more: number } {
  const classes = helpers.map(helperClass).sort((a, b) => CLASS_ORDER.indexOf(a) - CLASS_ORDER.indexOf(b));
  return { dots: classes.slice(0, 3), more: Math.max(0, classes.length - 3) };
}

/** A lead needs the person when its own agent or one of its helpers waits or has stalled. */
export function needsAttention(tab: Tab, helpers: readonly Tab[]): boolean {
  if (tabLook(tab).attention) return true;
  return helpers.some((h) => {
    const c = helperClass(h);
    return c === 'agent-waiting' || c === 'agent-stalled';
  });
}

export interface TabRoles {
  /** Translated tooltip lines about the tab's roles. */
  lines: string[];
  chip: 'lead' | 'helper' | null;
  /** The tab was opened by coordination for a lead. */
  coordHelper: boolean;
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The tab's role lines and chip, from the tab tree and the tabs. */
export function tabRoles(
  tab: Tab,
  tabs: readonly Tab[],
  tree: Arrangement,
  titleOf: (tab: Tab) => string,
  t: Translate,
  seenName: NameSeen,
): TabRoles {
  const shown = tabs.filter((x) => !x.chief);
  const own = new Set(panesOf(tab.layout).map((p) => p.id));
  const holderOf = (paneId: string | undefined) =>
    paneId ? shown.find((x) => panesOf(x.layout).some((p) => p.id === paneId)) : undefined;
  const pointers = shown.filter(
    (x) => x !== tab && ((x.link && own.has(x.link.leadPaneId)) || (x.coord && own.has(x.coord.leadPaneId))),
  );
  // Helpers that stayed in the top row are not gathered under their lead.
  const ungatheredLead = pointers.some((x) => tree.rootOf.get(x.id) === x.id);
  const lines: string[] = [];
  if (ungatheredLead) lines.push(t('tab.roleLead', { names: pointers.map(titleOf).join(', ') }));
  if (tab.coord) {
    const lead = holderOf(tab.coord.leadPaneId);
    lines.push(lead ? t('tab.coordHelper', { lead: titleOf(lead) }) : t('tab.coordOrphan'));
  }
  if (tab.link) {
    const lead = holderOf(tab.link.leadPaneId);
    lines.push(lead ? t('tab.roleHelper', { name: titleOf(lead) }) : t('tab.roleHelperOrphan'));
  }
  if (tab.peerHelper)
    lines.push(
      t('peer.helperTip', {
        host: seenName(tab.peerHelper.hostName),
        lead: seenName(tab.peerHelper.leadName),
      }),
    );
  const looseHelper = !!tab.link && !tab.coord && tree.rootOf.get(tab.id) === tab.id;
  return {
    lines,
    chip: ungatheredLead ? 'lead' : looseHelper ? 'helper' : null,
    coordHelper: !!tab.coord,
  };
}

/** The lead whose helpers the row shows: the picked lead when it has helpers, else the active tab's root. */
export function shownLead(
  tree: Arrangement,
  activeTabId: string | null,
  picked: string | null,
): string | null {
  if (picked && tree.helpersOf.has(picked)) return picked;
  if (!activeTabId) return null;
  return tree.rootOf.get(activeTabId) ?? activeTabId;
}

/** The helper tabs the row shows: every helper with `all`, else the shown lead's. */
export function rowHelpers(tree: Arrangement, lead: string | null, all: boolean): Tab[] {
  if (all) return tree.top.flatMap((t) => tree.helpersOf.get(t.id) ?? []);
  return lead ? (tree.helpersOf.get(lead) ?? []) : [];
}

/**
 * What a click on a lead's summary does: when the row is open and shows this
 * lead (or every helper), un-pick it if it was picked and is not the active
 * root, else fold the row; otherwise pick it (the active root needs no pick)
 * and open the row.
 */
export function summaryClick(
  leadId: string,
  state: {
    picked: string | null;
    collapsed: boolean;
    shown: string | null;
    all: boolean;
    activeRoot: string | null;
  },
): { picked: string | null; collapsed: boolean } {
  const onView = !state.collapsed && (state.all || state.shown === leadId);
  if (onView) {
    if (state.picked === leadId && leadId !== state.activeRoot) return { picked: null, collapsed: false };
    return { picked: state.picked, collapsed: true };
  }
  return { picked: leadId === state.activeRoot ? null : leadId, collapsed: false };
}

export interface PeerHelperGroup {
  /** The tab the group belongs to, or null when no tab claims it. */
  tabId: string | null;
  leadName: string;
  hostName: string;
  linkId: string;
  /** The link's status: its rows read closed unless it is online. */
  status: string;
  panes: { sid: string; name: string; state: string }[];
}

/**
 * The helpers linked PCs run for leads here, grouped by lead name: per link
 * of role "host" that is not pending and names a lead, its panes (one empty
 * entry when it reports none). A group belongs to the tab one of whose panes
 * lists the link, else to the top tab titled with the lead's name, else to
 * any tab with that title.
 */
export function peerHelperGroups(
  peers: readonly PeerLink[],
  tabs: readonly Tab[],
  tree: Arrangement,
): PeerHelperGroup[] {
  const shown = tabs.filter((x) => !x.chief);
  return peers
    .filter((p) => p.role === 'host' && p.status !== 'pending' && p.leadName)
    .map((p) => {
      const claimed =
        shown.find((x) => panesOf(x.layout).some((pane) => pane.peerLeads?.includes(p.linkId))) ??
        tree.top.find((x) => x.title === p.leadName) ??
        shown.find((x) => x.title === p.leadName);
      return {
        tabId: claimed?.id ?? null,
        leadName: p.leadName,
        hostName: pcLabel(p, peers),
        linkId: p.linkId,
        status: p.status,
        panes: p.panes.length
          ? p.panes.map(({ sid, name, state }) => ({ sid, name, state }))
          : [{ sid: '', name: '', state: '' }],
      };
    });
}
