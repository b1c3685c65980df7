// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Server, SshConfigHost } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';
import {
  applyConfigHost,
  applySshCommand,
  describeTarget,
  findJumpServer,
  looksLikeSshTarget,
  parseLocalForward,
  parseSshCommand,
  parseSshTarget,
  splitCommandWords,
} from './ssh_parse';

const saved: Server[] = [
  { id: 'j1', kind: 'ssh', name: 'bastion', host: '10.0.0.1', user: 'ops' },
  { id: 'j2', kind: 'ssh', name: 'gw', host: 'gw.example', user: 'root' },
  { id: 'l1', kind: 'local', name: 'jumpdir', host: '' },
];

describe('reading an ssh command', () => {
  test.each<[string, string, unknown]>([
    [
      'options, a forward and a remote command',
      'ssh -p 2222 -i ~/.ssh/k -L 8080:localhost:80 dev@buildbox -t top',
      {
        ok: {
          host: 'buildbox',
          user: 'dev',
          port: 2222,
          keyPath: '~/.ssh/k',
          forwards: [{ localPort: 8080, remoteHost: 'localhost', remotePort: 80 }],
        },
      },
    ],
    [
      'the target port wins over -p',
      'ssh -p 22 dev@buildbox:2222',
      { ok: { host: 'buildbox', user: 'dev', port: 2222 } },
    ],
    [
      'a bracketed address with a port',
      'ops@[fe80::1]:2200',
      { ok: { host: 'fe80::1', user: 'ops', port: 2200 } },
    ],
    ['a colon without digits', 'buildbox:', { error: 'badPort' }],
    ['port 0', 'ssh -p 0 host', { error: 'badPort' }],
    ['port 70000 in the target', 'u@host:70000', { error: 'badPort' }],
    ['-o HostName wins', 'ssh -o HostName=10.0.0.5 buildbox', { ok: { host: '10.0.0.5' } }],
    ['-o with a blank', 'ssh -o "Port 2200" -o User=me box', { ok: { host: 'box', user: 'me', port: 2200 } }],
    ['a shell prompt', '$ ssh web1', { ok: { host: 'web1' } }],
    [
      'ssh.exe after a folder',
      'C:\\Windows\\System32\\OpenSSH\\ssh.exe -l me box',
      { ok: { host: 'box', user: 'me' } },
    ],
    ['flags before a value option', 'ssh -4Ap2200 box', { ok: { host: 'box', port: 2200 } }],
    [
      '-J is kept as written',
      'ssh -J ops@10.0.0.1 dev@app',
      { ok: { host: 'app', user: 'dev', jump: 'ops@10.0.0.1' } },
    ],
    ['an incomplete -L is ignored', 'ssh -L 8080:localhost box', { ok: { host: 'box' } }],
    ['an unbracketed IPv6 address stays whole', 'ssh fe80::1', { ok: { host: 'fe80::1' } }],
    ['ssh:// and a trailing slash', 'ssh://me@box:2022/', { ok: { host: 'box', user: 'me', port: 2022 } }],
    ['nothing', '   ', { error: 'empty' }],
    ['only options', 'ssh -p 2200', { error: 'noHost' }],
    ['a blank host', 'ssh "  "', { error: 'noHost' }],
  ])('%s', (_, text, want) => {
    expect(parseSshCommand(text)).toEqual(want);
  });

  test.each<[string, string[]]>([
    ['a "b c" \'d\'', ['a', 'b c', 'd']],
    ['x "" y', ['x', '', 'y']],
    ['  ', []],
  ])('words of %s', (text, want) => {
    expect(splitCommandWords(text)).toEqual(want);
  });

  test.each([
    ['8080:db:5432', { localPort: 8080, remoteHost: 'db', remotePort: 5432 }],
    ['127.0.0.1:8080:[::1]:5432', { localPort: 8080, remoteHost: '::1', remotePort: 5432 }],
    ['0:db:5432', null],
    ['8080::5432', null],
  ])('forward %s', (text, want) => {
    expect(parseLocalForward(text)).toEqual(want);
  });

  test.each<[string, boolean]>([
    ['ssh box', true],
    ['me@box', true],
    ['box 22', true],
    ['box:2222', true],
    ['buildbox:', true],
    ['box', false],
    ['[fe80::1]:22', false],
    ['sshbox', false],
  ])('%s looks like a target: %s', (text, want) => {
    expect(looksLikeSshTarget(text)).toBe(want);
  });

  test('describing a target', () => {
    expect(describeTarget({ user: 'dev', host: 'box', port: 2222 })).toBe('dev @ box : 2222');
    expect(describeTarget({ host: 'box' })).toBe('box');
  });

  test('parseSshTarget keeps the last @ as the separator', () => {
    expect(parseSshTarget('a@b@host')).toEqual({ user: 'a@b', host: 'host' });
  });
});

describe('filling the form', () => {
  test.each<[string, string, string, string | null]>([
    ['by name', 'bastion', 'own', 'j1'],
    ['by host and user of the first hop', 'ops@10.0.0.1,other', 'own', 'j1'],
    ['a user that differs', 'admin@10.0.0.1', 'own', null],
    ['never itself', 'bastion', 'j1', null],
    ['never a local entry', 'jumpdir', 'own', null],
    ['a bad port reads the whole hop as a host', 'gw.example:99999', 'own', null],
  ])('jump %s', (_, text, own, want) => {
    expect(findJumpServer(text, saved, own)).toBe(want);
  });

  test('a pasted command sets key sign-in, resets the port and adds new forwards once', () => {
    const form: Server = {
      ...NEW_SERVER_TEMPLATE,
      port: 2200,
      jump: 'j2',
      forwards: [{ localPort: 1, remoteHost: 'a', remotePort: 2 }],
    };
    const parsed = parseSshCommand('ssh -i k -J nowhere -L 1:a:2 -L 3:b:4 me@box');
    if (!('ok' in parsed)) throw new Error('not read');
    const next = applySshCommand(form, parsed.ok, saved);
    expect(next).toMatchObject({ host: 'box', user: 'me', port: 22, keyRef: 'k', auth: 'key', jump: 'j2' });
    expect(next.forwards).toEqual([
      { localPort: 1, remoteHost: 'a', remotePort: 2 },
      { localPort: 3, remoteHost: 'b', remotePort: 4 },
    ]);
  });

  test('a config host without a key turns password sign-in into agent and takes the alias', () => {
    const host: SshConfigHost = {
      alias: 'web1',
      host: '10.1.1.1',
      user: '',
      port: 2222,
      key: null,
      jump: 'bastion',
      saved: false,
      notes: [],
    };
    const next = applyConfigHost({ ...NEW_SERVER_TEMPLATE, user: 'typed' }, host, saved);
    expect(next).toMatchObject({
      name: 'web1',
      host: '10.1.1.1',
      user: 'typed',
      port: 2222,
      auth: 'agent',
      jump: 'j1',
    });
    const keyed = applyConfigHost(NEW_SERVER_TEMPLATE, { ...host, key: '/k', user: 'u' }, saved);
    expect(keyed).toMatchObject({ auth: 'key', keyRef: '/k', user: 'u' });
  });
});
