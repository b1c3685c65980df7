import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { fixtureTab } from '../../testing/tab_fixtures';
import { ConnectItems, TabDropMenu, useTabDrop } from './connect_menu';
import { resetErrandsForTests } from './errand_store';
import { useErrandStore } from './errand_state';
import { ErrandDialog } from './errand_views';
import { agentPane, fakeRelay, threeTabs } from './relay_fixture';
import { resetTalksForTests, useTalkStore } from './talk_store';

const initial = useStore.getState();
const labels = (c: HTMLElement) => [...c.querySelectorAll('button')].map((b) => b.textContent?.trim());

beforeEach(async () => {
  await loadMessages('en');
  useStore.setState({ locale: 'en' });
  resetErrandsForTests();
  resetTalksForTests();
});
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
  useTabDrop.setState({ drop: null });
});

const withTabs = (tabs = threeTabs()) => {
  useStore.setState({ tabs });
  fakeRelay(tabs);
};

describe('the tab menu’s connect items', () => {
  test.each([
    ['one tab: neither the cascade nor the errand item', [fixtureTab('A', [agentPane('pa')])], 'A', []],
    ['two tabs: both', threeTabs().slice(0, 2), 'A', ['🔗 Connect to another tab ›', '📨 Send an errand…']],
    [
      'a coordination helper: no cascade',
      [fixtureTab('A', [agentPane('pa')], { coord: { leadPaneId: 'pb' } }), ...threeTabs().slice(1)],
      'A',
      ['📨 Send an errand…'],
    ],
  ])('%s', (_what, tabs, tabId, want) => {
    withTabs(tabs);
    const { container } = render(<ConnectItems tabId={tabId} close={() => {}} />);
    expect(labels(container)).toEqual(want);
  });

  test('the cascade lists the other tabs, then the ways to join one', () => {
    withTabs();
    const { container, getByText } = render(
      <div className="menu">
        <ConnectItems tabId="A" close={() => {}} />
      </div>,
    );
    fireEvent.click(getByText(/Connect to another tab/));
    expect(labels(container.querySelector('.menu-flyout') as HTMLElement)).toEqual(['Tab b ›', 'Tab c ›']);
    fireEvent.click(getByText(/Tab b/));
    const level2 = container.querySelector('.drop-menu') as HTMLElement;
    expect(level2.querySelector('.menu-head')?.textContent).toBe('Tab a ↔ Tab b');
    fireEvent.click(getByText(/Start an agent talk/));
    expect(useTalkStore.getState().draft).toMatchObject({ a: 'A', b: 'B' });
  });
});

describe('the tab drop menu', () => {
  test('a digit runs its button: 4 opens the errand dialog from the target to the dragged tab', () => {
    withTabs();
    useTabDrop.setState({ drop: { dragged: 'A', target: 'B', at: { x: 10, y: 10 } } });
    const { container } = render(<TabDropMenu />);
    expect(container.querySelector('.menu-head')?.textContent).toBe('Tab a → Tab b');
    fireEvent.keyDown(window, { key: '4' });
    expect(useErrandStore.getState().draft).toEqual({ from: 'B', to: 'A' });
    expect(useTabDrop.getState().drop).toBeNull();
  });
});

describe('the errand dialog', () => {
  test('an at sign and part of a name picks the tab; a refused tab is disabled with its reason', () => {
    const tabs = threeTabs();
    tabs[2] = fixtureTab('C', [agentPane('pc', { status: 'closed' })], { title: 'Tab c' });
    withTabs(tabs);
    useErrandStore.setState({ draft: { from: 'A', to: null } });
    const { container } = render(<ErrandDialog />);
    const chipC = [...container.querySelectorAll('.relay-chips button')].find(
      (b) => b.textContent === 'Tab c',
    );
    expect(chipC).toHaveProperty('disabled', true);
    expect(chipC?.getAttribute('title')).toBe("'Tab c' is not connected");
    const area = container.querySelector('textarea') as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: 'ask @tabb', selectionStart: 9 } });
    expect([...container.querySelectorAll('.relay-candidate')].map((b) => b.textContent)).toEqual(['@Tab b']);
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(container.querySelector('.relay-chips .on')?.textContent).toBe('Tab b');
    expect(area.value).toBe('ask ');
  });
});
