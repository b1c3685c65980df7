// Path rules of the file window. Both sides are POSIX: the program runs on
// Linux, where a backslash is an ordinary character of a name and "/" the
// only separator.

import { joinExact, textOf, type Exact } from '../../api/exact';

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
  return path === '/';
}

/** The folder above a local path; a root is its own parent. */
export function localParent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  if (cut < 0) return trimmed === '' ? '/' : trimmed;
  return cut === 0 ? '/' : trimmed.slice(0, cut);
}

/**
 * A listed name inside a local folder. A name holding NUL is refused: the
 * backend opens paths as C strings, which end at the NUL, so the file
 * written would be another one (".bashrc\0.txt" would be ".bashrc").
 */
export function localChild(folder: string, name: string): string {
  if (name.includes('\0')) throw new Error('name holds a NUL byte');
  return remoteChild(folder, name);
}

/**
 * `name` inside `folder`, both as shown and as they are: a listed name that
 * is not UTF-8 lands in the folder under its own bytes.
 */
export function childIn(side: 'local' | 'remote', folder: Exact, name: Exact): Exact {
  const joined = (side === 'local' ? localChild : remoteChild)(textOf(folder), textOf(name));
  const gap = joined.length - textOf(folder).length - textOf(name).length;
  return joinExact(folder, gap ? '/' : '', name);
}

/** The drive a local path is on, as the drive selector names it. */
export function localDriveOf(path: string): string {
  return DRIVE.test(path) ? `${path[0].toUpperCase()}:\\` : '/';
}

/** The name a path's item goes by; a path of separators only is its own name. */
export function nameOfPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
}
