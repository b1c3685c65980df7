import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane } from '../../store/tab_types';
import type { TerminalSession } from './terminal_session';
import { OfferPills } from './terminal_view';

beforeAll(() => loadMessages('en'));
afterEach(cleanup);

describe('the re-run pill', () => {
  test.each([
    ['ssh', '/srv/my app', "cd '/srv/my app' && claude --continue"],
    ['local', '/home/me/app', "cd '/home/me/app' && claude --continue"],
    ['local', undefined, 'claude --continue'],
  ] as const)('on a %s pane in %j names the line it types', (kind, cwd, title) => {
    useStore.setState({ locale: 'en' });
    const pane = {
      id: 'p',
      kind,
      status: 'connected',
      startupOffer: { cmd: 'claude --continue', cwd },
    } as Pane;
    const session = { pane: () => pane, serverStartup: () => '' } as unknown as TerminalSession;
    const { container } = render(<OfferPills session={session} />);
    const button = container.querySelector('.term-pill.offer button') as HTMLElement;
    expect(button.textContent).toContain('claude --continue');
    expect(button.getAttribute('title')).toBe(title);
  });
});
