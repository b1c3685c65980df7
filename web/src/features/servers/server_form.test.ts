// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';
import { NEW_LOCAL_SERVER } from './new_records';
import {
  checkForSave,
  checkForTest,
  connectionChanged,
  cwdName,
  lastSegment,
  portFromField,
  readNoteParts,
  siblingsOf,
  withConnection,
} from './server_form';

const ssh = (fields: Partial<Server>): Server => ({
  ...NEW_SERVER_TEMPLATE,
  host: 'h',
  user: 'u',
  ...fields,
});

describe('saving the form', () => {
  test.each<[string, Server, unknown]>([
    ['a local folder needs a path', { ...NEW_LOCAL_SERVER }, { error: 'srv.needFolder' }],
    ['a blank host', ssh({ host: '   ' }), { error: 'srv.needHostUser' }],
    ['a blank user', ssh({ user: '' }), { error: 'srv.needHostUser' }],
    ['port 0', ssh({ port: 0 }), { error: 'srv.badPort' }],
    ['port 70000', ssh({ port: 70000 }), { error: 'srv.badPort' }],
    ['a port that is no integer', ssh({ port: 22.5 }), { error: 'srv.badPort' }],
    [
      'a forward with a remote host and port 0',
      ssh({ forwards: [{ localPort: 0, remoteHost: 'db', remotePort: 5432 }] }),
      { error: 'srv.badForward' },
    ],
    [
      'a forward with a blank remote host',
      ssh({ forwards: [{ localPort: 80, remoteHost: ' ', remotePort: 80 }] }),
      { error: 'srv.badForward' },
    ],
  ])('%s', (_, form, want) => {
    expect(checkForSave(form)).toEqual(want);
  });

  test.each<[string, Partial<Server>, string]>([
    ['the last segment of the start folder', { cwd: '~/work/api/' }, 'api'],
    ['a lone ~ leaves the host', { cwd: '~' }, 'box'],
    ['no folder leaves the host', { cwd: '' }, 'box'],
    ['a typed name stays as typed', { name: ' mine ', cwd: '/x' }, ' mine '],
  ])('default name: %s', (_, fields, want) => {
    const r = checkForSave(ssh({ host: ' box ', user: ' me ', name: '', ...fields }));
    if (!('ok' in r)) throw new Error(r.error);
    expect(r.ok.name).toBe(want);
    expect(r.ok.host).toBe('box');
    expect(r.ok.user).toBe('me');
  });

  test('empty forward rows go silently; env keys are trimmed and blank ones dropped', () => {
    const r = checkForSave(
      ssh({
        forwards: [
          { localPort: 0, remoteHost: '', remotePort: 0 },
          { localPort: 8080, remoteHost: 'db', remotePort: 80 },
        ],
        env: [
          { key: ' A ', value: ' v ' },
          { key: '  ', value: 'x' },
        ],
      }),
    );
    if (!('ok' in r)) throw new Error(r.error);
    expect(r.ok.forwards).toEqual([{ localPort: 8080, remoteHost: 'db', remotePort: 80 }]);
    expect(r.ok.env).toEqual([{ key: 'A', value: ' v ' }]);
  });

  test('a local folder is named after its path', () => {
    const r = checkForSave({ ...NEW_LOCAL_SERVER, path: '/home/me/proj//' });
    expect(r).toMatchObject({ ok: { name: 'proj' } });
  });

  test.each([
    ['/a/b/', 'b'],
    ['C:\\work\\x\\', 'x'],
    ['/', ''],
  ])('last segment of %s', (path, want) => {
    expect(lastSegment(path)).toBe(want);
  });

  test('cwd names', () => {
    expect(cwdName(' ~/a/b/ ')).toBe('b');
    expect(cwdName('~')).toBe('');
  });

  test.each([
    ['2200', 2200],
    ['0', 0],
    ['', 22],
    ['abc', 22],
  ])('port field %s', (text, want) => {
    expect(portFromField(text)).toBe(want);
  });

  test('the test needs host, user and a port', () => {
    expect(checkForTest(ssh({ host: '' }))).toBe('srv.needHostUser');
    expect(checkForTest(ssh({ port: 0 }))).toBe('srv.badPort');
    expect(checkForTest(ssh({}))).toBeNull();
  });
});

describe('entries on the same machine', () => {
  const servers: Server[] = [
    ssh({ id: 'a', cwd: '/one' }),
    ssh({ id: 'b', host: 'H', cwd: '/two' }),
    ssh({ id: 'c', port: 2200 }),
    { ...NEW_LOCAL_SERVER, id: 'l', path: '/x', host: 'h' },
  ];

  test('siblings share user, host in any case, port and jump', () => {
    expect(siblingsOf(servers[0], servers).map((s) => s.id)).toEqual(['b']);
    expect(siblingsOf({ ...servers[0], id: '' }, servers)).toEqual([]);
  });

  test.each<[string, Partial<Server>, string, boolean]>([
    ['nothing changed', {}, '', false],
    ['the user changed', { user: 'other' }, '', true],
    ['auth changed', { auth: 'key' }, '', true],
    ['a secret was typed', {}, 'pw', true],
    ['only the name changed', { name: 'x' }, '', false],
  ])('asks when %s: %s', (_, fields, secret, want) => {
    expect(connectionChanged(servers[0], { ...servers[0], ...fields }, secret)).toBe(want);
  });

  test('a sibling takes the connection, keeps its own folder and name', () => {
    const next = withConnection(
      servers[1],
      ssh({ host: 'new', port: 2222, user: 'v', auth: 'key', keyRef: 'k', jump: 'j' }),
    );
    expect(next).toMatchObject({
      id: 'b',
      cwd: '/two',
      host: 'new',
      port: 2222,
      user: 'v',
      auth: 'key',
      keyRef: 'k',
      jump: 'j',
    });
  });
});

describe('the note of a read command', () => {
  test('key, forwards and a jump that is or is not saved', () => {
    const parsed = {
      host: 'h',
      keyPath: 'k',
      forwards: [{ localPort: 1, remoteHost: 'a', remotePort: 2 }],
      jump: 'bastion',
    };
    expect(readNoteParts(parsed, 'Bastion')).toEqual([
      { key: 'srv.readKey', params: { path: 'k' } },
      { key: 'srv.readForwards', params: { n: 1 } },
      { key: 'srv.readVia', params: { name: 'Bastion' } },
    ]);
    expect(readNoteParts({ host: 'h', jump: 'nope' }, null)).toEqual([
      { key: 'srv.readViaMissing', params: { name: 'nope' } },
    ]);
  });
});
