import { describe, expect, test } from 'vitest';
import type { ConversationEntry } from '../../api/records';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import {
  folderKey,
  isPrivateAddress,
  leadCandidates,
  pickLead,
  recentFolders,
  timeLeft,
} from './peer_dialog_rules';

describe('private or local addresses', () => {
  test.each([
    ['localhost', true],
    ['LOCALHOST:2222', true],
    ['build.localhost', true],
    ['nas.local', true],
    ['::1', true],
    ['[::1]:22', true],
    ['fe80::1', true],
    ['fd12:3456::1', true],
    ['fc00:1::', true],
    ['fcd:1::', false],
    ['10.1.2.3', true],
    ['127.0.0.1', true],
    ['192.168.1.20:22', true],
    ['ssh://me@192.168.1.20:22/home', true],
    ['a@b@172.31.255.255', true],
    ['172.32.0.1', false],
    ['172.15.0.1', false],
    ['169.254.3.4', true],
    ['100.64.0.1', true],
    ['100.127.255.255', true],
    ['100.128.0.1', false],
    ['8.8.8.8', false],
    ['10.0.0.256', false],
    ['1.2.3', false],
    ['example.com', false],
    ['localhost.example.com', false],
    ['2001:db8::1', false],
    ['', false],
  ])('%j: %s', (address, local) => {
    expect(isPrivateAddress(address)).toBe(local);
  });
});

describe('time left', () => {
  test.each([
    [0, '0:00'],
    [-5000, '0:00'],
    [1, '0:01'],
    [59_001, '1:00'],
    [600_000, '10:00'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [3_661_500, '1:01:02'],
  ])('%i ms reads %s', (ms, text) => {
    expect(timeLeft(ms)).toBe(text);
  });
});

describe('lead candidates', () => {
  const servers = [
    { id: 'srv', name: 'build box', host: 'build.example.com' },
    { id: 'bare', name: '', host: 'bare.example.com' },
  ];
  const tabs = [
    fixtureTab('local', [fixturePane('l1', { sessionId: 's-l1' })], { title: 'shell' }),
    fixtureTab(
      'split',
      [
        fixturePane('a', { kind: 'ssh', serverId: 'srv', sessionId: 's-a', title: 'split' }),
        fixturePane('b', { kind: 'ssh', serverId: 'bare', sessionId: 's-b', title: 'logs' }),
        fixturePane('gone', { sessionId: 's-gone', status: 'closed' }),
        fixturePane('new', {}),
      ],
      { title: 'split' },
    ),
    fixtureTab('helper', [fixturePane('h', { sessionId: 's-h' })], {
      title: 'helper',
      peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' },
    }),
  ];

  test('connected panes with a session, server panes first, helper tabs left out', () => {
    expect(leadCandidates(tabs, servers, 'This PC').map((c) => [c.key, c.label])).toEqual([
      ['split/a', 'split — build box'],
      ['split/b', 'split · logs — bare.example.com'],
      ['local/l1', 'shell — This PC'],
    ]);
  });

  test.each([
    ['the kept choice while it exists', 'local/l1', { tabId: 'split', paneId: 'b' }, 'local/l1'],
    ['the active pane when the kept one went', 'split/gone', { tabId: 'split', paneId: 'b' }, 'split/b'],
    ['the first when the active pane cannot lead', null, { tabId: 'helper', paneId: 'h' }, 'split/a'],
  ])('picks %s', (_, kept, active, key) => {
    expect(pickLead(leadCandidates(tabs, servers, ''), kept, active)).toBe(key);
  });

  test('no candidates, no lead', () => {
    expect(pickLead([], null, { tabId: null, paneId: null })).toBeNull();
  });
});

describe('recent folders', () => {
  const session = (cwd: string, mtimeMs: number): ConversationEntry => ({
    sessionId: cwd,
    agent: 'claude',
    title: '',
    cwd,
    mtimeMs,
    path: '',
  });

  test('newest first, each once, without the home folder, "/" or empty ones, at most four', () => {
    const sessions = [
      session('/home/me/old', 1),
      session('/home/me/api/', 9),
      session('/home/me/api', 8),
      session('/', 7),
      session('', 6),
      session('/home/me', 5),
      session('/home/me/web', 4),
      session('/srv/data//', 3),
      session('/home/me/docs', 2),
    ];
    expect(recentFolders(sessions, '/home/me/')).toEqual([
      '/home/me/api',
      '/home/me/web',
      '/srv/data',
      '/home/me/docs',
    ]);
  });

  test.each([
    ['C:\\Users\\Me\\Work\\', 'c:\\users\\me\\work'],
    ['c:/users/me/work', 'c:\\users\\me\\work'],
    ['/home/Me/Work/', '/home/Me/Work'],
    ['  /tmp  ', '/tmp'],
    ['/', '/'],
  ])('folder %j compares as %j', (path, key) => {
    expect(folderKey(path)).toBe(key);
  });

  test('Windows folders compare without case or slash direction', () => {
    expect(
      recentFolders([session('C:/Users/Me/Work', 2), session('c:\\users\\me\\work\\', 1)], 'C:\\Users\\Me'),
    ).toEqual(['C:/Users/Me/Work']);
  });
});
