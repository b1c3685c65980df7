// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  localChild,
  localDriveOf,
  localIsRoot,
  localParent,
  nameOfPath,
  remoteChild,
  remoteParent,
} from './sftp_paths';

describe('remote paths', () => {
  it.each([
    ['/', '/'],
    ['', '/'],
    ['/etc', '/'],
    ['/home/me/', '/home'],
    ['/home/me//', '/home'],
    ['/a/b/c', '/a/b'],
    ['rel', '/'],
    ['rel/x', 'rel'],
  ])('the parent of %j is %j', (path, parent) => expect(remoteParent(path)).toBe(parent));

  it.each([
    ['/', 'x', '/x'],
    ['/srv/', 'x', '/srv/x'],
    ['/srv', 'x', '/srv/x'],
    // A backslash is an ordinary character in a POSIX name.
    ['/srv', 'a\\b', '/srv/a\\b'],
  ])('%j + %j is %j', (folder, name, child) => expect(remoteChild(folder, name)).toBe(child));
});

// Local paths are Linux paths: a backslash is part of a name. A folder
// "we\ird" is one folder in the home, never a drive path.
describe('local paths', () => {
  it.each([
    ['/home/me', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['/home/me/', '/home'],
    ['/home/me/we\\ird', '/home/me'],
    ['/home/me/we\\ird\\', '/home/me'],
    ['name', 'name'],
  ])('the parent of %j is %j', (path, parent) => expect(localParent(path)).toBe(parent));

  it.each([
    ['/', true],
    ['/home', false],
    ['C:', false],
    ['\\', false],
  ])('%j is a root: %s', (path, root) => expect(localIsRoot(path)).toBe(root));

  it.each([
    ['/home/me', 'a.txt', '/home/me/a.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['/home/me/we\\ird', 'f.txt', '/home/me/we\\ird/f.txt'],
    ['/home/me/dir\\', 'f.txt', '/home/me/dir\\/f.txt'],
    ['/home/me', 'a\\b.txt', '/home/me/a\\b.txt'],
  ])('%j + %j is %j', (folder, name, child) => expect(localChild(folder, name)).toBe(child));

  // The backend opens the path as a C string, which ends at the NUL: the
  // remote ".bashrc\0.txt" would land on the local ".bashrc".
  it.each([
    ['/home/me', '.bashrc\0.txt'],
    ['/home/me', 'x\0y'],
  ])('%j + %j is refused', (folder, name) =>
    expect(() => localChild(folder, name)).toThrow('name holds a NUL byte'),
  );

  it.each([
    ['c:\\Users', 'C:\\'],
    ['/home/me', '/'],
  ])('%j is on drive %j', (path, drive) => expect(localDriveOf(path)).toBe(drive));

  it.each([
    ['/home/me/shot.png', 'shot.png'],
    ['/home/me/folder/', 'folder'],
    ['/home/me/a\\b.txt', 'a\\b.txt'],
    ['/home/me/we\\ird\\', 'we\\ird\\'],
    ['/', '/'],
  ])('the name of %j is %j', (path, name) => expect(nameOfPath(path)).toBe(name));
});
