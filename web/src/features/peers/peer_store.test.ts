import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixtureLink } from '../../testing/peer_fixtures';
import { notePushedTelemetryMode } from '../stats/count_feature';
import { compareVersions, FOLLOW_RETRY_MS, followTarget, makeFollower } from './peer_follow';
import { peerErrorText } from './peer_errors';
import { helperAgent, helperCwd, helperSkips, storeHelperPrefs } from './peer_prefs';
import { lookAtClipboard, startPeerStore, takeDeepLink, type PeerStartDeps } from './peer_start';
import {
  answerJoin,
  closePeerDialog,
  joinLink,
  onNewPeerList,
  openPeerDialog,
  peersChanged,
  refreshPeers,
  removeLink,
  renameLink,
  resetPeerStore,
  takeJoinResult,
  usePeerStore,
  type PeerLink,
} from './peer_store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const ask = (linkId: string) => ({
  linkId,
  guestName: `pc-${linkId}`,
  emoji: ['🐙', '🍋', '🚲'],
  os: 'linux',
});
const CODE = 'corvella-join:AAAA';

let fake: FakeBackend;
let list: PeerLink[];
const initial = useStore.getState();
beforeAll(async () => {
  await loadMessages('en');
  await loadMessages('ja');
});
beforeEach(() => {
  localStorage.clear();
  resetPeerStore();
  list = [];
  fake = installFakeBackend({
    commands: {
      peer_list: () => list,
      peer_me: () => ({ pcName: 'laptop' }),
      peer_take_deep_link: () => null,
      peer_join_answer: () => null,
      telemetry_count: () => null,
    },
  });
  useStore.setState({ locale: 'en', toastMsg: null });
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
});

describe('the message of a failure of the peer links', () => {
  test.each([
    [
      'a code with two places fills both',
      'peer.err.connectFail|10.0.0.5:22|refused',
      "Can't connect to 10.0.0.5:22: refused",
    ],
    ['the second place may be empty', 'peer.err.connectFail|10.0.0.5:22', "Can't connect to 10.0.0.5:22: "],
    ['the second argument keeps its bars', 'peer.err.connectFail|h|a|b', "Can't connect to h: a|b"],
    [
      'a nested failure is localized',
      'peer.err.mbox|peer.err.lanLost',
      'Mailbox: The connection to that PC on this network dropped',
    ],
    [
      'a nested failure with its own arguments',
      'peer.err.serverMbox|peer.err.connectFail|h|x',
      "Server mailbox: Can't connect to h: x",
    ],
    ['a code with one place takes the whole argument', 'peer.err.mbox|a|b', 'Mailbox: a|b'],
    ['a code without arguments', 'peer.err.denied', 'The main PC declined the join'],
    ['an argument that reads like a place stays', 'peer.err.mbox|{b}', 'Mailbox: {b}'],
    ['an unknown code comes as it came', 'peer.err.noSuchCode|x', 'peer.err.noSuchCode|x'],
    ['a plain text comes as it came', 'bad key', 'bad key'],
    ['a code with other characters is no code', 'peer.err.no-link', 'peer.err.no-link'],
    ['an empty code is no code', 'peer.err.', 'peer.err.'],
  ])('%s', (_, error, text) => {
    expect(peerErrorText(error, 'en')).toBe(text);
  });

  test('an error object gives its message, in the chosen language', () => {
    expect(peerErrorText(new Error('peer.err.inviteUsed'), 'ja')).not.toBe('peer.err.inviteUsed');
    expect(peerErrorText(new Error('peer.err.inviteUsed'), 'en')).toBe('This invite has already been used');
  });
});

