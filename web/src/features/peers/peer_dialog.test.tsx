import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { Sidebar } from '../servers/sidebar';
import { ClipBanner, JoinAskCard } from './peer_ask';
import { PeerDialog, PREVIEW_QUIET_MS } from './peer_dialog';
import { openPeerDialog, resetPeerStore, usePeerStore } from './peer_store';

const CODE = 'corvella-join:AAAA';
const preview = {
  hostName: 'desk',
  leadName: 'api',
  serverName: 'build box',
  lanOnly: false,
  lanAddr: '',
  expiresAt: Date.now() + 600_000,
  expired: false,
  mouse: true,
};
const ask = (linkId: string, guestName: string) => ({
  linkId,
  guestName,
  emoji: ['🐙', '🍋', '🚲'],
  os: 'linux',
});
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const until = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
const el = <T extends Element = HTMLElement>(selector: string) =>
  document.querySelector(selector) as T | null;
const click = (selector: string) => fireEvent.click(el(selector) as HTMLElement);

let fake: FakeBackend;
const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  resetPeerStore();
  fake = installFakeBackend({
    commands: {
      peer_list: () => [],
      peer_join_preview: () => preview,
      local_home_dir: () => '/home/me',
      claude_sessions_local: () => [],
      peer_join_answer: () => null,
      telemetry_count: () => null,
    },
  });
  useStore.setState({ locale: 'en', toastMsg: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  fake.uninstall();
  useStore.setState(initial, true);
});

describe('the join tab', () => {
  test('a text without the prefix is refused at once; a code is read only after a quiet moment', async () => {
    vi.useFakeTimers();
    openPeerDialog('join');
    render(<PeerDialog />);
    const box = el<HTMLTextAreaElement>('.peer-code-box') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: 'hello' } });
    expect(screen.getByText(/This is not a Corvella invite code/)).toBeTruthy();
    fireEvent.change(box, { target: { value: 'corvella-join:A' } });
    await act(async () => void vi.advanceTimersByTime(PREVIEW_QUIET_MS - 50));
    fireEvent.change(box, { target: { value: CODE } });
    await act(async () => void vi.advanceTimersByTime(PREVIEW_QUIET_MS - 50));
    expect(fake.callsOf('peer_join_preview')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(fake.callsOf('peer_join_preview')).toEqual([{ code: CODE }]);
    vi.useRealTimers();
    await until(() => expect(screen.getByText('desk')).toBeTruthy());
  });

  test('the helper asks at first; its choices are kept for the link it joins', async () => {
    fake.on('peer_join', () => ({ linkId: 'L', emoji: ['1', '2', '3'] }));
    usePeerStore.setState({ me: 'laptop' });
    openPeerDialog('join', CODE);
    render(<PeerDialog />);
    await until(() => expect(el('.peer-name')).toBeTruthy());
    expect(el<HTMLInputElement>('.peer-name')?.value).toBe('laptop');
    const skip = el<HTMLInputElement>('.peer-skip') as HTMLInputElement;
    expect(skip.checked).toBe(false);
    expect(screen.getByText(/waits for a click on that PC/)).toBeTruthy();

    fireEvent.change(el('.peer-agent') as HTMLElement, { target: { value: 'opencode' } });
    expect(el('.peer-skip')).toBeNull();
    fireEvent.change(el('.peer-agent') as HTMLElement, { target: { value: 'codex' } });
    click('.peer-join');
    await until(() => expect(usePeerStore.getState().joining?.state).toBe('wait'));
    expect(fake.callsOf('peer_join')).toEqual([{ code: CODE, pcName: 'laptop' }]);
    expect(localStorage.getItem('corvella.peer.helperSkip.L')).toBeNull();
    expect(localStorage.getItem('corvella.peer.helperAgent.L')).toBe('codex');
    expect(screen.getByText('Waiting for the main PC to allow')).toBeTruthy();
  });

  test('an empty name cannot join; a failed join shows why', async () => {
    fake.on('peer_join', () => {
      throw 'peer.err.inviteUsed';
    });
    openPeerDialog('join', CODE);
    render(<PeerDialog />);
    await until(() => expect(el('.peer-name')).toBeTruthy());
    const join = el<HTMLButtonElement>('.peer-join') as HTMLButtonElement;
    expect(join.disabled).toBe(true);
    fireEvent.change(el('.peer-name') as HTMLElement, { target: { value: '  laptop ' } });
    expect(join.disabled).toBe(false);
    click('.peer-join');
    await until(() => expect(screen.getByText(/This invite has already been used/)).toBeTruthy());
    expect(fake.callsOf('peer_join')).toEqual([{ code: CODE, pcName: 'laptop' }]);
    cleanup();
  });

  // The expiry is the main PC's time: this PC's clock, hours off either way,
  // says what it thinks but never keeps the join from being tried.
  test.each([
    ["past by this PC's clock", { expired: true }],
    ["hours past by this PC's clock", { expiresAt: Date.now() - 7_200_000 }],
  ])('a code %s can still be joined, and the page says the main PC decides', async (_name, seen) => {
    fake.on('peer_join_preview', () => ({ ...preview, ...seen }));
    openPeerDialog('join', 'corvella-join:OLD');
    render(<PeerDialog />);
    await until(() => expect(screen.getByText(/the main PC decides whether it still holds/)).toBeTruthy());
    expect(screen.queryByText('This code has expired')).toBeNull();
    fireEvent.change(el('.peer-name') as HTMLElement, { target: { value: 'laptop' } });
    expect(el<HTMLButtonElement>('.peer-join')?.disabled).toBe(false);
    click('.peer-join');
    await until(() =>
      expect(fake.callsOf('peer_join')).toEqual([{ code: 'corvella-join:OLD', pcName: 'laptop' }]),
    );
  });
});

