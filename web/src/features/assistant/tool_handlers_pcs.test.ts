import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { LinkListEntry } from '../../api/records';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { panesOf } from '../../store/tab_types';
import { resetPeerStore, usePeerStore } from '../peers/peer_store';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';
import { chiefAppCall } from './tool_runner';

beforeAll(() => loadMessages('en'));

const NOW = Date.now();

const link = (extra: Partial<LinkListEntry>): LinkListEntry => ({
  linkId: 'l-x',
  name: 'x',
  role: 'host',
  serverName: '',
  status: 'online',
  lastSeen: NOW,
  route: 'lan',
  leadName: '',
  leadSid: '',
  parent: '',
  more: false,
  created: NOW,
  panes: [],
  mouse: false,
  error: '',
  version: '',
  ...extra,
});

// "desk" helps this PC's "web" tab with two tabs; this PC helps "laptop",
// which is offline and reports nothing.
const DESK = link({
  linkId: 'l-desk',
  name: 'desk',
  leadName: 'web',
  leadSid: 's-1',
  version: '2.1.0',
  panes: [
    { sid: 'h1', name: 'helper-web', state: 'working', agent: true },
    { sid: 'h2', name: 'notes', state: '', agent: false },
  ],
});
const LAPTOP = link({
  linkId: 'l-lap',
  name: 'laptop',
  role: 'guest',
  status: 'offline',
  lastSeen: NOW - 5 * 60_000,
  leadName: 'api',
  more: true,
});

