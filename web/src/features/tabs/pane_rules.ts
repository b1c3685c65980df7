// Facts about panes that several parts of the tab model share: home
// folders, pin keys, shell names and the titles new local tabs get.

import type { Server } from '../../api/records';
import type { Pane } from '../../store/tab_types';

/** "/root", "~", a folder right under /home or /Users, or <drive>:\Users\<name>; one trailing slash allowed. */
export function isHomeFolder(path: string | undefined | null): boolean {
  if (!path) return false;
  const p = path.trim();
  return /^(~|\/root|\/(home|users)\/[^/\\]+|[a-z]:[\\/]users[\\/][^/\\]+)[\\/]?$/i.test(p);
}

/** Folders compare with slashes unified, trailing slashes gone and drive paths in lower case. */
export function normalizeFolder(path: string): string {
  let p = path.trim().replace(/\\/g, '/');
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return /^[a-z]:/i.test(p) ? p.toLowerCase() : p;
}

/** The last segment of a path ("/" when nothing remains after trailing separators). */
export function folderName(path: string): string {
  const p = path.replace(/[\\/]+$/, '');
  if (p === '') return '/';
  const parts = p.split(/[\\/]/);
  return parts[parts.length - 1];
}

/** The last path component, or "" for a path that is only separators. */
export function lastComponent(path: string): string {
  const parts = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** Splits at white space outside quotes; quotes are removed from words. */
export function splitWords(text: string): string[] {
  const words: string[] = [];
  let word = '';
  let quote: string | null = null;
  let has = false;
  for (const c of text) {
    if (quote) {
      if (c === quote) quote = null;
      else word += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      has = true;
    } else if (/\s/.test(c)) {
      if (has || word) words.push(word);
      word = '';
      has = false;
    } else {
      word += c;
    }
  }
  if (has || word) words.push(word);
  return words;
}

/** The program of a shell text: the first quoted part, else up to ".exe", else the first word. */
export function shellProgram(shell: string): string {
  const t = shell.trim();
  const quoted = /^(["'])(.*?)\1/.exec(t);
  if (quoted) return quoted[2];
  const exe = t.toLowerCase().indexOf('.exe');
  if (exe >= 0) return t.slice(0, exe + 4);
  return t.split(/\s+/)[0] ?? '';
}

/** Base name without folder and without .exe, .cmd, .bat or .ps1, lower-cased. */
export function programBase(program: string): string {
  const base = program.split(/[\\/]/).pop() ?? '';
  return base.replace(/\.(exe|cmd|bat|ps1)$/i, '').toLowerCase();
}

/** The distribution a wsl command names with -d or --distribution, else "WSL". */
function wslDistribution(words: string[]): string {
  const i = words.findIndex((w) => w === '-d' || w === '--distribution');
  return i >= 0 && words[i + 1] ? words[i + 1] : 'WSL';
}

/** The label of a shell text; null for an empty shell. */
export function shellLabel(shell: string | undefined | null): string | null {
  if (!shell || !shell.trim()) return null;
  const base = programBase(shellProgram(shell));
  switch (base) {
    case 'wsl':
      return wslDistribution(splitWords(shell).slice(1));
    case 'pwsh':
      return 'pwsh';
    case 'powershell':
      return 'PowerShell';
    case 'cmd':
      return 'cmd';
    case 'git-bash':
      return 'bash';
    default:
      return base || null;
  }
}

export const onWindows = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows');

/** The title of a new local tab when none is given. */
export function localTabTitle(startup: string | undefined, shell: string): string {
  const words = startup ? splitWords(startup) : [];
  if (words.length && programBase(words[0]) === 'wsl') return wslDistribution(words.slice(1));
  return shellLabel(shell) ?? (onWindows() ? 'PowerShell' : 'Shell');
}

const savedServer = (servers: readonly Server[], id: string | undefined) =>
  id ? servers.find((s) => s.id === id) : undefined;

/**
 * The pin key of a pane: its pinned server, its saved server, or "local" for
 * a local pane pinned as such or opened without a folder of its own.
 */
export function pinKeyOf(pane: Pane, servers: readonly Server[]): string | null {
  if (pane.pinKey && pane.pinKey !== 'local' && savedServer(servers, pane.pinKey)) return pane.pinKey;
  if (savedServer(servers, pane.serverId)) return pane.serverId as string;
  if (pane.kind === 'local' && (pane.pinKey === 'local' || !pane.launchCwd || isHomeFolder(pane.launchCwd)))
    return 'local';
  return null;
}

/** The agent a start-up command's first word names, for opening tabs in a folder. */
export const AGENT_IDS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export const isAgentId = (id: unknown): id is (typeof AGENT_IDS)[number] =>
  typeof id === 'string' && (AGENT_IDS as readonly string[]).includes(id);
