// Rules of the editor's remote folder browser: which saved server it
// connects through, what a listing shows, and where ".." leads.

import type { FileEntry, Server } from '../../api/records';
import { machineKey } from './server_tree';

/**
 * The saved server the browser connects through: the record itself once
 * saved, or, for a new record copied from another, that source while it
 * still names the same machine; null when neither holds (nothing stored to
 * sign in with yet).
 */
export function browseServerId(
  form: Server,
  copySecretFrom: string | null,
  servers: readonly Server[],
): string | null {
  if (form.id) return form.id;
  if (!copySecretFrom) return null;
  const source = servers.find((s) => s.id === copySecretFrom);
  const key = machineKey(form);
  return source && key !== null && machineKey(source) === key ? source.id : null;
}

/** The folder above `path`: everything before its last slash, or "/" when nothing is left. */
export function parentFolder(path: string): string {
  const cut = path.lastIndexOf('/');
  return (cut < 0 ? '' : path.slice(0, cut)) || '/';
}

/** The sub-folders of a listing, without "." and "..", sorted by name. */
export function subfolders(entries: readonly FileEntry[]): FileEntry[] {
  return entries
    .filter((e) => e.isDir && e.name !== '.' && e.name !== '..')
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}