describe('the linked-PC tools', () => {
  let fake: FakeBackend;
  let list: LinkListEntry[];
  beforeEach(() => {
    ({ fake } = installToolBackend('risky'));
    resetPeerStore();
    list = [];
    fake.on('peer_list', () => list);
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude' })], { title: 'web' }),
        fixtureTab('tab-b', [fixturePane('p2')], { title: 'fresh' }),
      ],
      activeTabId: 'tab-b',
      servers: [],
    });
  });
  afterEach(() => fake.uninstall());

  const linked = (...links: LinkListEntry[]) => {
    list = links;
    usePeerStore.setState({ peers: links });
  };

  test('with no PC linked each tool says so', async () => {
    const { cards, asked } = fakeCards(true);
    await expect(runTool('list_pcs', {}, cards)).resolves.toBe('no other PC is linked');
    await expect(runTool('open_pc_helper', { tab: 'web' }, cards)).rejects.toThrow(
      /^no other PC is linked — link one first \(sidebar 'Linked PCs' → invite\)$/,
    );
    for (const tool of ['view_pc_helper', 'read_pc_screen', 'remove_pc', 'allow_pc_more'])
      await expect(runTool(tool, { pc: 'desk', allow: true }, cards), tool).rejects.toThrow(
        /^no other PC is linked$/,
      );
    await expect(runTool('rename_pc', { pc: 'desk', name: 'd' }, cards)).rejects.toThrow(
      /^no other PC is linked$/,
    );
    expect(asked).toEqual([]);
    expect(await runTool('app_overview', {}, cards)).not.toContain('Linked PCs');
    expect(await chiefAppCall('run', 'list_pcs', {})).toEqual({ ok: true, text: 'no other PC is linked' });
  });

  test('lists who helps whom from a fresh list, and the overview names the helpers', async () => {
    list = [DESK, LAPTOP];
    const { cards } = fakeCards(true);
    const expected = [
      `desk · helps this PC's "web" · online · Corvella 2.1.0`,
      '  - helper-web [working]',
      '  - notes',
      `laptop · leads; this PC helps "api" · offline (last seen 5 min ago) · may open more helpers here: yes`,
    ].join('\n');
    await expect(runTool('list_pcs', {}, cards)).resolves.toBe(expected);
    expect(await chiefAppCall('run', 'list_pcs', {})).toEqual({ ok: true, text: expected });

    const overview = await runTool('app_overview', {}, cards);
    expect(overview).toContain(
      `Saved servers: none\nLinked PCs (open_pc_helper opens a tab's own helper there):\n  desk · online · helper of "web": helper-web, notes\nCoordination:`,
    );
    expect(overview).not.toContain('laptop');
  });

  test('names a PC and a helper tab, or says what there is to choose from', async () => {
    linked(DESK, LAPTOP);
    fake.on('peer_screen', ({ sid }) => {
      if (sid === 'h1') throw new Error('peer.err.peerOffline|desk');
      return '\n  $ ls\n  notes.md\n\n';
    });
    const { cards } = fakeCards(true);
    const cases: [Record<string, unknown>, RegExp | string][] = [
      [{}, /^more than one PC is linked \(desk, laptop\) — say which$/],
      [{ pc: 'tower' }, /^no linked PC called "tower" — linked: desk, laptop$/],
      [{ pc: 'Laptop' }, /^laptop has reported no tab yet \(it is offline\)$/],
      [{ pc: ' DESK ' }, /^desk has several tabs \(helper-web, notes\) — say which$/],
      [{ pc: 'desk', helper: 'todo' }, /^desk has no tab "todo" — it has: helper-web, notes$/],
      [
        { pc: 'desk', helper: 'helper-web' },
        /^Not connected to 'desk' — it shows again once the PC is back$/,
      ],
      [{ pc: 'desk', helper: 'Notes' }, '$ ls\n  notes.md'],
    ];
    for (const [args, answer] of cases) {
      const run = runTool('read_pc_screen', args, cards);
      if (typeof answer === 'string') await expect(run, JSON.stringify(args)).resolves.toBe(answer);
      else await expect(run, JSON.stringify(args)).rejects.toThrow(answer);
    }
    expect(fake.callsOf('peer_screen')).toEqual([
      { linkId: 'l-desk', sid: 'h1' },
      { linkId: 'l-desk', sid: 'h2' },
    ]);
  });

  test("shows a helper's screen on its own or under its lead's open tab", async () => {
    linked(DESK);
    const { cards } = fakeCards(true);
    await expect(runTool('view_pc_helper', { helper: 'notes', below: true }, cards)).resolves.toBe(
      'showing desk:notes under "web"',
    );
    expect(usePeerStore.getState().viewer).toEqual({
      linkId: 'l-desk',
      sid: 'h2',
      title: 'desk:notes',
      leadTabId: 'tab-a',
      dock: true,
    });
    expect(useStore.getState().activeTabId).toBe('tab-a');

    useStore.setState({
      tabs: useStore.getState().tabs.filter((t) => t.id !== 'tab-a'),
      activeTabId: 'tab-b',
    });
    await expect(runTool('view_pc_helper', { helper: 'notes', below: true }, cards)).rejects.toThrow(
      /^no open tab here is "web", the lead of desk — open it first, or show it without below$/,
    );
    await expect(runTool('view_pc_helper', { helper: 'helper-web' }, cards)).resolves.toBe(
      'showing desk:helper-web',
    );
    expect(usePeerStore.getState().viewer).toEqual({
      linkId: 'l-desk',
      sid: 'h1',
      title: 'desk:helper-web',
      dock: false,
    });
  });

  test('opens one more helper of a tab on a PC that helps this one, letting the tab take part', async () => {
    linked(DESK, LAPTOP);
    fake.on('peer_open_more', ({ pc }) => ({
      linkId: 'l-new',
      exists: pc !== 'desk',
      cwd: '/home/u/Corvella-helper',
    }));
    const { cards } = fakeCards(true);
    await expect(runTool('open_pc_helper', { tab: 'web' }, cards)).resolves.toBe(
      'opened a helper of "web" on desk in /home/u/Corvella-helper — it shows under the tab once connected',
    );
    expect(fake.callsOf('peer_open_more')).toEqual([{ pc: 'desk', leadSid: 's-1' }]);
    expect(panesOf(useStore.getState().tabs[0].layout)[0].coordAllow).toBe(true);
    // Only PCs that help this one can take a helper: laptop is led from there.
    await expect(runTool('open_pc_helper', { tab: 'web', pc: 'laptop' }, cards)).rejects.toThrow(
      /^no linked PC called "laptop" — linked: desk$/,
    );
    await expect(runTool('open_pc_helper', { tab: 'fresh' }, cards)).rejects.toThrow(
      /^"fresh" is not connected yet$/,
    );
    fake.on('peer_open_more', () => ({ linkId: 'l-desk', exists: true }));
    await expect(runTool('open_pc_helper', { tab: 'web', pc: 'desk' }, cards)).resolves.toBe(
      '"web" already has a helper on desk',
    );
  });

  test('renames, unlinks after asking, and lets only a PC this one helps open more', async () => {
    linked(DESK, LAPTOP);
    // The backend answers the name it stored, cleaned of what it does not keep.
    fake.on('peer_rename', ({ name }) => String(name).replace(/\u202e/g, ''));
    fake.on('peer_set_more', () => null);
    fake.on('peer_remove', ({ linkId }) => {
      list = list.filter((l) => l.linkId !== linkId);
      return null;
    });
    const yes = fakeCards(true);
    await expect(runTool('rename_pc', { pc: 'desk', name: ' ' }, yes.cards)).rejects.toThrow(
      /^name is required$/,
    );
    await expect(runTool('rename_pc', { pc: 'desk', name: 'tow\u202eer' }, yes.cards)).resolves.toBe(
      'renamed desk to tower',
    );
    expect(fake.callsOf('peer_rename')).toEqual([{ linkId: 'l-desk', name: 'tow\u202eer' }]);

    await expect(runTool('allow_pc_more', { pc: 'desk', allow: true }, yes.cards)).rejects.toThrow(
      /^desk helps this PC — the choice is made on desk$/,
    );
    await expect(runTool('allow_pc_more', { pc: 'laptop', allow: false }, yes.cards)).resolves.toBe(
      'laptop can no longer open more helpers here',
    );
    expect(fake.callsOf('peer_set_more')).toEqual([{ linkId: 'l-lap', allow: false }]);

    const no = fakeCards(false);
    await expect(runTool('remove_pc', { pc: 'laptop' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked.map((a) => [a.items, a.warn])).toEqual([[['laptop'], "This can't be undone"]]);
    expect(fake.callsOf('peer_remove')).toEqual([]);
    await expect(runTool('remove_pc', { pc: 'laptop' }, yes.cards)).resolves.toBe('disconnected laptop');
    expect(usePeerStore.getState().peers.map((p) => p.name)).toEqual(['desk']);
  });

  test('two PCs of one name are two PCs, named apart by their labels and never both by the name', async () => {
    const twin = { ...LAPTOP, linkId: 'l-top2', name: 'Laptop', status: 'online' };
    linked(DESK, LAPTOP, twin);
    fake.on('peer_remove', ({ linkId }) => {
      list = list.filter((l) => l.linkId !== linkId);
      return null;
    });
    const { cards } = fakeCards(true);
    await expect(runTool('list_pcs', {}, cards)).resolves.toMatch(/^laptop #l-la · .*\nLaptop #l-to · /m);
    for (const tool of ['remove_pc', 'allow_pc_more', 'read_pc_screen'])
      await expect(runTool(tool, { pc: 'laptop', allow: true }, cards), tool).rejects.toThrow(
        /^more than one linked PC is called "laptop" \(laptop #l-la, Laptop #l-to\) — say which$/,
      );
    await expect(runTool('remove_pc', { pc: 'laptop #l-to' }, cards)).resolves.toBe(
      'disconnected Laptop #l-to',
    );
    expect(fake.callsOf('peer_remove')).toEqual([{ linkId: 'l-top2' }]);
  });
});
