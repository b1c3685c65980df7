import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { resetPeerStore, usePeerStore } from './peer_store';
import { PeerViewer } from './peer_viewer';

const until = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
let fake: FakeBackend;
let screenText: () => unknown;
const initial = useStore.getState();

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  screenText = () => 'hello';
  fake = installFakeBackend({ commands: { peer_screen: () => screenText() } });
  useStore.setState({
    locale: 'en',
    tabs: [fixtureTab('lead', [fixturePane('p')]), fixtureTab('other', [fixturePane('q')])],
    activeTabId: 'lead',
  });
  usePeerStore.setState({ peers: [fixtureLink('L', 'desk')] });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  useStore.setState(initial, true);
});

const open = (extra = {}) =>
  act(() => usePeerStore.setState({ viewer: { linkId: 'L', sid: 's1', title: 'desk:api', ...extra } }));
const body = () => document.querySelector('.peer-viewer-body') as HTMLElement;

describe('the screen viewer', () => {
  test('draws the screen with its rules, keeps it through a failure and says why', async () => {
    screenText = () => `top\n${'─'.repeat(20)}\n${'─'.repeat(11)}\nend  \n\n`;
    render(<PeerViewer />);
    open();
    await until(() => expect(body().textContent).toContain('end'));
    expect(body().querySelectorAll('hr')).toHaveLength(1);
    expect([...body().children].map((c) => c.textContent)).toEqual(['top', '', '─'.repeat(11), 'end']);
    expect(fake.callsOf('peer_screen')[0]).toEqual({ linkId: 'L', sid: 's1' });
    screenText = () => {
      throw 'peer.err.peerOffline|desk';
    };
    await until(() =>
      expect(screen.getByText("⚠ Not connected to 'desk' — it shows again once the PC is back")).toBeTruthy(),
    );
    expect(body().textContent).toContain('end');
  });

  test('before any screen it says it is fetching, then that it tries again', async () => {
    screenText = () => {
      throw 'peer.err.noReply|desk|13';
    };
    render(<PeerViewer />);
    open();
    expect(screen.getByText('Fetching the screen from desk…')).toBeTruthy();
    await until(() => expect(screen.getByText('Reaching desk again…')).toBeTruthy());
  });

  test('a screen waits while the person selects in it', async () => {
    let n = 0;
    screenText = () => `screen ${++n}`;
    render(<PeerViewer />);
    open();
    await until(() => expect(body().textContent).toBe('screen 1'));
    fireEvent.pointerDown(body());
    await until(() => expect(fake.callsOf('peer_screen').length).toBeGreaterThan(2));
    expect(body().textContent).toBe('screen 1');
    fireEvent.pointerUp(document);
    await until(() => expect(body().textContent).not.toBe('screen 1'));
  });

  test.each([
    ['its link goes', () => usePeerStore.setState({ peers: [] })],
    ['another tab becomes active', () => useStore.setState({ activeTabId: 'other' })],
    [
      'Escape is pressed in it',
      () => fireEvent.keyDown(document.querySelector('.peer-viewer') as HTMLElement, { key: 'Escape' }),
    ],
    ['its × is pressed', () => fireEvent.click(screen.getByTitle('Close'))],
    [
      'a tab is pressed',
      () => fireEvent.pointerDown(document.querySelector('[data-tab-id="other"]') as HTMLElement),
    ],
  ])('a full view closes when %s', (_, act_) => {
    render(
      <>
        <div data-tab-id="other" />
        <div className="peer-sub-row" />
        <PeerViewer />
      </>,
    );
    open();
    expect(document.querySelector('.peer-viewer')).toBeTruthy();
    act(act_);
    expect(usePeerStore.getState().viewer).toBeNull();
  });

  test("a press on another of the linked PC's tabs in the sidebar leaves the view to switch", () => {
    render(
      <>
        <div className="project-row peer-sub-row" />
        <PeerViewer />
      </>,
    );
    open();
    fireEvent.pointerDown(document.querySelector('.peer-sub-row') as HTMLElement);
    expect(usePeerStore.getState().viewer).not.toBeNull();
  });

  test('docked, it shows only under its lead tab and goes with it; typing there says where to type', () => {
    render(<PeerViewer />);
    open({ leadTabId: 'lead', dock: true });
    expect(document.querySelector('.peer-viewer.docked')).toBeTruthy();
    fireEvent.keyDown(document.querySelector('.peer-viewer') as HTMLElement, { key: 'x' });
    expect(screen.getByText(/click the lead terminal above to type/)).toBeTruthy();
    act(() => useStore.setState({ activeTabId: 'other' }));
    expect(document.querySelector('.peer-viewer')).toBeNull();
    expect(usePeerStore.getState().viewer).not.toBeNull();
    act(() => useStore.setState({ activeTabId: 'lead' }));
    fireEvent.click(screen.getByText('⬜ Full view'));
    expect(usePeerStore.getState().viewer?.dock).toBe(false);
    fireEvent.click(screen.getByText('⬓ Below the lead'));
    expect(usePeerStore.getState().viewer?.dock).toBe(true);
    act(() => useStore.setState({ tabs: [fixtureTab('other', [fixturePane('q')])], activeTabId: 'other' }));
    expect(usePeerStore.getState().viewer).toBeNull();
  });
});
