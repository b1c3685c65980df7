import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { panesOf } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixtureLink } from '../../testing/peer_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { MoreHelperItems, openMoreHelper } from './peer_more_menu';
import { resetPeerStore, usePeerStore } from './peer_store';

let fake: FakeBackend;
const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  fake = installFakeBackend({ commands: { peer_list: () => [], coord_update: () => null } });
  useStore.setState({
    locale: 'en',
    toastMsg: null,
    tabs: [
      fixtureTab('t', [fixturePane('a', { sessionId: 's1' }), fixturePane('b', { sessionId: 's2' })], {
        activePaneId: 'b',
      }),
      fixtureTab('new', [fixturePane('n')]),
      fixtureTab('h', [fixturePane('h1', { sessionId: 's3' })], {
        peerHelper: { linkId: 'G', hostName: 'x', leadName: 'y' },
      }),
    ],
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  useStore.setState(initial, true);
});

describe('one more helper', () => {
  test.each([
    [
      'a new helper',
      { linkId: 'M', exists: false, cwd: '/srv/api' },
      "Opened this tab's helper on 'desk'\nFolder: /srv/api",
    ],
    ['one that was there', { linkId: 'M', exists: true }, "This tab already has a helper on 'desk'"],
  ])('the active pane joins coordination and asks for %s', async (_, answer, told) => {
    fake.on('peer_open_more', () => answer);
    await openMoreHelper('t', 'desk');
    expect(fake.callsOf('peer_open_more')).toEqual([{ pc: 'desk', leadSid: 's2' }]);
    expect(panesOf(useStore.getState().tabs[0].layout)[1].coordAllow).toBe(true);
    expect(useStore.getState().toastMsg).toBe(told);
  });

  test('a refusal is told in words; a tab without a session asks nothing', async () => {
    fake.on('peer_open_more', () => {
      throw 'peer.err.moreFull|desk|4';
    });
    await openMoreHelper('t', 'desk');
    expect(useStore.getState().toastMsg).toBe("'desk' already has 4 helpers — disconnect one and try again");
    await openMoreHelper('new', 'desk');
    expect(useStore.getState().toastMsg).toBe("This tab isn't connected yet. Try again once it is.");
    expect(fake.callsOf('peer_open_more')).toHaveLength(1);
  });

  test('the menu offers each linked PC once and marks the one that already helps; a helper tab gets none', () => {
    usePeerStore.setState({
      peers: [fixtureLink('L1', 'desk', { leadSid: 's1' }), fixtureLink('L2', 'attic')],
    });
    const close = vi.fn();
    const { rerender } = render(<MoreHelperItems tabId="t" close={close} />);
    expect(
      [...document.querySelectorAll('[role="menuitem"]')].map((b) => [
        b.textContent,
        (b as HTMLButtonElement).disabled,
      ]),
    ).toEqual([
      ["Open this tab's helper on attic", false],
      ['This tab has a helper on desk', true],
    ]);
    fake.on('peer_open_more', () => ({ linkId: 'M', exists: false }));
    fireEvent.click(screen.getByText("Open this tab's helper on attic"));
    expect(close).toHaveBeenCalled();
    rerender(<MoreHelperItems tabId="h" close={close} />);
    expect(document.querySelectorAll('[role="menuitem"]')).toHaveLength(0);
  });
});
