import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { usePeerStore, type PeerLink } from '../peers/peer_store';
import { TabMenu } from './tab_menus';

const initial = useStore.getState();
const initialPeers = usePeerStore.getState();
beforeAll(() => loadMessages('en'));
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
  usePeerStore.setState(initialPeers, true);
});

const en = (key: string, params?: Record<string, string>) => translate('en', key, params);
const SEP = '—';

function tab(id: string, over: Partial<Tab> = {}, pane: Partial<Pane> = {}): Tab {
  const p = {
    id: `${id}-p`,
    kind: 'local',
    status: 'connected',
    launchCwd: `/home/u/${id}`,
    ...pane,
  } as Pane;
  return { id, title: id, layout: { type: 'pane', pane: p }, activePaneId: p.id, ...over };
}

/** The menu's items and separators, top to bottom, as the user reads them. */
function menuRows(tabs: Tab[], tabId: string, peers: Partial<PeerLink>[] = []) {
  useStore.setState({
    locale: 'en',
    tabs,
    servers: [],
    workspaces: [{ id: 'w1', name: 'Alpha', tabs: [] }] as never,
    settings: { ...initial.settings, allowAdminPanes: true, pinnedServers: [] } as never,
  });
  usePeerStore.setState({ peers: peers as PeerLink[] });
  render(<TabMenu tabId={tabId} at={{ x: 0, y: 0 }} close={() => {}} />);
  const menu = document.querySelector('.tab-menu') as HTMLElement;
  return [
    ...menu.querySelectorAll(
      ':scope > button, :scope > .flyout-row > button, :scope > .cascade-row > button, :scope > hr',
    ),
  ].map((el) => (el.tagName === 'HR' ? SEP : (el.textContent ?? '').replace(/\s*›$/, '').trim()));
}

describe('the tab menu', () => {
  test('lists every item in its order when each applies', () => {
    const lead = tab('lead', { workspaceId: 'w1' });
    const helper = tab('helper', { link: { leadPaneId: 'lead-p' } });
    const rows = menuRows([lead, helper], 'lead', [
      { linkId: 'l1', name: 'Studio', role: 'host', status: 'online' },
    ]);
    expect(rows).toEqual([
      en('tab.rename'),
      en('tab.duplicate'),
      en('fork.menu'),
      en('rewind.menu'),
      en('tab.duplicateAdmin'),
      en('tab.pin'),
      en('proj.tabMenu'),
      en('proj.close', { name: 'Alpha' }),
      en('peer.moreMenu', { pc: 'Studio' }),
      SEP,
      en('tab.splitRight'),
      en('tab.splitDown'),
      SEP,
      en('tab.worktreeCleanup'),
      en('review.menu'),
      en('gh.createMenu'),
      en('gh.issuesMenu'),
      SEP,
      en('tab.coordAllowOn'),
      `🔗 ${en('tab.connectMenu')}`,
      `📨 ${en('errand.menu')}…`,
      en('tab.unlink'),
      SEP,
      en('tab.close'),
      en('tab.closeOthers'),
      en('tab.closeRight'),
      en('tab.closeAll'),
    ]);
  });

  // Keys, translated once the catalogue is loaded; the cascade and the errand
  // item carry their icons.
  const label = (key: string) =>
    key === SEP
      ? SEP
      : key === 'tab.connectMenu'
        ? `🔗 ${en(key)}`
        : key === 'errand.menu'
          ? `📨 ${en(key)}…`
          : en(key, { name: 'Alpha' });

  test.each([
    [
      'a lone SSH tab outside projects',
      [tab('solo', {}, { kind: 'ssh', launchCwd: undefined })],
      'solo',
      ['rewind.menu', 'tab.pin', 'proj.tabMenu', SEP, 'tab.closeOthers'],
      ['tab.duplicateAdmin', 'proj.close', 'tab.connectMenu', 'errand.menu', 'tab.unlink'],
    ],
    [
      'a coordination helper',
      [tab('lead'), tab('helper', { coord: { leadPaneId: 'lead-p' } })],
      'helper',
      ['tab.pin', 'proj.tabMenu', SEP, 'tab.splitRight', 'tab.coordAllowOn', 'errand.menu'],
      ['tab.connectMenu', 'proj.close'],
    ],
  ])('%s leaves out what does not apply and keeps the order', (_, tabs, id, inOrder, absent) => {
    const rows = menuRows(tabs, id);
    const at = inOrder.map((key) => rows.indexOf(label(key)));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect(at).toEqual([...at].sort((a, b) => a - b));
    for (const key of absent) expect(rows).not.toContain(label(key));
  });

  test('a coordination helper cannot be pinned, and says why; with one tab "close others" is off', () => {
    menuRows([tab('lead'), tab('helper', { coord: { leadPaneId: 'lead-p' } })], 'helper');
    const pin = screen.getByRole('menuitem', { name: en('tab.pin') });
    expect(pin).toHaveProperty('disabled', true);
    expect(pin.getAttribute('title')).toBe(en('tab.pinHelper'));
    cleanup();
    menuRows([tab('solo')], 'solo');
    expect(screen.getByRole('menuitem', { name: en('tab.closeOthers') })).toHaveProperty('disabled', true);
  });

  test('the arrow keys reach the connect cascade between its neighbours', () => {
    menuRows([tab('a'), tab('b')], 'a');
    const before = screen.getByRole('menuitem', { name: en('tab.coordAllowOn') });
    before.focus();
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain(en('tab.connectMenu'));
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe(label('errand.menu'));
  });
});
