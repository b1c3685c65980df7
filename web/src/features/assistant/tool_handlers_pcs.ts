// The assistant's tools for other PCs of the person's that are linked to
// this one: what they are and which helper tabs they report, opening one
// more helper of a tab there, looking at a helper's screen, and renaming,
// unlinking and allowing more helpers. They work on the same peer store
// and backend commands as the sidebar's "Linked PCs" section.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { peerErrorText } from '../peers/peer_errors';
import { dropLink, refreshPeers, usePeerStore, type PeerLink, type PeerPane } from '../peers/peer_store';
import { moreHelperEntries, pcLabel } from '../peers/peer_views_rules';
import { flagOr, paneOf, quoted, tabOf, trimmed, visibleTabs, type Handler } from './tool_handler_kit';
import { normalise } from './tool_resolve';

const NONE_LINKED = 'no other PC is linked';

/** A failure of the links in English, the agent's language. */
const failure = (error: unknown) => new Error(peerErrorText(error, 'en'));

async function orFailure<T>(work: Promise<T>): Promise<T> {
  try {
    return await work;
  } catch (err) {
    throw failure(err);
  }
}

const peers = () => usePeerStore.getState().peers;

/**
 * The links this PC has to the other PC that `raw` names, or to the only one
 * when none is named. A PC goes by its label: two PCs of one name are two
 * PCs, named apart by their labels ("laptop #1a2b"), and the name alone
 * names neither.
 */
function pcLinks(raw: unknown, links: readonly PeerLink[] = peers()): PeerLink[] {
  if (links.length === 0) throw new Error(NONE_LINKED);
  const byPc = new Map<string, PeerLink[]>();
  for (const l of links) {
    const label = pcLabel(l, peers());
    byPc.set(label, [...(byPc.get(label) ?? []), l]);
  }
  const all = [...byPc.keys()];
  const name = trimmed(raw);
  if (name) {
    const want = normalise(name);
    const pc = all.find((n) => normalise(n) === want);
    if (pc !== undefined) return byPc.get(pc)!;
    const named = all.filter((n) => byPc.get(n)!.some((l) => normalise(l.name) === want));
    if (named.length > 1)
      throw new Error(`more than one linked PC is called "${name}" (${named.join(', ')}) — say which`);
    if (named.length === 1) return byPc.get(named[0])!;
    throw new Error(`no linked PC called "${name}" — linked: ${all.join(', ')}`);
  }
  if (all.length > 1) throw new Error(`more than one PC is linked (${all.join(', ')}) — say which`);
  return [...links];
}

/** How the tools name the PC of `links` (pcLinks' answer). */
const pcOf = (links: readonly PeerLink[]) => pcLabel(links[0], peers());

interface HelperTab {
  link: PeerLink;
  pane: PeerPane & { sid: string };
}

/** The reported tab of a PC that `raw` names, or its only one. */
function helperTab(links: readonly PeerLink[], raw: unknown): HelperTab {
  const pc = pcOf(links);
  const tabs = links.flatMap((link) =>
    link.panes.filter((p): p is HelperTab['pane'] => !!p.sid).map((pane) => ({ link, pane })),
  );
  if (tabs.length === 0) {
    const offline = !links.some((l) => l.status === 'online');
    throw new Error(`${pc} has reported no tab yet${offline ? ' (it is offline)' : ''}`);
  }
  const list = tabs.map((t) => t.pane.name).join(', ');
  const name = trimmed(raw);
  if (name) {
    const want = normalise(name);
    const found = tabs.find((t) => normalise(t.pane.name) === want);
    if (!found) throw new Error(`${pc} has no tab "${name}" — it has: ${list}`);
    return found;
  }
  if (tabs.length > 1) throw new Error(`${pc} has several tabs (${list}) — say which`);
  return tabs[0];
}

/** This PC's open tab that leads a link: one of its panes leads it, else it bears the lead's name. */
function leadTabOf(link: PeerLink): Tab | undefined {
  const tabs = visibleTabs();
  const leads = (t: Tab) =>
    panesOf(t.layout).some(
      (p) => p.peerLeads?.includes(link.linkId) || (!!link.leadSid && p.sessionId === link.leadSid),
    );
  return tabs.find(leads) ?? tabs.find((t) => t.title === link.leadName);
}

function lastSeen(link: PeerLink, now: number): string {
  if (!link.lastSeen) return 'never';
  return `${Math.max(0, Math.round((now - link.lastSeen) / 60_000))} min ago`;
}

function pcLines(link: PeerLink, links: readonly PeerLink[], now: number): string[] {
  const helps = link.role === 'host';
  const parts = [
    // Two PCs of one name are told apart as the window tells them apart.
    pcLabel(link, links),
    helps ? `helps this PC's ${quoted(link.leadName)}` : `leads; this PC helps ${quoted(link.leadName)}`,
    link.status + (link.status === 'online' ? '' : ` (last seen ${lastSeen(link, now)})`),
  ];
  if (link.version) parts.push(`Corvella ${link.version}`);
  if (!helps) parts.push(`may open more helpers here: ${link.more ? 'yes' : 'no'}`);
  return [parts.join(' · '), ...link.panes.map((p) => `  - ${p.name}${p.state ? ` [${p.state}]` : ''}`)];
}