describe('the link list', () => {
  test('a denied ask stays away while the list still carries it; an allowed one may come back', async () => {
    list = [
      fixtureLink('a', 'A', { status: 'pending', ask: ask('a') }),
      fixtureLink('b', 'B', { status: 'pending', ask: ask('b') }),
    ];
    await refreshPeers();
    expect(usePeerStore.getState().asks.map((x) => x.linkId)).toEqual(['a', 'b']);

    await answerJoin('a', false);
    await answerJoin('b', true);
    expect(fake.callsOf('peer_join_answer')).toEqual([
      { linkId: 'a', allow: false, emoji: ask('a').emoji },
      { linkId: 'b', allow: true, emoji: ask('b').emoji },
    ]);
    // Something else changes, so the next list is taken in.
    list = [...list, fixtureLink('c', 'C')];
    await refreshPeers();
    expect(usePeerStore.getState().asks.map((x) => x.linkId)).toEqual(['b']);
  });

  test('a failed answer is told, and the ask stays answered only after a denial', async () => {
    fake.on('peer_join_answer', () => {
      throw 'peer.err.joinChanged';
    });
    usePeerStore.setState({ asks: [ask('a')] });
    await answerJoin('a', false);
    expect(useStore.getState().toastMsg).toMatch(/compare the pictures/);
    expect(usePeerStore.getState().asks).toEqual([]);
  });

  test('of overlapping refreshes only the last one started counts; an unchanged list does nothing', async () => {
    const taken = vi.fn();
    onNewPeerList(taken);
    const answers: Array<(v: unknown) => void> = [];
    fake.on('peer_list', () => new Promise((resolve) => answers.push(resolve)));
    const first = refreshPeers();
    const second = refreshPeers();
    await settle();
    answers[1]([fixtureLink('new', 'New')]);
    await second;
    answers[0]([fixtureLink('old', 'Old')]);
    await first;
    expect(usePeerStore.getState().peers.map((p) => p.linkId)).toEqual(['new']);
    expect(taken).toHaveBeenCalledTimes(1);

    fake.on('peer_list', () => [fixtureLink('new', 'New')]);
    await refreshPeers();
    expect(taken).toHaveBeenCalledTimes(1);

    fake.on('peer_list', () => ({ not: 'a list' }));
    await refreshPeers();
    expect(usePeerStore.getState().peers).toEqual([]);

    fake.on('peer_list', () => {
      throw 'loading';
    });
    usePeerStore.setState({ peers: [fixtureLink('kept', 'Kept')] });
    await refreshPeers();
    expect(usePeerStore.getState().peers.map((p) => p.linkId)).toEqual(['kept']);
  });

  test('a burst of changes told is one fetch and one change of the rows, and those told meanwhile one more', async () => {
    // Bursts of every size, each told change a new name of the linked PC.
    for (const burst of [1, 2, 50, 3000]) {
      resetPeerStore();
      usePeerStore.setState({ peers: [] });
      let fetches = 0;
      let named = 0;
      const answers: Array<() => void> = [];
      fake.on('peer_list', () => {
        fetches++;
        const now = [fixtureLink('x', `name ${named}`)];
        return new Promise((resolve) => answers.push(() => resolve(now)));
      });
      let changes = 0;
      const stop = usePeerStore.subscribe((s, before) => {
        if (s.peers !== before.peers) changes++;
      });
      for (let i = 0; i < burst; i++) {
        named++;
        peersChanged();
      }
      await vi.waitFor(() => expect(answers.length).toBe(1), { timeout: 60_000 });
      // Told while the fetch is on its way.
      for (let i = 0; i < burst; i++) {
        named++;
        peersChanged();
      }
      answers[0]();
      await vi.waitFor(() => expect(answers.length).toBe(2), { timeout: 60_000 });
      answers[1]();
      await vi.waitFor(() => expect(usePeerStore.getState().peers[0]?.name).toBe(`name ${2 * burst}`), {
        timeout: 60_000,
      });
      await settle();
      expect(fetches, `${burst} told`).toBe(2);
      expect(changes, `${burst} told`).toBe(2);
      stop();
    }
  });

  test('a rename shows at once and a failed one is told; a removal forgets the helper choices', async () => {
    list = [fixtureLink('a', 'Laptop')];
    await refreshPeers();
    fake.on('peer_rename', () => {
      throw 'peer.err.badName';
    });
    const renaming = renameLink('a', '  Desk ');
    expect(usePeerStore.getState().peers[0].name).toBe('Desk');
    await renaming;
    expect(fake.callsOf('peer_rename')).toEqual([{ linkId: 'a', name: 'Desk' }]);
    expect(useStore.getState().toastMsg).toBe("The name is empty or contains ':'");
    await renameLink('a', '   ');
    expect(fake.callsOf('peer_rename')).toHaveLength(1);

    storeHelperPrefs('a', '/work', 'codex', true);
    fake.on('peer_remove', () => null);
    await removeLink('a');
    expect([helperCwd('a'), helperAgent('a'), helperSkips('a')]).toEqual(['', 'claude', false]);
  });
});

