import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend } from '../../testing/fake_backend';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { LinkedPcsSection } from './linked_pcs_section';
import { fixtureLink } from '../../testing/peer_fixtures';
import { matchingLinks, resetPeerStore, usePeerStore } from './peer_store';

const link = fixtureLink;

const links = [
  link('l1', 'Laptop', {
    leadName: 'api',
    panes: [{ sid: 's1', name: 'Reviewer', state: 'idle', agent: true }],
  }),
  link('l2', 'Desk', { status: 'pending' }),
];

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  useStore.setState({ locale: 'en', toastMsg: null });
  resetPeerStore();
});
afterEach(() => cleanup());

describe('matching links', () => {
  test.each([
    ['', ['l1', 'l2']],
    ['  ', ['l1', 'l2']],
    ['LAP', ['l1']],
    ['api', ['l1']],
    ['review', ['l1']],
    ['desk', ['l2']],
    ['printer', []],
  ])('search %j', (search, ids) => {
    expect(matchingLinks(links, search).map((l) => l.linkId)).toEqual(ids);
  });
});

describe('LinkedPcsSection', () => {
  test('without links the section is not there at all', () => {
    const { container } = render(<LinkedPcsSection search="" />);
    expect(container.innerHTML).toBe('');
  });

  test('the head counts matching links; the fold is kept, and a search opens it', () => {
    usePeerStore.setState({ peers: links });
    const { rerender } = render(<LinkedPcsSection search="" />);
    const head = screen.getByText('Linked PCs').parentElement as HTMLElement;
    expect(head.textContent).toContain('▾');
    expect(head.querySelector('.srv-count')?.textContent).toBe('2');
    expect(document.querySelectorAll('[data-peer-row]')).toHaveLength(2);
    expect(screen.getByText('invite pending')).toBeTruthy();

    fireEvent.click(head);
    expect(localStorage.getItem('corvella.peersCollapsed')).toBe('1');
    expect(document.querySelectorAll('[data-peer-row]')).toHaveLength(0);

    rerender(<LinkedPcsSection search="lap" />);
    expect(head.textContent).toContain('▾');
    expect(head.querySelector('.srv-count')?.textContent).toBe('1');
    expect(document.querySelectorAll('[data-peer-row]')).toHaveLength(1);

    rerender(<LinkedPcsSection search="printer" />);
    expect(document.querySelector('.peers-section')).toBeNull();
  });

  test('a folded section stays folded on the next start', () => {
    localStorage.setItem('corvella.peersCollapsed', '1');
    usePeerStore.setState({ peers: links });
    render(<LinkedPcsSection search="" />);
    expect(screen.getByText('Linked PCs').parentElement?.textContent).toContain('▸');
    expect(document.querySelectorAll('[data-peer-row]')).toHaveLength(0);
  });

  test('the second line tells status, road and last sign; an error and a long silence say so', () => {
    const now = Date.now();
    usePeerStore.setState({
      peers: [
        link('a', 'Laptop', { status: 'offline', serverName: 'box', lastSeen: now - 5 * 60_000 }),
        link('b', 'Desk', { error: 'peer.err.connectFail|10.0.0.5|refused' }),
        link('c', 'Old', { status: 'offline', lastSeen: now - 8 * 86_400_000 }),
      ],
    });
    render(<LinkedPcsSection search="" />);
    expect(document.querySelector('[data-peer-row="a"]')?.textContent).toContain(
      'offline · via box · 5 min ago',
    );
    expect(document.querySelector('[data-peer-row="b"] .peer-row-error')?.textContent).toBe(
      "Can't connect to 10.0.0.5: refused",
    );
    expect(document.querySelector('[data-peer-row="c"] .peer-quiet')?.textContent).toContain(
      'Not heard from in 8 days',
    );
    expect(document.querySelector('[data-peer-row="a"] .peer-quiet')).toBeNull();
  });

  test('a pane of the other PC opens a read-only view of its screen', () => {
    usePeerStore.setState({ peers: links });
    render(<LinkedPcsSection search="" />);
    fireEvent.keyDown(document.querySelector('[data-peer-pane="s1"]') as HTMLElement, { key: 'Enter' });
    expect(usePeerStore.getState().viewer).toEqual({ linkId: 'l1', sid: 's1', title: 'Laptop:Reviewer' });
  });

  test('an open invite can only be cancelled', async () => {
    const fake = installFakeBackend({ commands: { peer_cancel_invite: () => null, peer_list: () => [] } });
    usePeerStore.setState({ peers: links });
    render(<LinkedPcsSection search="" />);
    fireEvent.contextMenu(document.querySelector('[data-peer-row="l2"]') as HTMLElement);
    const items = [...document.querySelectorAll('.peer-menu [role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual(['Cancel invite']);
    fireEvent.click(screen.getByText('Cancel invite'));
    await vi.waitFor(() => expect(fake.callsOf('peer_cancel_invite')).toEqual([{ linkId: 'l2' }]), {
      timeout: 60_000,
    });
    fake.uninstall();
  });

  test('an open invite, which knows no other PC yet, goes by the lead it was made for', () => {
    usePeerStore.setState({
      peers: [link('i1', '', { status: 'pending', leadName: 'api' }), link('i2', '', { status: 'pending' })],
    });
    render(<LinkedPcsSection search="" />);
    const shown = (id: string) =>
      document.querySelector(`[data-peer-row="${id}"] .project-name`)?.textContent;
    expect(shown('i1')).toBe("Invite for 'api'");
    expect(shown('i2')).toBe('Open invite');
    fireEvent.contextMenu(document.querySelector('[data-peer-row="i1"]') as HTMLElement);
    expect(document.querySelector('.peer-menu-title')?.textContent).toBe("Invite for 'api'");
  });

  test.each([
    ['', 'Corvella-helper in the home folder'],
    ['/home/me', 'Corvella-helper in the home folder'],
    ['/home/me/src/api', '/home/me/src/api'],
  ])("a helper PC's menu with the folder %j names the one its helper works in", (chosen, shown) => {
    if (chosen) localStorage.setItem('corvella.peer.helperCwd.g', chosen);
    usePeerStore.setState({ peers: [link('g', 'Desk', { role: 'guest' })] });
    render(<LinkedPcsSection search="" />);
    fireEvent.contextMenu(document.querySelector('[data-peer-row="g"]') as HTMLElement);
    const notes = [...document.querySelectorAll('.peer-menu .menu-note')].map((n) => n.textContent);
    expect(notes).toContain(`Working folder: ${shown}`);
  });

  test("a helper PC's menu holds its folder and switches; Rename edits the name in place", async () => {
    const fake = installFakeBackend({
      commands: { peer_rename: () => null, peer_set_more: () => null, peer_list: () => [] },
    });
    usePeerStore.setState({ peers: [link('g', 'Desk', { role: 'guest', more: false })] });
    render(<LinkedPcsSection search="" />);
    const row = document.querySelector('[data-peer-row="g"]') as HTMLElement;
    fireEvent.contextMenu(row);
    const items = [...document.querySelectorAll('.peer-menu [role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual([
      'Rename',
      'Change working folder…',
      "Follow the main PC's updates (on)",
      'Let it open more helpers here (off)',
      'Disconnect',
    ]);
    expect(document.querySelector('.peer-menu')?.textContent).toContain(
      'Working folder: Corvella-helper in the home folder',
    );
    fireEvent.click(screen.getByText('Let it open more helpers here (off)'));
    await vi.waitFor(() => expect(fake.callsOf('peer_set_more')).toEqual([{ linkId: 'g', allow: true }]), {
      timeout: 60_000,
    });

    fireEvent.contextMenu(row);
    fireEvent.click(screen.getByText("Follow the main PC's updates (on)"));
    expect(localStorage.getItem('corvella.peer.followUpdates')).toBe('0');

    fireEvent.contextMenu(row);
    fireEvent.click(screen.getByText('Rename'));
    const box = document.querySelector('.peer-rename') as HTMLInputElement;
    fireEvent.change(box, { target: { value: ' Study ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(document.querySelector('.peer-rename')).toBeNull();
    await vi.waitFor(() => expect(fake.callsOf('peer_rename')).toEqual([{ linkId: 'g', name: 'Study' }]), {
      timeout: 60_000,
    });
    fake.uninstall();
  });
});
