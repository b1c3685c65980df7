import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { fixtureLink } from '../../testing/peer_fixtures';
import { bannerLink, GuestBanner } from './peer_banner';
import { resetPeerStore, usePeerStore } from './peer_store';

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  useStore.setState({ locale: 'en' });
});
afterEach(() => cleanup());

const guest = (id: string, status: string) =>
  fixtureLink(id, `pc-${id}`, { role: 'guest', status, leadName: 'api' });

test.each([
  ['no guest links', [fixtureLink('h', 'host')], null],
  ['an invite is no link yet', [guest('p', 'pending')], null],
  ['online before connecting', [guest('a', 'offline'), guest('b', 'connecting'), guest('c', 'online')], 'c'],
  ['connecting before offline', [guest('a', 'offline'), guest('b', 'connecting')], 'b'],
  ['else the first', [guest('a', 'offline'), guest('b', 'offline')], 'a'],
])('the banner tells of %s', (_, peers, id) => {
  expect(bannerLink(peers)?.linkId ?? null).toBe(id);
});

test('a link that is down says so', () => {
  usePeerStore.setState({ peers: [guest('a', 'online')] });
  const { rerender } = render(<GuestBanner />);
  expect(screen.getByText("Linked to pc-a · helper of lead 'api'")).toBeTruthy();
  usePeerStore.setState({ peers: [guest('a', 'offline')] });
  rerender(<GuestBanner />);
  expect(screen.getByText('Disconnected · reconnecting')).toBeTruthy();
});
