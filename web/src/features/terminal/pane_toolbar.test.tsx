import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { createStore } from '../../store/create_store';
import { useStore } from '../../app/main_store';
import type { Pane } from '../../store/tab_types';
import { PaneToolbar } from './pane_toolbar';
import type { TerminalSession } from './terminal_session';

const opened = vi.hoisted(() => [] as unknown[][]);
vi.mock('../review/review_open', () => ({
  openReviewFromMenu: (...args: unknown[]) => opened.push(args),
}));

const REVIEW = "Review changes\nSee this folder's git changes and comment on lines";

beforeAll(async () => {
  await loadMessages('en');
  useStore.setState({ locale: 'en' });
});

afterEach(() => {
  cleanup();
  opened.length = 0;
});

function draw(pane: Partial<Pane>) {
  const session = { ui: createStore({ appMouse: false }), setPane: vi.fn() } as unknown as TerminalSession;
  const full: Pane = { id: 'p1', kind: 'local', title: 'shell', status: 'connected', ...pane };
  const view = render(<PaneToolbar session={session} tabId="t1" pane={full} multi={false} zoomed={false} />);
  return [...view.container.querySelectorAll('button')];
}

describe('the pane toolbar review button', () => {
  test.each<[string, Partial<Pane>, boolean]>([
    ['a shell-reported folder', { cwd: '/srv/app' }, true],
    ['only the folder it was opened in', { launchCwd: '/srv/app' }, true],
    ['an SSH pane with a folder', { kind: 'ssh', cwd: '/home/me' }, true],
    ['no folder known', {}, false],
    ['empty folders', { cwd: '', launchCwd: '' }, false],
  ])('%s: shown %s', (_, pane, shown) => {
    expect(draw(pane).some((b) => b.title === REVIEW)).toBe(shown);
  });

  test('opens the review of this tab and this pane, after the split buttons', () => {
    const buttons = draw({ cwd: '/srv/app' });
    expect(buttons.map((b) => b.title.split('\n')[0])).toEqual([
      'Lock read-only',
      'Split right',
      'Split down',
      'Review changes',
    ]);
    fireEvent.click(buttons[3]);
    expect(opened).toEqual([['t1', 'p1']]);
  });
});
