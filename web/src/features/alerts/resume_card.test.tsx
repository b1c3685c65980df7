import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { autoResumeChoice, offerAge, RESUME_CARD_DELAY_MS, ResumeCard, resumeEntries } from './resume_card';

const NOW = 1_800_000_000_000;
const tab = (id: string, panes: Array<Partial<Pane>>, extra: Partial<Tab> = {}): Tab =>
  ({
    id,
    title: `T-${id}`,
    activePaneId: `${id}-0`,
    layout:
      panes.length === 1
        ? {
            type: 'pane',
            pane: { id: `${id}-0`, kind: 'local', title: '', status: 'connected', ...panes[0] },
          }
        : {
            type: 'split',
            dir: 'row',
            ratio: 0.5,
            a: {
              type: 'pane',
              pane: { id: `${id}-0`, kind: 'local', title: '', status: 'connected', ...panes[0] },
            },
            b: {
              type: 'pane',
              pane: { id: `${id}-1`, kind: 'ssh', title: '', status: 'connected', ...panes[1] },
            },
          },
    ...extra,
  }) as unknown as Tab;
const offer = (cwd: string, at = NOW - 5 * 60_000, flags?: string) => ({ sessionId: 'c1', at, cwd, flags });

beforeAll(() => loadMessages('en'));

describe('resume entries', () => {
  test('one per pane with an untaken offer, in tab and layout order', () => {
    const tabs = [
      tab('a', [
        { resumeOffer: offer('/work/api'), agentLastLine: 'Proceed?' },
        { startupOffer: { cmd: 'npm run dev', cwd: '/srv/web' } },
      ]),
      tab('home', [{ resumeOffer: offer('/home/dev') }]),
      tab('chief', [{ resumeOffer: offer('/x') }], { chief: true }),
      tab('auto', [{ resumeOffer: offer('/x'), autoResume: true }]),
      tab('proc', [{ resumeOffer: offer('/x'), agentProc: 'claude' }]),
      tab('live', [{ resumeOffer: offer('/x'), agentLiveAt: NOW - 1000 }]),
      tab('stale', [{ startupOffer: { cmd: 'htop' }, agentLiveAt: NOW - 60_000 }]),
      tab('skip', [{ resumeOffer: offer('/w/skip', NOW, '--dangerously-skip-permissions') }]),
    ];
    expect(resumeEntries(tabs, NOW)).toEqual([
      {
        tabId: 'a',
        paneId: 'a-0',
        folder: 'api',
        cmd: null,
        ask: 'Proceed?',
        at: NOW - 300_000,
        skipsPerms: false,
      },
      { tabId: 'a', paneId: 'a-1', folder: 'web', cmd: 'npm run dev', skipsPerms: false },
      {
        tabId: 'home',
        paneId: 'home-0',
        folder: 'T-home',
        cmd: null,
        ask: undefined,
        at: NOW - 300_000,
        skipsPerms: false,
      },
      { tabId: 'stale', paneId: 'stale-0', folder: 'T-stale', cmd: 'htop', skipsPerms: false },
      {
        tabId: 'skip',
        paneId: 'skip-0',
        folder: 'skip',
        cmd: null,
        ask: undefined,
        at: NOW,
        skipsPerms: true,
      },
    ]);
  });

  test.each([
    [30_000, 'just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3_600_000, '3h ago'],
    [50 * 3_600_000, '2d ago'],
  ])('an offer %i ms old reads %j', (age, text) => {
    const t = (k: string, p?: Record<string, number>) =>
      ({
        'sessions.justNow': 'just now',
        'sessions.minAgo': `${p?.n}m ago`,
        'sessions.hourAgo': `${p?.n}h ago`,
        'sessions.dayAgo': `${p?.n}d ago`,
      })[k] ?? k;
    expect(offerAge(NOW - age, NOW, t)).toBe(text);
  });

  test('"Automatically" resumes every tab under a restoring start, else the pinned ones', () => {
    expect(autoResumeChoice('restore')).toBe('all');
    expect(autoResumeChoice('pinned')).toBe('pinned');
    expect(autoResumeChoice(undefined)).toBe('pinned');
  });
});

describe('the card', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    vi.useRealTimers();
    useStore.setState({ resumeCard: false, tabs: [] });
  });

  function show(tabs: Tab[], autoResume = '', startupMode = 'restore') {
    const updates: unknown[] = [];
    useStore.setState({
      tabs,
      locale: 'en',
      resumeCard: false,
      settings: { ...(useStore.getState().settings ?? {}), autoResume, startupMode },
      updateSettings: (patch) => void updates.push(patch),
    });
    const view = render(<ResumeCard />);
    act(() => useStore.setState({ resumeCard: true }));
    return { view, updates };
  }

  test('appears 6 s after the restore, asks once about resuming by itself, and resumes all', () => {
    const requested: string[] = [];
    const { view, updates } = show([
      tab('a', [{ resumeOffer: offer('/work/api') }]),
      tab('b', [{ startupOffer: { cmd: 'make watch' } }]),
    ]);
    useStore.setState({
      requestResume: (tabId: string, paneId: string, auto: boolean) =>
        void requested.push(`${tabId}/${paneId}/${auto}`),
    });
    act(() => vi.advanceTimersByTime(RESUME_CARD_DELAY_MS - 1));
    expect(view.container.querySelector('.resume-card')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const card = view.container.querySelector('.resume-card') as HTMLElement;
    expect(card.getAttribute('aria-label')).toBe('Resume previous session');
    expect([...card.querySelectorAll('.resume-card-cmd')].map((e) => [e.textContent, e.className])).toEqual([
      ['Resume previous conversation', 'resume-card-cmd is-agent'],
      ['make watch', 'resume-card-cmd'],
    ]);
    fireEvent.click(view.getByText('Automatically'));
    expect(updates).toEqual([{ autoResume: 'all' }]);
    fireEvent.click(view.getByText('▶ Resume all'));
    expect(requested).toEqual(['a/a-0/true', 'b/b-0/true']);
  });

  test('no question once chosen or with start-up offers only, and no footer for a single entry', () => {
    for (const [tabs, auto] of [
      [[tab('a', [{ resumeOffer: offer('/p') }])], 'off'],
      [[tab('a', [{ startupOffer: { cmd: 'ls' } }])], ''],
    ] as Array<[Tab[], string]>) {
      const { view } = show(tabs, auto);
      act(() => vi.advanceTimersByTime(RESUME_CARD_DELAY_MS));
      expect(view.container.querySelector('.resume-card')).not.toBeNull();
      expect(view.queryByText('Automatically')).toBeNull();
      expect(view.queryByText('▶ Resume all')).toBeNull();
      view.unmount();
    }
  });

  test('a pane whose agent came alive within the 6 s is left out, and with nothing left no card shows', () => {
    const { view } = show([tab('a', [{ resumeOffer: offer('/p') }])]);
    act(() => vi.advanceTimersByTime(3000));
    act(() =>
      useStore.setState((s) => ({
        tabs: s.tabs.map(
          (t) =>
            ({
              ...t,
              layout: {
                ...t.layout,
                pane: { ...(t.layout as { pane: Pane }).pane, agentLiveAt: NOW + 3000 },
              },
            }) as Tab,
        ),
      })),
    );
    act(() => vi.advanceTimersByTime(3000));
    expect(view.container.querySelector('.resume-card')).toBeNull();
  });
});