describe('a join from this PC', () => {
  test('a result that beats the answer keeps its state and gains the pictures', async () => {
    fake.on(
      'peer_join',
      () => new Promise((resolve) => setTimeout(() => resolve({ linkId: 'L', emoji: ['1', '2', '3'] }), 0)),
    );
    openPeerDialog('join', CODE);
    const joining = joinLink(CODE, 'laptop', '', 'claude', false);
    takeJoinResult({ linkId: 'L', ok: false, error: 'peer.err.denied' });
    await joining;
    expect(usePeerStore.getState().joining).toEqual({
      linkId: 'L',
      emoji: ['1', '2', '3'],
      state: 'error',
      error: 'peer.err.denied',
    });
  });

  test('the answer waits for the result, which keeps the pictures; a result without error says no', async () => {
    fake.on('peer_join', () => ({ linkId: 'L', emoji: ['1', '2', '3'] }));
    openPeerDialog('join', CODE);
    await joinLink(CODE, 'laptop', '', 'claude', false);
    expect(usePeerStore.getState().joining?.state).toBe('wait');
    closePeerDialog();
    expect(usePeerStore.getState().joining?.state).toBe('wait');
    takeJoinResult({ linkId: 'L', ok: false });
    expect(usePeerStore.getState().joining).toEqual({
      linkId: 'L',
      emoji: ['1', '2', '3'],
      state: 'error',
      error: 'The main PC said no',
    });
    // No dialog was open, so the person hears of it.
    expect(useStore.getState().toastMsg).toBe('The main PC said no');
    closePeerDialog();
    expect(usePeerStore.getState().joining).toBeNull();
  });

  test('success turns coordination on and, without a dialog, says so with the trust note', () => {
    useStore.setState({ settings: { coordEnabled: false } as never });
    takeJoinResult({ linkId: 'L', ok: true });
    expect(useStore.getState().settings?.coordEnabled).toBe(true);
    expect(useStore.getState().toastMsg).toMatch(/^Linked\. Opening the helper tab\nThe first time/);
  });

  test.each([
    ['asking, the default agent', '/w', 'claude', false, { cwd: '/w', agent: null, skip: null }],
    ['skipping with another agent', ' /w ', 'codex', true, { cwd: '/w', agent: 'codex', skip: '1' }],
    ['no folder and an unknown agent', '  ', 'vim', false, { cwd: null, agent: null, skip: null }],
  ])('the helper choices are kept per link: %s', async (_, folder, agent, skip, stored) => {
    notePushedTelemetryMode('on');
    fake.on('peer_join', () => ({ linkId: 'L', emoji: [] }));
    await joinLink(CODE, 'laptop', folder, agent, skip);
    expect({
      cwd: localStorage.getItem('corvella.peer.helperCwd.L'),
      agent: localStorage.getItem('corvella.peer.helperAgent.L'),
      skip: localStorage.getItem('corvella.peer.helperSkip.L'),
    }).toEqual(stored);
    expect(fake.callsOf('telemetry_count')).toEqual([{ name: 'peer_link' }]);
  });

  test.each([
    [null, false],
    ['1', true],
    ['0', false],
    ['yes', false],
  ])('a stored skip choice %j reads as skipping: %s', (value, skips) => {
    if (value !== null) localStorage.setItem('corvella.peer.helperSkip.L', value);
    expect(helperSkips('L')).toBe(skips);
  });

  test('a failed join is answered to the form and counts nothing', async () => {
    fake.on('peer_join', () => {
      throw 'peer.err.inviteExpired';
    });
    await expect(joinLink(CODE, 'laptop', '', 'claude', false)).rejects.toBe('peer.err.inviteExpired');
    expect(fake.callsOf('telemetry_count')).toEqual([]);
    expect(usePeerStore.getState().joining).toBeNull();
  });
});

