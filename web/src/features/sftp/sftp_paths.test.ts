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

describe('local paths', () => {
  it.each([
    ['/home/me', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['/home/me/', '/home'],
    ['C:\\Users\\me', 'C:\\Users'],
    ['C:\\Users', 'C:\\'],
    ['C:', 'C:\\'],
    ['C:\\', 'C:\\'],
    ['name', 'name'],
  ])('the parent of %j is %j', (path, parent) => expect(localParent(path)).toBe(parent));

  it.each([
    ['/', true],
    ['C:', true],
    ['c:\\', true],
    ['D:/', true],
    ['/home', false],
    ['C:\\Users', false],
  ])('%j is a root: %s', (path, root) => expect(localIsRoot(path)).toBe(root));

  it.each([
    ['/home/me', 'a.txt', '/home/me/a.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['C:\\Users', 'a.txt', 'C:\\Users\\a.txt'],
    ['C:', 'a.txt', 'C:\\a.txt'],
    ['C:\\', 'a.txt', 'C:\\a.txt'],
  ])('%j + %j is %j', (folder, name, child) => expect(localChild(folder, name)).toBe(child));

  // The backend opens the path as a C string, which ends at the NUL: the
  // remote ".bashrc\0.txt" would land on the local ".bashrc".
  it.each([
    ['/home/me', '.bashrc\0.txt'],
    ['/home/me', 'x\0y'],
    ['C:\\Users', 'a\0'],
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
    ['C:\\x\\y.txt', 'y.txt'],
    ['/', '/'],
  ])('the name of %j is %j', (path, name) => expect(nameOfPath(path)).toBe(name));
});
