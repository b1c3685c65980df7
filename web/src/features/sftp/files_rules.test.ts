// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FileEntry, Server } from '../../api/records';
import type { Pane, Tab } from '../../store/tab_types';
import {
  acceptedRename,
  filesChild,
  filesLast,
  filesOrder,
  filesParent,
  freeFolderName,
  hostsOffered,
  shortSize,
} from './files_rules';

const entry = (name: string, isDir = false): FileEntry => ({
  name,
  path: `/d/${name}`,
  isDir,
  size: 0,
  mtime: 0,
});

describe('path rules', () => {
  it.each([
    ['/srv/app', '/srv'],
    ['/srv/app/', '/srv'],
    ['/srv', '/'],
    ['/', null],
    ['', null],
    // A backslash is part of a name here.
    ['/srv/a\\b', '/srv'],
    ['/srv/a\\b/c', '/srv/a\\b'],
    ['C:\\Users', '/'],
    ['.', '/'],
  ])('the parent of %j is %j', (path, parent) => expect(filesParent(path)).toBe(parent));

  it.each([
    ['/srv', 'x', '/srv/x'],
    ['/srv/', 'x', '/srv/x'],
    ['/', 'x', '/x'],
    ['/srv/a\\', 'x', '/srv/a\\/x'],
  ])('%j + %j is %j', (folder, name, child) => expect(filesChild(folder, name)).toBe(child));

  it.each([
    ['/srv/my app/', 'my app'],
    ['/srv/a\\b.txt', 'a\\b.txt'],
    ['/', ''],
  ])('the last component of %j is %j', (path, last) => expect(filesLast(path)).toBe(last));
});

describe('shortSize', () => {
  it.each([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1K'],
    [1535, '1K'],
    [1536, '2K'],
    [1048575, '1024K'],
    [1048576, '1.0M'],
    [1572864, '1.5M'],
  ])('%d bytes read %s', (bytes, text) => expect(shortSize(bytes)).toBe(text));
});

describe('listing order', () => {
  it('puts folders first and compares names in lower case', () => {
    const order = filesOrder([entry('b'), entry('A'), entry('z', true), entry('C', true)]).map((e) => e.name);
    expect(order).toEqual(['C', 'z', 'A', 'b']);
  });
});

describe('hostsOffered', () => {
  const server = (id: string, name: string, kind = 'ssh'): Server => ({ id, name, host: `${id}.host`, kind });
  const pane = (serverId: string, status: Pane['status']): Pane =>
    ({ id: `p-${serverId}-${status}`, kind: 'ssh', status, serverId }) as Pane;
  const tab = (pane: Pane): Tab => ({
    id: `t-${pane.id}`,
    title: '',
    layout: { type: 'pane', pane },
    activePaneId: pane.id,
  });

  it('offers this PC and the servers with a connected pane, in the server list order, named by name or host', () => {
    const servers = [
      server('a', 'Alpha'),
      server('b', ''),
      server('c', 'Closed'),
      server('l', 'Here', 'local'),
    ];
    const tabs = [tab(pane('b', 'connected')), tab(pane('a', 'connected')), tab(pane('c', 'closed'))];
    expect(hostsOffered('Local', servers, tabs)).toEqual([
      { id: 'local', label: 'Local' },
      { id: 'a', label: 'Alpha' },
      { id: 'b', label: 'b.host' },
    ]);
  });
});

describe('new folder and rename names', () => {
  it.each([
    [[], 'New folder'],
    [['New folder'], 'New folder 2'],
    [['New folder', 'New folder 2'], 'New folder 3'],
    [['New folder', 'New folder 3'], 'New folder 2'],
  ])('with %j the new folder is %j', (names, name) =>
    expect(
      freeFolderName(
        'New folder',
        names.map((n) => entry(n, true)),
      ),
    ).toBe(name),
  );

  it.each([
    ['a', 'b', 'b'],
    ['a', ' b ', 'b'],
    ['a', 'a', null],
    ['a', '  ', null],
    ['a', 'x/y', null],
    ['a', 'x\\y', 'x\\y'],
  ])('renaming %j to %j takes %j', (old, typed, taken) => expect(acceptedRename(old, typed)).toBe(taken));
});
