import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { LinkedPcsSection } from './linked_pcs_section';
import { fixtureLink } from '../../testing/peer_fixtures';
import { matchingLinks, usePeerStore } from './peer_store';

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
  usePeerStore.setState({ peers: [] });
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

  test.each([
    ['en', 'not available yet'],
    ['ko', '아직 사용할 수 없습니다'],
  ] as const)("a row's menu says it is not available yet (%s)", (locale, text) => {
    useStore.setState({ locale });
    usePeerStore.setState({ peers: links });
    render(<LinkedPcsSection search="" />);
    fireEvent.contextMenu(document.querySelector('[data-peer-row="l1"]') as HTMLElement);
    expect(useStore.getState().toastMsg).toBe(text);
  });
});
