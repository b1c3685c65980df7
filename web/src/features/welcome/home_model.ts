// The home panel's lists: folders where agents ran lately, and the servers
// to offer (pinned first), with the agents it can start.

import type { ConversationEntry, Server } from '../../api/records';
import { createStore } from '../../store/create_store';
import type { SetupItem } from '../setup/setup_check';
import { SHELL_KEYS, readText, writeText } from '../../ipc/local_storage';

export const HOME_AGENTS = [
  { id: 'claude', name: 'Claude Code', mark: 'Cl', start: 'claude', resume: 'claude --continue' },
  { id: 'codex', name: 'Codex', mark: 'Cx', start: 'codex', resume: 'codex resume --last' },
  { id: 'gemini', name: 'Gemini CLI', mark: 'Gm', start: 'gemini', resume: 'gemini --resume latest' },
  { id: 'opencode', name: 'OpenCode', mark: 'Oc', start: 'opencode', resume: 'opencode --continue' },
] as const;
export type HomeAgent = (typeof HOME_AGENTS)[number];

export const homeAgent = (id: unknown): HomeAgent => HOME_AGENTS.find((a) => a.id === id) ?? HOME_AGENTS[0];

/** The agent every start menu of the page offers first; stored, and shared while the page lives. */
export const usePickedAgent = createStore<{ id: string; pick(id: string): void }>((set) => ({
  id: homeAgent(readText(SHELL_KEYS.startAgent)).id,
  pick: (id) => {
    const agent = homeAgent(id);
    writeText(SHELL_KEYS.startAgent, agent.id);
    set({ id: agent.id });
  },
}));

export type Availability = 'ok' | 'missing' | 'unknown';

/** An agent as this PC's setup check found it; an item absent or not applicable is unknown. */
export function availabilityOf(items: readonly SetupItem[] | null, id: string): Availability {
  const item = items?.find((i) => i.id === id);
  if (!item || item.state === 'na') return 'unknown';
  return item.state === 'missing' ? 'missing' : 'ok';
}

/** This PC's last check, kept for the page's life so that a panel mounted later shows it at once. */
export const useLocalSetup = createStore<{ items: SetupItem[] | null }>({ items: null });

export interface RecentProject {
  path: string;
  name: string;
  agent: string;
  mtimeMs: number;
}

const RECENT_MAX = 5;
const SERVERS_MAX = 6;

/** A folder as compared: trimmed, no trailing separators; Windows paths in one case and one slash. */
export function normaliseFolder(path: string): string {
  const p = path.trim().replace(/[\\/]+$/, '');
  return /^[A-Za-z]:/.test(p) || p.startsWith('\\\\') ? p.replace(/\//g, '\\').toLowerCase() : p;
}

/** The last path component; the whole text when there is no separator. */
export function lastPart(path: string): string {
  const p = path.replace(/[\\/]+$/, '');
  const at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return at < 0 ? p : p.slice(at + 1) || p;
}

/** Up to five folders of the newest conversations; the home folder and "/" are never listed. */
export function recentProjects(list: readonly ConversationEntry[], home: string | null): RecentProject[] {
  const skip = new Set(['', '/']);
  if (home) skip.add(normaliseFolder(home));
  const out: RecentProject[] = [];
  for (const c of [...list].sort((a, b) => b.mtimeMs - a.mtimeMs)) {
    const cwd = (c.cwd ?? '').trim();
    if (!cwd) continue;
    const key = normaliseFolder(cwd);
    if (skip.has(key)) continue;
    skip.add(key);
    const path = cwd.replace(/[\\/]+$/, '') || cwd;
    out.push({ path, name: lastPart(path), agent: String(c.agent ?? ''), mtimeMs: c.mtimeMs });
    if (out.length >= RECENT_MAX) break;
  }
  return out;
}

/** The pinned servers in their order, then the others, six at most. */
export function homeServers(servers: readonly Server[], pinned: unknown): Server[] {
  const pins = Array.isArray(pinned) ? pinned.filter((p): p is string => typeof p === 'string') : [];
  const first = pins.map((id) => servers.find((s) => s.id === id)).filter((s): s is Server => !!s);
  const rest = servers.filter((s) => !first.includes(s));
  return [...first, ...rest].slice(0, SERVERS_MAX);
}

/** "user@host", with ":port" unless it is 22; a local server's path. */
export function serverAddress(s: Server): string {
  if (s.kind === 'local') return String(s.path ?? '');
  const port = Number(s.port ?? 22);
  const base = `${String(s.user ?? '')}@${s.host}`;
  return port && port !== 22 ? `${base}:${port}` : base;
}

/** The age key and its number, from whole minutes since the time (a future time counts as now). */
export function ageOf(mtimeMs: number, now: number): { key: string; n: number } {
  const minutes = Math.max(0, Math.floor((now - mtimeMs) / 60_000));
  if (minutes < 1) return { key: 'start.agoNow', n: 0 };
  if (minutes < 60) return { key: 'start.agoMin', n: minutes };
  if (minutes < 24 * 60) return { key: 'start.agoHour', n: Math.floor(minutes / 60) };
  return { key: 'start.agoDay', n: Math.floor(minutes / (24 * 60)) };
}