describe('codes from deep links and the clipboard', () => {
  test.each([
    [
      'a code opens the join form, replacing the open dialog',
      ` ${CODE} `,
      null,
      { mode: 'join', code: CODE },
    ],
    ['the prefix alone is no code', 'corvella-join:', null, { mode: 'invite', code: null }],
    ['another text is no code', 'https://example.com', null, { mode: 'invite', code: null }],
    ['a join waiting for its host keeps the dialog', CODE, 'wait', { mode: 'invite', code: null }],
    ['a finished join does not hold it back', CODE, 'ok', { mode: 'join', code: CODE }],
  ] as const)('%s', (_, code, state, dialog) => {
    openPeerDialog('invite');
    if (state) usePeerStore.setState({ joining: { linkId: 'L', emoji: [], state, error: '' } });
    const raise = vi.fn();
    takeDeepLink(code, raise);
    expect(usePeerStore.getState().dialog).toEqual(dialog);
    expect(raise).toHaveBeenCalledTimes(dialog.mode === 'join' ? 1 : 0);
  });

  test('a code is offered once, and never one already opened or used', async () => {
    const read = vi.fn(async () => CODE);
    await lookAtClipboard(read);
    expect(usePeerStore.getState().clipCode).toBe(CODE);
    openPeerDialog('join', usePeerStore.getState().clipCode);
    expect(usePeerStore.getState().clipCode).toBeNull();
    closePeerDialog();
    await lookAtClipboard(read);
    expect(usePeerStore.getState().clipCode).toBeNull();

    takeDeepLink('corvella-join:DEEP', () => {});
    closePeerDialog();
    await lookAtClipboard(async () => ' corvella-join:DEEP\n');
    expect(usePeerStore.getState().clipCode).toBeNull();

    fake.on('peer_join', () => ({ linkId: 'L', emoji: [] }));
    await joinLink('corvella-join:USED', 'laptop', '', 'claude', false);
    usePeerStore.setState({ joining: null });
    await lookAtClipboard(async () => 'corvella-join:USED');
    expect(usePeerStore.getState().clipCode).toBeNull();
  });

  test.each([
    ['a dialog is open', () => openPeerDialog('invite')],
    [
      'a join is shown',
      () => usePeerStore.setState({ joining: { linkId: 'L', emoji: [], state: 'ok', error: '' } }),
    ],
  ])('the clipboard is not read while %s', async (_, setUp) => {
    setUp();
    const read = vi.fn(async () => CODE);
    await lookAtClipboard(read);
    expect(read).not.toHaveBeenCalled();
    expect(usePeerStore.getState().clipCode).toBeNull();
  });

  test('a clipboard that cannot be read offers nothing', async () => {
    await lookAtClipboard(() => Promise.reject(new Error('denied')));
    expect(usePeerStore.getState().clipCode).toBeNull();
  });
});

