import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import type { PeerHelperGroup } from '../tabs/tab_roles';
import { fixtureLink } from '../../testing/peer_fixtures';
import { VerticalTabs } from '../tabs/vertical_tabs';
import { PeerHelperStrip, rowDot } from './peer_helper_strip';
import { resetPeerStore, usePeerStore } from './peer_store';

const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  useStore.setState({
    locale: 'en',
    tabs: [fixtureTab('lead', [fixturePane('p')]), fixtureTab('other', [fixturePane('q')])],
    activeTabId: 'other',
  });
});
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
});

const group = (extra: Partial<PeerHelperGroup> = {}): PeerHelperGroup => ({
  tabId: 'lead',
  leadName: 'api',
  hostName: 'desk',
  linkId: 'L',
  status: 'online',
  panes: [
    { sid: 's1', name: 'helper', state: 'waiting' },
    { sid: 's2', name: 'tests', state: '' },
  ],
  ...extra,
});

test.each([
  ['offline', 'working', 'closed'],
  ['online', 'working', 'working'],
  ['online', 'waiting', 'waiting'],
  ['online', '', 'idle'],
  ['online', 'odd', 'idle'],
])('a %s row in state %j shows the dot %s', (status, state, dot) => {
  expect(rowDot(status, state)).toBe(dot);
});

describe('the helper strip of a lead', () => {
  test('a click views the pane with its lead; a waiting pane says so', () => {
    render(<PeerHelperStrip group={group()} />);
    expect(screen.getByText('waiting for an answer')).toBeTruthy();
    expect(document.querySelector('[data-peer-helper="s2"]')?.getAttribute('title')).toBe(
      "Helper on 'desk' · online",
    );
    fireEvent.click(document.querySelector('[data-peer-helper="s1"]') as HTMLElement);
    expect(usePeerStore.getState().viewer).toEqual({
      linkId: 'L',
      sid: 's1',
      title: 'desk:helper',
      leadTabId: 'lead',
      dock: false,
    });
  });

  test('a link without tabs shows its PC alone and opens nothing; offline it says so', () => {
    render(
      <PeerHelperStrip group={group({ status: 'offline', panes: [{ sid: '', name: '', state: '' }] })} />,
    );
    const row = document.querySelector('[data-peer-helper="L"]') as HTMLElement;
    expect(row.textContent).toContain('desk');
    expect(row.textContent).toContain('offline');
    fireEvent.click(row);
    expect(usePeerStore.getState().viewer).toBeNull();
    fireEvent.contextMenu(row);
    expect((screen.getByText('View') as HTMLButtonElement).disabled).toBe(true);
  });

  test('"Show below the lead" makes the lead active and docks the view', () => {
    render(<PeerHelperStrip group={group()} />);
    fireEvent.contextMenu(document.querySelector('[data-peer-helper="s2"]') as HTMLElement);
    fireEvent.click(screen.getByText('Show below the lead'));
    expect(useStore.getState().activeTabId).toBe('lead');
    expect(usePeerStore.getState().viewer).toMatchObject({ sid: 's2', leadTabId: 'lead', dock: true });
  });

  test('without a known lead tab the menu offers no view below it', () => {
    render(<PeerHelperStrip group={group({ tabId: null })} />);
    fireEvent.contextMenu(document.querySelector('[data-peer-helper="s1"]') as HTMLElement);
    expect(screen.queryByText('Show below the lead')).toBeNull();
    expect(screen.getByText('Disconnect')).toBeTruthy();
  });
});

test("in the tab column a lead's helpers on linked PCs follow its entry", () => {
  useStore.setState({
    activeTabId: null,
    tabs: [
      fixtureTab('lead', [fixturePane('p', { title: 'api', peerLeads: ['L'] })], { title: 'api' }),
      fixtureTab('other', [fixturePane('q')], { title: 'other' }),
    ],
  });
  usePeerStore.setState({
    peers: [
      fixtureLink('L', 'desk', {
        leadName: 'api',
        panes: [{ sid: 's1', name: 'h', state: 'idle', agent: true }],
      }),
    ],
  });
  render(<VerticalTabs />);
  const order = [
    ...document.querySelectorAll('.vtabs-list [data-tab-id], .vtabs-list [data-peer-helper]'),
  ].map((el) => el.getAttribute('data-tab-id') ?? `peer:${el.getAttribute('data-peer-helper')}`);
  expect(order).toEqual(['lead', 'peer:s1', 'other']);
});
