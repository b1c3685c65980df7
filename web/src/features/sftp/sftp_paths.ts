// Path rules of the file window. Both sides are POSIX: the program runs on
// Linux, where a backslash is an ordinary character of a name and "/" the
// only separator.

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

/** The drive a local path is on, as the drive selector names it. */
export function localDriveOf(path: string): string {
  return DRIVE.test(path) ? `${path[0].toUpperCase()}:\\` : '/';
}

/** The name a path's item goes by; a path of separators only is its own name. */
export function nameOfPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
}
