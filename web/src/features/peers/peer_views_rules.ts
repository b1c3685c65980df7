// What the views of linked PCs decide without a screen: the command that
// starts a helper's agent, which folders are bare home folders and which
// folder a helper works in, which lead pane a host link belongs to, the
// helper rows and the more-helper entries, the sidebar's row names and
// last-seen texts, and how a fetched screen is drawn.

import type { Workspace } from '../../api/records';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import type { PeerLink } from './peer_store';
import { skeleton } from '../../ui/visible_controls';
import type { NameSeen } from '../../ui/shown_text';

/** A text as one posix shell word: single quotes, each inner quote closed, escaped and reopened. */
export const posixQuote = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

const SKIP_FLAGS: Record<string, string> = {
  claude: 'claude --dangerously-skip-permissions',
  codex: 'codex --yolo',
  gemini: 'gemini --yolo',
};

/** The command that starts a helper's agent with its briefing as the first prompt. */
export function helperStartCommand(briefing: string, agent: string, skip: boolean): string {
  const word = (skip && SKIP_FLAGS[agent]) || agent;
  const text = briefing
    .replace(/\r\n?/g, '\n')
    .replace(/\t/g, ' ')
    .replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, '')
    .trim();
  if (agent === 'opencode') return 'opencode';
  if (!text) return word;
  return agent === 'gemini' ? `${word} -i ${posixQuote(text)}` : `${word} ${posixQuote(text)}`;
}

/** What is typed into a plain shell to start the helper there: a change of folder, then the agent. */
export const helperTypedLine = (folder: string, command: string) =>
  `cd ${posixQuote(folder)} && ${command}\r`;

/** "~", "/root", a folder directly in /home or /Users, or a drive's Users folder's child. */
export function isHomeFolder(path: string): boolean {
  const p = path.trim().toLowerCase();
  return /^(~|\/root|\/home\/[^/]+|\/users\/[^/]+|[a-z]:[\\/]users[\\/][^\\/]+)[\\/]?$/.test(p);
}

export const DEFAULT_HELPER_DIR = 'Corvella-helper';

/** The folder a helper tab opens in: the link's own unless bare home, else the default one. */
export function helperFolder(chosen: string, home: string): string | null {
  if (chosen.trim() && !isHomeFolder(chosen)) return chosen.trim();
  if (!home) return null;
  return `${home.replace(/[\\/]+$/, '')}/${DEFAULT_HELPER_DIR}`;
}

type Translate = (key: string, params?: Record<string, string>) => string;

/** The helper folder as a link's menu names it: the link's own unless bare home, else the default one. */
export const shownHelperFolder = (chosen: string, t: Translate) =>
  chosen.trim() && !isHomeFolder(chosen) ? chosen.trim() : t('peer.folderHome');

/** The first link to the PC a link reaches: a further helper's link names it as its parent. */
const pcLinkOf = (link: Pick<PeerLink, 'linkId' | 'parent'>) => link.parent || link.linkId;
const nameKey = (name: string) => skeleton(name.trim().toLowerCase());

/**
 * A linked PC's name as the views show it: with a short part of the id of
 * its first link after it when another linked PC's name reads the same (the
 * same name, or one of look-alike letters), so two "laptop" PCs are told apart.
 */
export function pcLabel(
  link: Pick<PeerLink, 'linkId' | 'name' | 'parent'>,
  peers: readonly Pick<PeerLink, 'linkId' | 'name' | 'parent'>[],
): string {
  const key = nameKey(link.name);
  const twin =
    !!link.name.trim() && peers.some((p) => pcLinkOf(p) !== pcLinkOf(link) && nameKey(p.name) === key);
  return twin ? `${link.name} #${pcLinkOf(link).slice(0, 4)}` : link.name;
}

type Labelled = Pick<PeerLink, 'linkId' | 'name' | 'parent'>;

/**
 * The name on a link's row as it is drawn: the PC's label among the others,
 * or for an open invite, which knows no other PC yet, the lead it was made for.
 */
export function linkRowName(
  link: Labelled & Pick<PeerLink, 'status' | 'leadName'>,
  peers: readonly Labelled[],
  t: Translate,
  seenName: NameSeen,
): string {
  if (link.name.trim() || link.status !== 'pending') return seenName(link.name, pcLabel(link, peers));
  return link.leadName ? t('peer.inviteFor', { lead: seenName(link.leadName) }) : t('peer.inviteOpen');
}

/** A new helper tab's name: the one sent, else a further helper is named after its lead. */
export function helperTabName(
  payload: { name?: unknown; named?: unknown; parent?: unknown; leadName?: unknown },
  t: (key: string, params?: Record<string, string>) => string,
): string {
  const name = typeof payload.name === 'string' ? payload.name : '';
  if (payload.named !== false) return name;
  const lead = typeof payload.leadName === 'string' ? payload.leadName : '';
  return payload.parent && lead ? t('peer.helperNameFor', { lead }) : t('peer.helperName');
}

/** Every list of link ids carried by panes of a saved workspace. */
function savedLeads(workspaces: readonly Workspace[]): Set<string> {
  const held = new Set<string>();
  const walk = (node: unknown) => {
    if (!node || typeof node !== 'object') return;
    const leads = (node as { peerLeads?: unknown }).peerLeads;
    if (Array.isArray(leads)) for (const id of leads) if (typeof id === 'string') held.add(id);
    for (const value of Object.values(node)) if (value && typeof value === 'object') walk(value);
  };
  workspaces.forEach(walk);
  return held;
}

