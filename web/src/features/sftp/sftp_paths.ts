// Path rules of the file window: remote paths are POSIX; local paths may be
// drive paths with backslashes as well as POSIX paths, since a listing
// answers whatever form the local file commands give.

import { lastComponent } from '../tabs/pane_rules';

/** The folder above a remote path; "/" at the top. */
export function remoteParent(path: string): string {
  if (path === '/' || path === '') return '/';
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

export function remoteChild(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

const DRIVE = /^[A-Za-z]:/;

export function localIsRoot(path: string): boolean {
  return path === '/' || /^[A-Za-z]:[\\/]*$/.test(path);
}

/** The folder above a local path; a root is its own parent. */
export function localParent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  if (/^[A-Za-z]:$/.test(trimmed)) return `${trimmed}\\`;
  const cut = Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/'));
  if (cut < 0) return trimmed === '' ? '/' : trimmed;
  const parent = trimmed.slice(0, cut);
  if (/^[A-Za-z]:$/.test(parent)) return `${parent}\\`;
  return parent === '' ? '/' : parent;
}

/**
 * A listed name inside a local folder. A name holding NUL is refused: the
 * backend opens paths as C strings, which end at the NUL, so the file
 * written would be another one (".bashrc\0.txt" would be ".bashrc").
 */
export function localChild(folder: string, name: string): string {
  if (name.includes('\0')) throw new Error('name holds a NUL byte');
  if (folder.endsWith('\\') || folder.endsWith('/')) return folder + name;
  const sep = folder.includes('\\') || DRIVE.test(folder) ? '\\' : '/';
  return folder + sep + name;
}

/** The drive a local path is on, as the drive selector names it. */
export function localDriveOf(path: string): string {
  return DRIVE.test(path) ? `${path[0].toUpperCase()}:\\` : '/';
}

/** The name a path's item goes by; a path of separators only is its own name. */
export function nameOfPath(path: string): string {
  return lastComponent(path) || path;
}
