import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useUsage } from '../usage/usage_store';
import { useLimits, type LimitCard as Card } from './limit_alerts';
import { LimitCard } from './limit_card';
import { handoverTask } from './handover';

const T = new Date(2026, 2, 1, 14, 0).getTime();
const card = (over: Partial<Card> = {}): Card => ({
  pct: 82,
  level: 80,
  resetsAtMs: T,
  etaMs: null,
  ...over,
});
const claudePane: Pane = {
  id: 'p',
  kind: 'local',
  title: 'api',
  status: 'connected',
  agentProc: 'claude',
  cwd: '/w/api',
};
const tabOf = (pane: Pane, extra: Partial<Tab> = {}): Tab => ({
  id: 't',
  title: 'api',
  layout: { type: 'pane', pane },
  activePaneId: pane.id,
  ...extra,
});

const buttons = () => [...document.querySelectorAll('.limit-card button')] as HTMLButtonElement[];
const press = (label: string) => fireEvent.click(buttons().find((b) => b.textContent === label)!);

describe('the limit card', () => {
  let fake: FakeBackend;
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    fake = installFakeBackend();
    fake.on('usage_detail', () => ({ rows: [], recent: [], agents: [] }));
    useStore.setState({
      locale: 'en',
      settings: {} as never,
      tabs: [],
      activeTabId: null,
      resumeCard: false,
    });
    useLimits.setState({ card: null });
  });
  afterEach(() => {
    cleanup();
    fake.uninstall();
    document.querySelectorAll('.confirm-overlay').forEach((e) => e.remove());
  });

  test('title, the lines that apply, the hint and the three buttons; hot at 95', () => {
    useLimits.setState({ card: card() });
    const view = render(<LimitCard />);
    const el = view.container.querySelector('.limit-card')!;
    expect(el.classList.contains('hot')).toBe(false);
    expect(el.querySelector('.limit-card-title')?.textContent).toBe('Claude 5-hour usage at 82%');
    const lines = [...el.querySelectorAll('.limit-card-line')].map((l) => l.textContent);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^Resets at .*2.*00/);
    expect(el.querySelector('.limit-card-hint')?.textContent).toBe(
      'Close to the limit. You can carry on in Codex.',
    );
    expect(buttons().map((b) => b.textContent)).toEqual(['Continue in Codex?', 'See usage', 'Close']);
    act(() => useLimits.setState({ card: card({ level: 95, pct: 97, etaMs: T - 600_000 }) }));
    expect(view.container.querySelector('.limit-card.hot .limit-card-line')?.textContent).toMatch(
      /^At this pace the limit is hit around .* \(estimate\)$/,
    );
  });

  test('waits while the resume card of restored panes is shown', () => {
    useStore.setState({
      resumeCard: true,
      tabs: [tabOf({ ...claudePane, agentProc: undefined, resumeOffer: { sessionId: 'c', at: 1 } })],
    });
    useLimits.setState({ card: card() });
    const view = render(<LimitCard />);
    expect(view.container.querySelector('.limit-card')).toBeNull();
    act(() => useStore.setState({ resumeCard: false }));
    expect(view.container.querySelector('.limit-card')).not.toBeNull();
  });

  test('"See usage" closes the card and opens the usage window on today', async () => {
    useLimits.setState({ card: card() });
    render(<LimitCard />);
    press('See usage');
    expect(useLimits.getState().card).toBeNull();
    expect(useUsage.getState()).toMatchObject({ open: true, period: 'today' });
    await waitFor(() => expect(fake.callsOf('usage_detail')).toHaveLength(1));
  });

  test('"Continue in Codex?" asks, then opens the Codex tab through the spawn path and closes the card', async () => {
    fake.on('assistant_pane_result', () => 'Refactor half done "see notes" 50%!');
    useStore.setState({ tabs: [tabOf(claudePane)], activeTabId: 't' });
    useLimits.setState({ card: card() });
    render(<LimitCard />);
    press('Continue in Codex?');
    await waitFor(() => expect(document.querySelector('.confirm-card')).not.toBeNull());
    expect(document.querySelector('.confirm-card')?.textContent).toContain(
      "Start Codex in a new tab in the folder of 'api' (/w/api)?",
    );
    fireEvent.click(document.querySelector('.confirm-card .btn.danger')!);
    await waitFor(() => expect(fake.sentElsewhere.filter((e) => e.event === 'coord-spawn')).toHaveLength(1));
    const spawn = fake.sentElsewhere.find((e) => e.event === 'coord-spawn')!.payload;
    expect(spawn).toMatchObject({
      agent: 'codex',
      cwd: '/w/api',
      remote: 'local',
      task: handoverTask('Refactor half done see notes 50'),
    });
    await waitFor(() => expect(useLimits.getState().card).toBeNull());
  });

  test('without a Claude tab: a toast, and the card stays', async () => {
    useStore.setState({ tabs: [tabOf({ ...claudePane, agentProc: 'codex' })], activeTabId: 't' });
    useLimits.setState({ card: card() });
    render(<LimitCard />);
    press('Continue in Codex?');
    await waitFor(() =>
      expect(useStore.getState().toastMsg).toBe(
        'No Claude tab to hand over — open the tab Claude was working in first.',
      ),
    );
    expect(useLimits.getState().card).not.toBeNull();
    press('Close');
    expect(useLimits.getState().card).toBeNull();
  });
});
