// The peer dialog's decisions that need no screen: which panes may lead a
// link, whether an address only works inside a home or office, how the time
// left of a code reads, and which recent folders the join form offers.

import type { ConversationEntry, Server } from '../../api/records';
import { panesOf, type Tab } from '../../store/tab_types';

export interface LeadCandidate {
  key: string;
  tabId: string;
  sessionId: string;
  /** The saved server of an SSH pane; a local pane has none. */
  server: Server | null;
  label: string;
}

/**
 * Every connected pane with a session that is not a helper tab's, those on a
 * saved server first, otherwise in tab and pane order. `local` names a pane
 * on this PC.
 */
export function leadCandidates(
  tabs: readonly Tab[],
  servers: readonly Server[],
  local: string,
): LeadCandidate[] {
  const found: LeadCandidate[] = [];
  for (const tab of tabs) {
    if (tab.peerHelper) continue;
    const panes = panesOf(tab.layout);
    for (const pane of panes) {
      if (!pane.sessionId || pane.status !== 'connected') continue;
      const server = pane.kind === 'ssh' ? (servers.find((s) => s.id === pane.serverId) ?? null) : null;
      const title =
        panes.length > 1 && pane.title && pane.title !== tab.title
          ? `${tab.title} · ${pane.title}`
          : tab.title;
      const where = server ? server.name || server.host : local;
      found.push({
        key: `${tab.id}/${pane.id}`,
        tabId: tab.id,
        sessionId: pane.sessionId,
        server,
        label: `${title} — ${where}`,
      });
    }
  }
  return [...found.filter((c) => c.server), ...found.filter((c) => !c.server)];
}

/** The chosen lead: the kept one while it exists, else the active tab's active pane, else the first. */
export function pickLead(
  candidates: readonly LeadCandidate[],
  kept: string | null,
  active: { tabId: string | null; paneId: string | null },
): string | null {
  if (kept && candidates.some((c) => c.key === kept)) return kept;
  const own = `${active.tabId}/${active.paneId}`;
  return candidates.find((c) => c.key === own)?.key ?? candidates[0]?.key ?? null;
}

const inRange = (ip: number[], base: number[], bits: number) => {
  const value = (parts: number[]) => parts.reduce((n, p) => n * 256 + p, 0);
  const span = 2 ** (32 - bits);
  return Math.floor(value(ip) / span) === Math.floor(value(base) / span);
};

const PRIVATE_V4: Array<[number[], number]> = [
  [[10, 0, 0, 0], 8],
  [[127, 0, 0, 0], 8],
  [[192, 168, 0, 0], 16],
  [[172, 16, 0, 0], 12],
  [[169, 254, 0, 0], 16],
  [[100, 64, 0, 0], 10],
];

/** Whether an address only reaches a PC inside the same home or office (or this PC itself). */
export function isPrivateAddress(address: string): boolean {
  let host = address.trim().toLowerCase();
  host = host.replace(/^[a-z][a-z0-9+.-]*:\/\//, '');
  const slash = host.indexOf('/');
  if (slash >= 0) host = host.slice(0, slash);
  host = host.slice(host.lastIndexOf('@') + 1);
  const bracketed = /^\[([^\]]*)\]/.exec(host);
  if (bracketed) host = bracketed[1];
  else if (host.split(':').length === 2) host = host.slice(0, host.indexOf(':'));
  if (host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local')) return true;
  if (host === '::1' || host.startsWith('fe80:') || /^f[cd][0-9a-f]{2}:/.test(host)) return true;
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!v4) return false;
  const ip = v4.slice(1).map(Number);
  if (ip.some((n) => n > 255)) return false;
  return PRIVATE_V4.some(([base, bits]) => inRange(ip, base, bits));
}

/** Time left as m:ss, or h:mm:ss from one hour on; rounded up to whole seconds, never below 0. */
export function timeLeft(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const windowsPath = (path: string) => /^[a-zA-Z]:|^\\\\/.test(path);

/** A folder as it is compared: trimmed, without trailing separators, Windows paths also case-folded. */
export function folderKey(path: string): string {
  let p = path.trim();
  if (windowsPath(p)) p = p.replace(/\//g, '\\').toLowerCase();
  return p.length > 1 ? p.replace(/[\\/]+$/, '') || p.slice(0, 1) : p;
}

export const RECENT_FOLDERS = 4;

/** The working folders of the newest local agent sessions, each once, without "/", the home folder or empty ones. */
export function recentFolders(sessions: readonly ConversationEntry[], home: string): string[] {
  const homeKey = home ? folderKey(home) : '';
  const seen = new Set<string>();
  const out: string[] = [];
  for (const s of [...sessions].sort((a, b) => b.mtimeMs - a.mtimeMs)) {
    const folder = s.cwd.trim().replace(/(.)[\\/]+$/, '$1');
    const key = folderKey(folder);
    if (!key || key === '/' || key === homeKey || seen.has(key)) continue;
    seen.add(key);
    out.push(folder);
    if (out.length === RECENT_FOLDERS) break;
  }
  return out;
}

/** A folder's last component, for its chip. */
export const folderLabel = (path: string) => path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;