/** The overview's lines on the PCs that host helpers for this PC; none when there are none. */
export function linkedPcOverview(links: readonly PeerLink[] = peers()): string[] {
  const helping = links.filter((l) => l.role === 'host' && l.status !== 'pending');
  if (helping.length === 0) return [];
  return [
    "Linked PCs (open_pc_helper opens a tab's own helper there):",
    ...helping.map((l) => {
      const tabs = l.panes.map((p) => p.name).join(', ');
      return `  ${pcLabel(l, links)} · ${l.status} · helper of ${quoted(l.leadName)}: ${tabs || 'not reported yet'}`;
    }),
  ];
}

export const PC_HANDLERS: Readonly<Record<string, Handler>> = {
  list_pcs: () => ({
    run: async () => {
      await refreshPeers().catch(() => {});
      const links = peers();
      if (links.length === 0) return NONE_LINKED;
      const now = Date.now();
      return links.flatMap((l) => pcLines(l, links, now)).join('\n');
    },
  }),
  open_pc_helper: (args) => {
    const tab = tabOf(args);
    const available = moreHelperEntries(tab, peers());
    if (available.length === 0)
      throw new Error(`${NONE_LINKED} — link one first (sidebar 'Linked PCs' → invite)`);
    const chosen = pcLinks(
      args.pc,
      peers().filter((l) => available.some((a) => a.pc === l.name)),
    )[0];
    const shownPc = pcLabel(chosen, peers());
    // The other side finds a PC by its name, or by a link id where two share it.
    const pc = shownPc === chosen.name ? chosen.name : chosen.linkId;
    const pane = paneOf(tab);
    const leadSid = pane?.sessionId;
    if (!pane || !leadSid) throw new Error(`${quoted(tab.title)} is not connected yet`);
    return {
      card: { items: [`${tab.title} → ${shownPc}`] },
      run: async () => {
        // The helper reaches its lead through coordination, so the lead must take part.
        if (!(pane.coordAllow ?? pane.coordActive === true))
          useStore.getState().setPane(tab.id, pane.id, { coordAllow: true });
        const answer = await orFailure(backendApi.peerOpenMore(pc, leadSid));
        await refreshPeers();
        if (answer.exists) return `${quoted(tab.title)} already has a helper on ${shownPc}`;
        const folder = answer.cwd ? ` in ${answer.cwd}` : '';
        return `opened a helper of ${quoted(tab.title)} on ${shownPc}${folder} — it shows under the tab once connected`;
      },
    };
  },
  view_pc_helper: (args) => {
    const links = pcLinks(args.pc);
    const { link, pane } = helperTab(links, args.helper);
    const below = flagOr(args.below, false);
    const lead = below ? leadTabOf(link) : undefined;
    if (below && !lead)
      throw new Error(
        `no open tab here is ${quoted(link.leadName)}, the lead of ${pcLabel(link, peers())} — open it first, or show it without below`,
      );
    const title = `${link.name}:${pane.name}`;
    return {
      run: async () => {
        if (lead) useStore.getState().setActive(lead.id);
        usePeerStore.setState({
          viewer: {
            linkId: link.linkId,
            sid: pane.sid,
            title,
            ...(lead ? { leadTabId: lead.id } : {}),
            dock: below,
          },
        });
        return `showing ${pcLabel(link, peers())}:${pane.name}${lead ? ` under ${quoted(lead.title)}` : ''}`;
      },
    };
  },
  read_pc_screen: (args) => {
    const { link, pane } = helperTab(pcLinks(args.pc), args.helper);
    return {
      run: async () => {
        const text = await orFailure(backendApi.peerScreen(link.linkId, pane.sid));
        const shown = typeof text === 'string' ? text.trim() : '';
        return shown === '' ? '(empty screen)' : shown;
      },
    };
  },
  rename_pc: (args) => {
    const links = pcLinks(args.pc);
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    const old = pcOf(links);
    return {
      card: { items: [`${old} → ${name}`] },
      run: async () => {
        // Every link holds the name as stored (cleaned), which may differ from the one asked.
        let stored = name;
        for (const link of links) stored = await orFailure(backendApi.peerRename(link.linkId, name));
        await refreshPeers();
        return `renamed ${old} to ${stored}`;
      },
    };
  },
  remove_pc: (args) => {
    const links = pcLinks(args.pc);
    const name = pcOf(links);
    return {
      card: { items: [name], warn: translate(useStore.getState().locale, 'assistant.warn.undo') },
      run: async () => {
        try {
          for (const link of links) await orFailure(dropLink(link.linkId));
        } finally {
          await refreshPeers();
        }
        return `disconnected ${name}`;
      },
    };
  },
  allow_pc_more: (args) => {
    const links = pcLinks(args.pc);
    const name = pcOf(links);
    const helped = links.filter((l) => l.role === 'guest');
    if (helped.length === 0) throw new Error(`${name} helps this PC — the choice is made on ${name}`);
    const allow = flagOr(args.allow, true);
    return {
      card: { items: [name, allow ? 'allow' : 'stop'] },
      run: async () => {
        for (const link of helped) await orFailure(backendApi.peerSetMore(link.linkId, allow));
        await refreshPeers();
        return allow
          ? `${name} may now open more helpers here`
          : `${name} can no longer open more helpers here`;
      },
    };
  },
};
