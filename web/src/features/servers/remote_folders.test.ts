// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FileEntry, Server } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';
import { browseServerId, parentFolder, subfolders } from './remote_folders';

const ssh = (patch: Partial<Server>): Server => ({
  ...NEW_SERVER_TEMPLATE,
  host: 'box',
  user: 'me',
  ...patch,
});
const saved = ssh({ id: 'src', name: 'box' });

describe('browseServerId', () => {
  it.each([
    ['a saved record browses through itself', ssh({ id: 'own' }), null, 'own'],
    ['a new record without a source cannot browse', ssh({}), null, null],
    ['a copy of the same machine browses through its source', ssh({}), 'src', 'src'],
    ['a copy whose host was changed cannot', ssh({ host: 'other' }), 'src', null],
    ['a copy whose port was changed cannot', ssh({ port: 2222 }), 'src', null],
    ['a copy whose user was changed cannot', ssh({ user: 'root' }), 'src', null],
    ['a copy without a host cannot', ssh({ host: '' }), 'src', null],
    ['a source that is gone cannot', ssh({}), 'gone', null],
  ])('%s', (_, form, source, expected) => {
    expect(browseServerId(form, source, [saved])).toBe(expected);
  });
});

describe('parentFolder', () => {
  it.each([
    ['/home/me/project', '/home/me'],
    ['/home', '/'],
    ['/', '/'],
    ['/home/me/', '/home/me'],
    ['relative', '/'],
    ['', '/'],
  ])('%s → %s', (path, parent) => expect(parentFolder(path)).toBe(parent));
});

describe('subfolders', () => {
  const entry = (name: string, isDir: boolean): FileEntry => ({
    name,
    path: `/x/${name}`,
    isDir,
    size: 0,
    mtime: 0,
  });
  it('keeps folders only, without the dot entries, sorted by name', () => {
    const listed = [
      entry('zeta', true),
      entry('.', true),
      entry('notes.txt', false),
      entry('..', true),
      entry('Alpha', true),
      entry('beta', true),
      entry('.config', true),
    ];
    expect(subfolders(listed).map((e) => e.name)).toEqual(['.config', 'Alpha', 'beta', 'zeta']);
  });
  it('answers nothing for a listing of files', () => {
    expect(subfolders([entry('a', false)])).toEqual([]);
  });
});
