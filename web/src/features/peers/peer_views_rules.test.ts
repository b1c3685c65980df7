import { describe, expect, test } from 'vitest';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import {
  bindLeads,
  dockPercent,
  helperFolder,
  helperStartCommand,
  helperTabName,
  helperTypedLine,
  isHomeFolder,
  isRuleLine,
  lastSeenText,
  moreHelperEntries,
  quietDays,
  screenRows,
} from './peer_views_rules';

const t = (key: string, params?: Record<string, string>) =>
  params ? `${key}${JSON.stringify(params)}` : key;

describe("a helper's start command", () => {
  const briefing = 'You help \'api\'.\r\nSay "hi"\tthen wait.\u0007\n';
  test.each([
    ['claude', false, `claude 'You help '\\''api'\\''.\nSay "hi" then wait.'`],
    ['claude', true, `claude --dangerously-skip-permissions 'You help '\\''api'\\''.\nSay "hi" then wait.'`],
    ['codex', true, `codex --yolo 'You help '\\''api'\\''.\nSay "hi" then wait.'`],
    ['gemini', false, `gemini -i 'You help '\\''api'\\''.\nSay "hi" then wait.'`],
    ['gemini', true, `gemini --yolo -i 'You help '\\''api'\\''.\nSay "hi" then wait.'`],
    ['opencode', true, 'opencode'],
  ])('%s, skipping %s', (agent, skip, command) => {
    expect(helperStartCommand(briefing, agent, skip)).toBe(command);
  });

  test('an empty briefing starts the agent alone', () => {
    expect(helperStartCommand(' \r\n\t', 'codex', true)).toBe('codex --yolo');
  });

  test('the typed line changes into the folder first', () => {
    expect(helperTypedLine("/home/me/it's", 'claude')).toBe(`cd '/home/me/it'\\''s' && claude\r`);
  });
});

describe('home folders', () => {
  test.each([
    ['~', true],
    ['/root/', true],
    ['/home/me', true],
    ['/HOME/me/', true],
    ['/Users/me', true],
    ['C:\\Users\\me\\', true],
    ['d:/users/me', true],
    ['/home/me/work', false],
    ['/home', false],
    ['/srv/me', false],
    ['C:\\Users\\me\\work', false],
  ])('%j: %s', (path, home) => {
    expect(isHomeFolder(path)).toBe(home);
  });

  test.each([
    ['/home/me/work', '/home/me', '/home/me/work'],
    ['/home/me', '/home/me', '/home/me/Corvella-helper'],
    ['', '/home/me/', '/home/me/Corvella-helper'],
    ['~', '', null],
  ])('chosen %j with home %j opens in %j', (chosen, home, folder) => {
    expect(helperFolder(chosen, home)).toBe(folder);
  });
});

test.each([
  [{ name: 'Helper 1', named: true }, 'Helper 1'],
  [{ name: 'x', named: false, parent: 'P', leadName: 'api' }, 'peer.helperNameFor{"lead":"api"}'],
  [{ name: 'x', named: false, leadName: 'api' }, 'peer.helperName'],
  [{ name: 'x', named: false, parent: 'P', leadName: '' }, 'peer.helperName'],
])('a helper tab for %j is named %j', (payload, name) => {
  expect(helperTabName(payload, t)).toBe(name);
});

describe('lead binding', () => {
  const tabs = (...panes: ReturnType<typeof fixturePane>[]) => [fixtureTab('t', panes)];
  const host = (id: string, extra = {}) => fixtureLink(id, `pc-${id}`, { leadName: 'api', ...extra });

  test.each([
    [
      'the pane of the lead session keeps a link two panes carry',
      [
        fixturePane('a', { sessionId: 's1', peerLeads: ['L'] }),
        fixturePane('b', { sessionId: 's2', peerLeads: ['L'] }),
      ],
      [host('L', { leadSid: 's2' })],
      [],
      { a: [] },
    ],
    [
      'without the lead session the first in tab order keeps it',
      [
        fixturePane('a', { sessionId: 's1', peerLeads: ['L'] }),
        fixturePane('b', { sessionId: 's2', peerLeads: ['L'] }),
      ],
      [host('L')],
      [],
      { b: [] },
    ],
    [
      'links gone or not hosted here are dropped',
      [fixturePane('a', { sessionId: 's1', peerLeads: ['L', 'gone', 'G'] })],
      [host('L', { leadName: '' }), host('G', { role: 'guest' })],
      [],
      { a: ['L'] },
    ],
    [
      'an unclaimed link goes to the pane of its lead session',
      [fixturePane('api', { sessionId: 's1' }), fixturePane('b', { sessionId: 's2' })],
      [host('L', { leadSid: 's2' })],
      [],
      { b: ['L'] },
    ],
    [
      'else to the one pane titled as its lead',
      [fixturePane('API', { sessionId: 's1' }), fixturePane('b', { sessionId: 's2' })],
      [host('L')],
      [],
      { API: ['L'] },
    ],
    [
      'two panes with that title bind nothing',
      [fixturePane('x', { title: 'api' }), fixturePane('y', { title: 'api' })],
      [host('L')],
      [],
      {},
    ],
    [
      'a link a saved workspace holds is not bound by title',
      [fixturePane('api', { sessionId: 's1' })],
      [host('L')],
      [{ name: 'w', layout: { type: 'pane', pane: { peerLeads: ['L'] } } }],
      {},
    ],
  ])('%s', (_, panes, peers, workspaces, changes) => {
    expect(Object.fromEntries(bindLeads(tabs(...panes), peers, workspaces))).toEqual(changes);
  });
});

