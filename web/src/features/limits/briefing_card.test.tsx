import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Tab } from '../../store/tab_types';
import { fixturePane } from '../../testing/tab_fixtures';
import { registerAssistantAsker } from '../palette/actions';
import { BriefingCard } from './briefing_card';
import type { Briefing } from './briefing';
import { useLimits } from './limit_alerts';
import { SUM_UP_BRIEFING } from './limits_page';

const NOW = new Date(2026, 2, 1, 9, 30).getTime();
const pane = fixturePane;
const tabs: Tab[] = [
  {
    id: 't1',
    title: 'api',
    layout: {
      type: 'split',
      id: 's',
      dir: 'row',
      ratio: 0.5,
      a: { type: 'pane', pane: pane('a') },
      b: { type: 'pane', pane: pane('b', { agentState: 'waiting', agentStateAt: 5 }) },
    },
    activePaneId: 'a',
  },
];

const briefing = (over: Partial<Briefing> = {}): Briefing => ({
  since: NOW - 9 * 3_600_000,
  finished: [{ tabId: 't1', paneId: 'a', title: 'api', at: 1 }],
  waiting: [{ tabId: 't1', paneId: 'b', title: 'api · b', at: 5, line: 'Allow edit?' }],
  trouble: [
    { tabId: 't2', paneId: 'c', title: 'web', at: 2, reason: 'missing', cmd: 'codex' },
    { tabId: 't3', paneId: 'd', title: 'box', at: 3, reason: 'stuck', line: 'npm ERR' },
  ],
  plans: [
    { agent: 'claude', plan: 'max', session: { usedPercent: 41.6, resetsAtMs: NOW }, weekly: null },
    { agent: 'codex', plan: '', session: null, weekly: { usedPercent: 7, resetsAtMs: null } },
  ],
  ...over,
});

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe('the briefing card', () => {
  beforeAll(() => loadMessages('en'));
  beforeEach(() => {
    useStore.setState({ locale: 'en', tabs, activeTabId: 't1', resumeCard: false, attnRead: {} });
    useLimits.setState({ briefing: null });
  });
  afterEach(cleanup);

  test('sections with counts in their order, rows with their notes, and the plans', () => {
    useLimits.setState({ briefing: briefing() });
    render(<BriefingCard />);
    expect(document.querySelector('.brief-card-head')?.textContent).toMatch(
      /^While you were away · Since .+/,
    );
    expect(texts('.brief-section-head')).toEqual([
      'Waiting for you 1',
      'Stuck or failed 2',
      'Finished 1',
      'Usage',
    ]);
    expect(texts('.brief-row')).toEqual([
      'api · bAllow edit?',
      'webcodex not installed',
      'boxstuck · npm ERR',
      'api',
    ]);
    const plans = [...document.querySelectorAll('.brief-plan')];
    expect(plans.map((p) => p.firstChild?.textContent)).toEqual([
      'Claude · 5h 42% · week —',
      'Codex · 5h — · week 7%',
    ]);
    expect(plans[0].querySelector('.brief-plan-resets')?.textContent).toMatch(/^resets /);
    expect(plans[1].querySelector('.brief-plan-resets')).toBeNull();
    expect(document.querySelector('.brief-quiet')).toBeNull();
  });

  test('a click on a row brings its pane forward and marks it read', () => {
    useLimits.setState({ briefing: briefing() });
    render(<BriefingCard />);
    fireEvent.click(document.querySelectorAll('.brief-row')[0]);
    const s = useStore.getState();
    expect(s.tabs[0].activePaneId).toBe('b');
    expect(s.attnRead).toEqual({ b: 'waiting@5' });
  });

  test('all quiet, and without a start time no "Since"', () => {
    useLimits.setState({
      briefing: briefing({ since: null, finished: [], waiting: [], trouble: [], plans: [] }),
    });
    render(<BriefingCard />);
    expect(document.querySelector('.brief-card-head')?.textContent).toBe('While you were away');
    expect(document.querySelector('.brief-quiet')?.textContent).toBe('Nothing needs you — all quiet.');
  });

  test('the assistant button only with the assistant in the page; it closes the card and asks for the summary', () => {
    useLimits.setState({ briefing: briefing() });
    const view = render(<BriefingCard />);
    expect(texts('.brief-actions button')).toEqual(['Close']);
    view.unmount();
    const asked: string[] = [];
    const unregister = registerAssistantAsker((q) => void asked.push(q));
    try {
      render(<BriefingCard />);
      expect(texts('.brief-actions button')).toEqual(['✦ Ask the assistant to sum up', 'Close']);
      fireEvent.click(document.querySelector('.brief-actions button')!);
      expect(asked).toEqual([SUM_UP_BRIEFING]);
      expect(useLimits.getState().briefing).toBeNull();
    } finally {
      unregister();
    }
  });

  test('waits while the resume card is shown; Close closes', () => {
    useStore.setState({
      resumeCard: true,
      tabs: [
        { ...tabs[0], layout: { type: 'pane', pane: pane('r', { resumeOffer: { sessionId: 'c', at: 1 } }) } },
      ],
    });
    useLimits.setState({ briefing: briefing() });
    const view = render(<BriefingCard />);
    expect(view.container.querySelector('.brief-card')).toBeNull();
    act(() => useStore.setState({ resumeCard: false }));
    fireEvent.click(document.querySelector('.brief-actions .btn:last-child')!);
    expect(useLimits.getState().briefing).toBeNull();
  });
});
