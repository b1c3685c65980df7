import { cleanup, render, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { HelperRow } from './helper_row';
import { setRowCollapsed } from './helper_row_state';

const initial = useStore.getState();
let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
afterEach(() => {
  cleanup();
  fake?.uninstall();
  useStore.setState(initial, true);
});

describe('the helper row', () => {
  test('every bare glyph has a tooltip and an accessible name', () => {
    fake = installFakeBackend();
    const lead = fixtureTab('lead', [fixturePane('lp')], { title: 'api' });
    // A coordination helper, linked as well, and restored at start by its link.
    const helper = fixtureTab('helper', [fixturePane('hp')], {
      title: 'tests',
      link: { leadPaneId: 'lp' },
      coord: { leadPaneId: 'lp' },
    });
    useStore.setState({
      locale: 'en',
      tabs: [lead, helper],
      activeTabId: 'lead',
      settings: { startupMode: 'pinned' },
    });
    setRowCollapsed(false);
    const view = render(<HelperRow />);
    const row = view.container.querySelector('.helper-row') as HTMLElement;
    expect(row).not.toBeNull();
    for (const name of ['Scroll to earlier tabs', /Scroll to later tabs/]) {
      const button = within(row).getByRole('button', { name });
      expect(button.getAttribute('title')).toBeTruthy();
    }
    const glyphs = [...row.querySelectorAll('.tab-role-mark, .tab-pin, .chief-tab-tag')];
    expect(glyphs.map((g) => g.textContent?.trim()).sort()).toEqual(['↳', '⚲']);
    for (const glyph of glyphs) {
      expect(glyph.getAttribute('role')).toBe('img');
      expect(glyph.getAttribute('aria-label')).toBeTruthy();
      expect(glyph.getAttribute('title')).toBeTruthy();
    }
  });
});