test('one more helper: each linked PC once, sorted, marked when this tab has one there', () => {
  const tab = fixtureTab('t', [
    fixturePane('a', { sessionId: 's1', peerLeads: ['L1'] }),
    fixturePane('b', { sessionId: 's2' }),
  ]);
  const peers = [
    fixtureLink('L3', 'zeta', { leadSid: 's2' }),
    fixtureLink('L1', 'desk'),
    fixtureLink('L2', 'desk'),
    fixtureLink('L4', 'alpha'),
    fixtureLink('L5', 'invite', { status: 'pending' }),
    fixtureLink('L6', 'guest', { role: 'guest' }),
  ];
  expect(moreHelperEntries(tab, peers)).toEqual([
    { pc: 'alpha', has: false },
    { pc: 'desk', has: true },
    { pc: 'zeta', has: true },
  ]);
});

describe('the sidebar rows', () => {
  const now = 1_000_000_000_000;
  test.each([
    [0, ''],
    [now - 59_000, 'peer.seenNow'],
    [now - 60_000, 'peer.seenMin{"n":"1"}'],
    [now - 3_599_000, 'peer.seenMin{"n":"59"}'],
    [now - 3_600_000, 'peer.seenHour{"n":"1"}'],
    [now - 86_400_000 * 3, 'peer.seenDay{"n":"3"}'],
  ])('last seen at %i reads %j', (lastSeen, text) => {
    expect(lastSeenText(lastSeen, now, t)).toBe(text);
  });

  const day = 86_400_000;
  test.each([
    ['offline 7 days', { status: 'offline', lastSeen: now - 7 * day }, 7],
    ['offline 6 days', { status: 'offline', lastSeen: now - 7 * day + 1 }, 0],
    ['never seen, made 9 days ago', { status: 'connecting', created: (now - 9 * day) / 1000 }, 9],
    ['online', { status: 'online', lastSeen: now - 30 * day }, 0],
    ['pending', { status: 'pending', created: (now - 30 * day) / 1000 }, 0],
    ['a guest link', { role: 'guest' as const, status: 'offline', lastSeen: now - 30 * day }, 0],
  ])('%s: quiet for %i days', (_, extra, days) => {
    expect(quietDays(fixtureLink('L', 'x', extra), now)).toBe(days);
  });
});

describe('the screen viewer', () => {
  test.each([
    ['─'.repeat(20), true],
    ['─'.repeat(11), false],
    ['─'.repeat(12), true],
    ['  ' + '═'.repeat(6) + ' ' + '='.repeat(6), true],
    ['─'.repeat(17) + 'abc', true],
    ['─'.repeat(16) + 'abcd', false],
    ['-_=—▔▁-_=—▔▁', true],
    ['hello world, this is text', false],
  ])('%j is a rule: %s', (line, rule) => {
    expect(isRuleLine(line)).toBe(rule);
  });

  test('rows lose carriage returns, trailing blanks and empty lines at the end; a frame edge keeps one blank', () => {
    expect(screenRows('a  \r\n\n│ box    │\nb\t\n\n  \n')).toEqual([
      { text: 'a', rule: false },
      { text: ' ', rule: false },
      { text: '│ box │', rule: false },
      { text: 'b', rule: false },
    ]);
  });

  test.each([
    [100, 0, 500, 80],
    [0, 100, 500, 80],
    [600, 100, 500, 20],
    [350, 100, 500, 50],
    [420, 100, 500, 36],
  ])('the dock edge dragged to %i (area at %i, %i high) gives %i %%', (y, top, height, pct) => {
    expect(dockPercent(y, top, height)).toBe(pct);
  });
});