describe('the store in the page', () => {
  const deps = (extra: Partial<PeerStartDeps> = {}): PeerStartDeps => ({
    hidden: () => false,
    follow: () => {},
    linkViews: () => {},
    openHelper: () => {},
    readClipboard: async () => '',
    raiseWindow: () => {},
    onFocus: () => () => {},
    ...extra,
  });

  test('hears the six events and lets go of them all', async () => {
    const openHelper = vi.fn();
    const linkViews = vi.fn();
    const raiseWindow = vi.fn();
    fake.on('peer_take_deep_link', () => CODE);
    const stop = startPeerStore(deps({ openHelper, linkViews, raiseWindow }));
    await vi.waitFor(() => expect(usePeerStore.getState().dialog).toEqual({ mode: 'join', code: CODE }), {
      timeout: 60_000,
    });
    expect(usePeerStore.getState().me).toBe('laptop');
    expect(raiseWindow).toHaveBeenCalled();

    fake.push('peer-join-ask', ask('a'));
    fake.push('peer-join-ask', ask('a'));
    fake.push('peer-join-ask', ask('b'));
    fake.push('peer-join-ask-lapsed', { linkId: 'a' });
    fake.push('peer-open-helper', { linkId: 'L', briefing: 'hi' });
    list = [fixtureLink('x', 'X')];
    fake.push('peer-changed', null);
    await vi.waitFor(() => expect(usePeerStore.getState().peers.map((p) => p.linkId)).toEqual(['x']), {
      timeout: 60_000,
    });
    expect(usePeerStore.getState().asks.map((x) => x.linkId)).toEqual(['b']);
    expect(openHelper).toHaveBeenCalledWith({ linkId: 'L', briefing: 'hi' });
    expect(linkViews).toHaveBeenLastCalledWith(list);

    closePeerDialog();
    fake.push('peer-join-result', { linkId: 'L', ok: false, error: 'peer.err.inviteUsed' });
    fake.push('peer-deep-link', { code: 'corvella-join:NEXT' });
    await vi.waitFor(() => expect(usePeerStore.getState().dialog?.code).toBe('corvella-join:NEXT'), {
      timeout: 60_000,
    });
    expect(useStore.getState().toastMsg).toBe('This invite has already been used');

    stop();
    await settle();
    expect(fake.listenerCount()).toBe(0);
  });

  test('a focus of the window looks at the clipboard', async () => {
    let focus = () => {};
    const stop = startPeerStore(
      deps({
        readClipboard: async () => CODE,
        onFocus: (run) => {
          focus = run;
          return () => {};
        },
      }),
    );
    focus();
    await vi.waitFor(() => expect(usePeerStore.getState().clipCode).toBe(CODE), { timeout: 60_000 });
    stop();
  });
});

describe('following the host to a newer version', () => {
  test.each([
    ['2.40.3', '2.40.3', 0],
    ['2.40.10', '2.40.9', 1],
    ['2.4', '2.4.0', 0],
    ['2.4.x', '2.4.0', 0],
    ['2.39.9', '2.40', -1],
    ['', '0', 0],
    ['3', '2.99.99', 1],
  ])('%j against %j: %i', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  test('only an online guest link of a newer version is followed', () => {
    const peers = [
      fixtureLink('h', 'Host', { role: 'host', version: '9.0.0' }),
      fixtureLink('o', 'Off', { role: 'guest', status: 'offline', version: '9.0.0' }),
      fixtureLink('s', 'Same', { role: 'guest', version: '2.40.3' }),
      fixtureLink('n', 'New', { role: 'guest', version: '2.41.0' }),
    ];
    expect(followTarget(peers, '2.40.3')?.linkId).toBe('n');
    expect(followTarget(peers.slice(0, 3), '2.40.3')).toBeNull();
  });

  test('no update while a helper is busy; a version that installed nothing waits before another try', async () => {
    let busy = true;
    let enabled = true;
    const retries: Array<() => void> = [];
    const install = vi.fn(async () => false);
    const follow = makeFollower({
      enabled: () => enabled,
      version: async () => '2.40.3',
      helperBusy: () => busy,
      install,
      later: (run, ms) => {
        expect(ms).toBe(FOLLOW_RETRY_MS);
        retries.push(run);
      },
    });
    const peers = [fixtureLink('n', 'New', { role: 'guest', version: '2.41.0' })];
    await follow(peers);
    expect(install).not.toHaveBeenCalled();
    busy = false;
    await follow(peers);
    await follow(peers);
    expect(install).toHaveBeenCalledTimes(1);
    retries.forEach((run) => run());
    enabled = false;
    await follow(peers);
    expect(install).toHaveBeenCalledTimes(1);
    enabled = true;
    await follow(peers);
    expect(install).toHaveBeenCalledTimes(2);
  });
});
