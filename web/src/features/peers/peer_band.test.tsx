import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { HelperBand } from './peer_band';
import { resetPeerStore } from './peer_store';

const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  resetPeerStore();
  useStore.setState({
    locale: 'en',
    tabs: [
      fixtureTab('h', [fixturePane('p')], { peerHelper: { linkId: 'L', hostName: 'desk', leadName: 'api' } }),
      fixtureTab('plain', [fixturePane('q')]),
    ],
  });
});
afterEach(() => {
  cleanup();
  useStore.setState(initial, true);
});

test('a helper tab starts with the folded chip, unfolds to say who sends work, and folds again', () => {
  render(<HelperBand tabId="h" />);
  const chip = screen.getByText(/helper/);
  expect(chip.getAttribute('title')).toBe("Lead 'api' on desk sends work to this tab · Show");
  fireEvent.click(chip);
  expect(screen.getByText(/Lead 'api' on desk sends work to this tab/)).toBeTruthy();
  fireEvent.click(screen.getByTitle('Fold'));
  expect(document.querySelector('.peer-band.folded')).toBeTruthy();
});

test('a tab that is no helper has no band', () => {
  const { container } = render(<HelperBand tabId="plain" />);
  expect(container.innerHTML).toBe('');
});