/**
 * Which pane leads each host link: a pane keeps a link it carries unless an
 * earlier pane has it, or a later one runs the link's lead session; a link
 * nobody carries goes to the pane of its lead session, else, unless a saved
 * workspace holds it, to the one pane titled as its lead. Answers the new
 * lists of the panes whose lists changed ([] for none).
 */
export function bindLeads(
  tabs: readonly Tab[],
  peers: readonly PeerLink[],
  workspaces: readonly Workspace[],
): Map<string, string[]> {
  const hosts = new Map(peers.filter((p) => p.role === 'host').map((p) => [p.linkId, p]));
  const panes = tabs.flatMap((tab) => panesOf(tab.layout).map((pane) => ({ tab, pane })));
  const owner = new Map<string, Pane>();
  for (const { pane } of panes)
    for (const id of pane.peerLeads ?? []) {
      const link = hosts.get(id);
      if (!link) continue;
      const held = owner.get(id);
      if (!held || (held !== pane && pane.sessionId && pane.sessionId === link.leadSid)) owner.set(id, pane);
    }
  const saved = savedLeads(workspaces);
  for (const [id, link] of hosts) {
    if (owner.has(id)) continue;
    const bySession = link.leadSid ? panes.find(({ pane }) => pane.sessionId === link.leadSid) : undefined;
    if (bySession) {
      owner.set(id, bySession.pane);
      continue;
    }
    if (saved.has(id) || !link.leadName) continue;
    const named = panes.filter(
      ({ pane }) => (pane.title ?? '').toLowerCase() === link.leadName.toLowerCase(),
    );
    if (named.length === 1) owner.set(id, named[0].pane);
  }
  const changes = new Map<string, string[]>();
  for (const { pane } of panes) {
    const had = pane.peerLeads ?? [];
    const now = [...hosts.keys()].filter((id) => owner.get(id) === pane);
    const ordered = [...had.filter((id) => now.includes(id)), ...now.filter((id) => !had.includes(id))];
    if (ordered.length !== had.length || ordered.some((id, i) => id !== had[i]))
      changes.set(pane.id, ordered);
  }
  return changes;
}

/** The PCs a tab may open one more helper on, and whether each already has one for it. */
export function moreHelperEntries(tab: Tab, peers: readonly PeerLink[]): Array<{ pc: string; has: boolean }> {
  const panes = panesOf(tab.layout);
  const hosts = peers.filter((p) => p.role === 'host' && p.status !== 'pending');
  const names = [...new Set(hosts.map((p) => p.name))].sort((a, b) => a.localeCompare(b));
  return names.map((pc) => ({
    pc,
    has: hosts.some(
      (p) =>
        p.name === pc &&
        panes.some(
          (pane) => pane.peerLeads?.includes(p.linkId) || (!!p.leadSid && pane.sessionId === p.leadSid),
        ),
    ),
  }));
}

/** The second line of a sidebar row's time: how long ago the other PC was last heard. */
export function lastSeenText(
  lastSeen: number,
  now: number,
  t: (key: string, params?: Record<string, string>) => string,
): string {
  if (!lastSeen) return '';
  const s = Math.max(0, Math.floor((now - lastSeen) / 1000));
  if (s < 60) return t('peer.seenNow');
  if (s < 3600) return t('peer.seenMin', { n: String(Math.floor(s / 60)) });
  if (s < 86_400) return t('peer.seenHour', { n: String(Math.floor(s / 3600)) });
  return t('peer.seenDay', { n: String(Math.floor(s / 86_400)) });
}

export const QUIET_DAYS = 7;

/** Whole days a host link has been silent, when that is long enough to suggest removing it; else 0. */
export function quietDays(link: PeerLink, now: number): number {
  if (link.role !== 'host' || link.status === 'online' || link.status === 'pending') return 0;
  const last = link.lastSeen || link.created * 1000;
  const days = Math.floor((now - last) / 86_400_000);
  return days >= QUIET_DAYS ? days : 0;
}

const RULE_CHARS = /[\u2500-\u257f\-_=—▔▁]/u;

/** A screen line that is a drawn rule: 12 or more visible characters, 85 % or more of them rule characters. */
export function isRuleLine(line: string): boolean {
  const chars = [...line.replace(/\s+/g, '')];
  if (chars.length < 12) return false;
  return chars.filter((c) => RULE_CHARS.test(c)).length >= chars.length * 0.85;
}

/** The screen text as rows: no carriage returns, no trailing blanks (a frame's right edge keeps one), none empty at the end. */
export function screenRows(text: string): Array<{ text: string; rule: boolean }> {
  const lines = text
    .replace(/\r/g, '')
    .split('\n')
    .map((line) => {
      const edge = / {2,}([│┃║])\s*$/.exec(line);
      return edge ? `${line.slice(0, edge.index)} ${edge[1]}` : line.replace(/\s+$/, '');
    });
  while (lines.length && !lines[lines.length - 1]) lines.pop();
  return lines.map((line) => ({ text: line || ' ', rule: isRuleLine(line) }));
}

/** The docked viewer's height from the pointer: percent of the area below it, 20 to 80. */
export function dockPercent(pointerY: number, areaTop: number, areaHeight: number): number {
  if (areaHeight <= 0) return 45;
  const pct = Math.round(((areaTop + areaHeight - pointerY) / areaHeight) * 100);
  return Math.min(80, Math.max(20, pct));
}
