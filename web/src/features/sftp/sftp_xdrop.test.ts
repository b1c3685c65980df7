import { describe, expect, it } from 'vitest';
import type { Server } from '../../api/records';
import type { XdragSource } from './sftp_drag';
import { clientPoint, dropDestination, dropEndpoints, sendPercent, serverDisplayName } from './sftp_xdrop';

const ssh = (patch: Partial<Server> = {}): Server => ({
  id: 'srv',
  name: 'Box',
  host: 'box',
  kind: 'ssh',
  ...patch,
});
const local = (patch: Partial<Server> = {}): Server => ({
  id: 'loc',
  name: '',
  host: '',
  kind: 'local',
  ...patch,
});

describe('drop destination', () => {
  it.each<[string, Server, Record<string, string>, { dest: string; home: boolean }]>([
    [
      'a local server goes to its folder',
      local({ path: ' /work/app ' }),
      {},
      { dest: '/work/app', home: false },
    ],
    ['a local server without a folder goes home', local(), {}, { dest: '~', home: true }],
    [
      'an SSH server goes to its last listed folder',
      ssh(),
      { srv: '/srv/www' },
      { dest: '/srv/www', home: false },
    ],
    ['an SSH server never listed goes home', ssh(), { other: '/x' }, { dest: '~', home: true }],
  ])('%s', (_, server, last, expected) => expect(dropDestination(server, last)).toEqual(expected));

  it.each<[Partial<Server>, string]>([
    [{ name: 'Box' }, 'Box'],
    [{ name: '', host: 'box' }, 'box'],
    [{ name: '', host: '', path: '/p' }, '/p'],
    [{ name: '', host: '' }, 'srv'],
  ])('%j is shown as %j', (patch, name) => expect(serverDisplayName(ssh(patch))).toBe(name));
});

describe('clientPoint', () => {
  const g = { x: 100, y: 50, scale: 2, width: 800, height: 600 };
  it.each([
    [
      { x: 100, y: 50 },
      { x: 0, y: 0 },
    ],
    [
      { x: 300, y: 250 },
      { x: 100, y: 100 },
    ],
    [{ x: 99, y: 60 }, null],
    [{ x: 1700, y: 60 }, null],
    [
      { x: 1699, y: 1249 },
      { x: 799.5, y: 599.5 },
    ],
  ])('%j is %j', (screen, client) => expect(clientPoint(screen, g)).toEqual(client));

  it('takes a scale of 0 as 1', () =>
    expect(clientPoint({ x: 110, y: 60 }, { ...g, scale: 0 })).toEqual({ x: 10, y: 10 }));
});

describe('dropEndpoints', () => {
  const src = (side: 'local' | 'remote'): XdragSource => ({
    label: 'sftp-srv',
    serverId: 'srv',
    serverName: 'Box',
    side,
    cwd: side === 'local' ? '/home/me' : '/srv',
    paths: ['/x'],
  });
  it('sends remote rows from the window server to an SSH server', () =>
    expect(dropEndpoints(src('remote'), ssh({ id: 'b', name: 'Other' }))).toEqual({
      from: { kind: 'ssh', serverId: 'srv', cwd: '/srv', name: 'Box' },
      to: { kind: 'ssh', serverId: 'b', cwd: '', name: 'Other' },
    }));
  it('sends local rows to a local server folder', () =>
    expect(dropEndpoints(src('local'), local({ name: 'Work', path: '/work' }))).toEqual({
      from: { kind: 'local', serverId: '', cwd: '/home/me', name: 'local' },
      to: { kind: 'local', serverId: '', cwd: '/work', name: 'Work' },
    }));
});

describe('sendPercent', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 100],
    [1, 3, 33],
    [2, 3, 66],
    [5, 4, 100],
  ])('%d of %d is %d%%', (done, total, pct) => expect(sendPercent(done, total)).toBe(pct));
});