describe('the invite tab', () => {
  const leadTab = fixtureTab('t1', [fixturePane('p1', { kind: 'ssh', serverId: 'srv', sessionId: 's1' })], {
    title: 'api',
  });
  const invite = (expiresAt: number) => ({
    linkId: 'L',
    link: '',
    code: `corvella-join:${'X'.repeat(60)}`,
    expiresAt,
    address: '',
    lanOnly: false,
    lanAddr: '',
  });

  test('without a tab to lead from there is no form', () => {
    openPeerDialog('invite');
    render(<PeerDialog />);
    expect(screen.getByText(/There is no tab to lead from/)).toBeTruthy();
    expect(el('.peer-create')).toBeNull();
  });

  test('a private address warns; the code card copies the code; the joined link closes the card', async () => {
    useStore.setState({
      tabs: [leadTab],
      activeTabId: 't1',
      servers: [{ id: 'srv', name: 'box', host: '192.168.1.5' }],
    });
    fake.on('peer_invite', () => invite(Date.now() + 600_000));
    openPeerDialog('invite');
    render(<PeerDialog />);
    expect(el('.peer-private')?.textContent).toContain('192.168.1.5');
    fireEvent.change(el('.peer-address') as HTMLElement, { target: { value: 'box.example.com ' } });
    expect(el('.peer-private')).toBeNull();
    click('.peer-create');
    await until(() => expect(screen.getByText('Copy code')).toBeTruthy());
    expect(fake.callsOf('peer_invite')).toEqual([
      { serverId: 'srv', leadSid: 's1', address: 'box.example.com', mouse: true },
    ]);
    expect(localStorage.getItem('corvella.peer.addr.srv')).toBe('box.example.com');
    expect(el('.peer-code')?.textContent).toBe(`corvella-join:${'X'.repeat(26)}…`);
    fireEvent.click(screen.getByText('Copy code'));
    await until(() => expect(fake.clipboard).toBe(invite(0).code));
    expect(screen.getByText('✓ Copied')).toBeTruthy();

    act(() => usePeerStore.setState({ peers: [fixtureLink('L', 'laptop')] }));
    expect(screen.getByText("'laptop' is linked")).toBeTruthy();
  });

  test('a code whose time ran out hides the copy buttons and offers a new one', async () => {
    useStore.setState({ tabs: [leadTab], activeTabId: 't1', servers: [] });
    fake.on('peer_invite', () => invite(Date.now() - 1));
    openPeerDialog('invite');
    render(<PeerDialog />);
    expect(el('.peer-lan-only')).toBeTruthy();
    click('.peer-create');
    await until(() => expect(screen.getByText(/This code has expired/)).toBeTruthy());
    expect(screen.queryByText('Copy code')).toBeNull();
    expect(fake.callsOf('peer_invite')[0]).toEqual({ leadSid: 's1', mouse: true });
    click('.peer-again');
    await until(() => expect(fake.callsOf('peer_invite')).toHaveLength(2));
  });
});

describe('the join ask and the banner', () => {
  test('two asks come one after the other; Deny has the focus and Escape denies', async () => {
    const before = document.createElement('button');
    document.body.appendChild(before);
    before.focus();
    usePeerStore.setState({ asks: [ask('a', 'laptop'), ask('b', 'tablet')] });
    render(<JoinAskCard />);
    expect(screen.getByText("'laptop' wants to link")).toBeTruthy();
    expect(document.activeElement).toBe(el('.peer-deny'));
    fireEvent.keyDown(document, { key: 'Escape' });
    await until(() => expect(screen.getByText("'tablet' wants to link")).toBeTruthy());
    expect(fake.callsOf('peer_join_answer')[0]).toEqual({
      linkId: 'a',
      allow: false,
      emoji: ask('a', '').emoji,
    });
    click('.peer-allow');
    await until(() => expect(el('.peer-ask')).toBeNull());
    expect(fake.callsOf('peer_join_answer')[1]).toMatchObject({ linkId: 'b', allow: true });
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  test('the banner opens the join tab with the code it found', async () => {
    usePeerStore.setState({ clipCode: CODE });
    render(
      <>
        <ClipBanner />
        <PeerDialog />
      </>,
    );
    fireEvent.click(screen.getByText('Join'));
    expect(usePeerStore.getState().dialog).toEqual({ mode: 'join', code: CODE });
    expect(screen.queryByText('You copied a Corvella invite code')).toBeNull();
    await settle();
  });

  test('"Link PC" in the sidebar opens the invite tab', () => {
    render(<Sidebar />);
    fireEvent.click(screen.getByText('Link PC'));
    expect(usePeerStore.getState().dialog).toEqual({ mode: 'invite', code: null });
  });
});
