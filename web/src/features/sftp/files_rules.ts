// Rules of the side panel's Files view: one set of path rules for both
// sides (only "/" separates; a backslash is part of a name on Linux and on
// the servers it reaches), short sizes, the hosts it offers and the name of
// a new folder.

import type { FileEntry, Server } from '../../api/records';
import { panesOf, type Tab } from '../../store/tab_types';
import { isLocal } from '../servers/server_tree';
import { joinExact, textOf, type Exact } from '../../api/exact';

const trimEnd = (path: string) => path.replace(/\/+$/, '');

/** The folder above `path`, or null at the top. */
export function filesParent(path: string): string | null {
  const trimmed = trimEnd(path);
  if (trimmed === '') return null;
  const parts = trimmed.split('/');
  parts.pop();
  const joined = parts.join('/');
  return joined === '' ? '/' : joined;
}

export function filesChild(folder: string, name: string): string {
  return trimEnd(folder) + '/' + name;
}

/** `filesChild` of a folder and a name as they are (see api/exact). */
export function filesChildExact(folder: Exact, name: Exact): Exact {
  return joinExact(folder, textOf(folder).endsWith('/') ? '' : '/', name);
}

export function filesLast(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts[parts.length - 1] ?? '';
}

/** "12B", "3K" (rounded) or "1.5M". */
export function shortSize(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)}K`;
  return `${(bytes / 1048576).toFixed(1)}M`;
}

const collator = new Intl.Collator();

/** Folders first, then names compared in lower case. */
export function filesOrder(entries: readonly FileEntry[]): FileEntry[] {
  return [...entries].sort((a, b) =>
    a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name.toLowerCase(), b.name.toLowerCase()),
  );
}

export interface FilesHost {
  id: string;
  label: string;
}

/** "local" first, then each saved server with a connected SSH pane, in the server list's order. */
export function hostsOffered(
  localLabel: string,
  servers: readonly Server[],
  tabs: readonly Tab[],
): FilesHost[] {
  const connected = new Set(
    tabs
      .flatMap((tab) => panesOf(tab.layout))
      .filter((p) => p.kind === 'ssh' && p.status === 'connected' && p.serverId)
      .map((p) => p.serverId),
  );
  const remote = servers
    .filter((s) => !isLocal(s) && connected.has(s.id))
    .map((s) => ({ id: s.id, label: s.name || s.host }));
  return [{ id: 'local', label: localLabel }, ...remote];
}

/** The base name, or with " 2", " 3"… the first that the folder does not hold. */
export function freeFolderName(base: string, entries: readonly FileEntry[]): string {
  const taken = new Set(entries.map((e) => e.name));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base} ${n}`)) return `${base} ${n}`;
}

/** A typed new name is taken only when it is one path piece other than the old name. */
export function acceptedRename(oldName: string, typed: string): string | null {
  const name = typed.trim();
  if (!name || name === oldName || name.includes('/')) return null;
  return name;
}
