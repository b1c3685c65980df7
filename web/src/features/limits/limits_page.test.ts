import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { LAST_SEEN_KEY } from './away_watch';
import { useLimits } from './limit_alerts';
import { loadMessages, translate } from '../../i18n/translate';
import { buildPaletteActions } from '../palette/actions';
import { registerLimitsPaletteRows, startBriefingWatch } from './limits_page';

const H = 3_600_000;
const START = 1_800_000_000_000;

describe('the briefing in the page', () => {
  let fake: FakeBackend;
  let stop: () => void = () => {};
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
    fake = installFakeBackend();
    fake.on('agent_plans', () => [
      { agent: 'claude', plan: 'max', session: { usedPercent: 30, resetsAtMs: null }, weekly: null },
    ]);
    useStore.setState({
      settings: {} as never,
      tabs: [fixtureTab('t', [fixturePane('p', { agentState: 'done', agentStateAt: START - H })])],
    });
    useLimits.setState({ briefing: null, plans: null });
  });
  afterEach(() => {
    stop();
    fake.uninstall();
    vi.useRealTimers();
    window.localStorage.clear();
  });

  test('after 9 hours away: the stored time is replaced at once, and 6 s later the briefing covers the absence', async () => {
    window.localStorage.setItem(LAST_SEEN_KEY, String(START - 9 * H));
    stop = startBriefingWatch();
    expect(window.localStorage.getItem(LAST_SEEN_KEY)).toBe(String(START));
    await vi.advanceTimersByTimeAsync(6_000);
    const b = useLimits.getState().briefing;
    expect(b?.since).toBe(START - 9 * H);
    expect(b?.finished.map((e) => e.paneId)).toEqual(['p']);
    // No plan answer had come yet, so the briefing asked for one.
    expect(b?.plans.map((p) => p.agent)).toEqual(['claude']);
    expect(fake.callsOf('agent_plans')).toHaveLength(1);
  });

  test('a window left open: the first key press after the away hours brings the briefing; leaving stores the time', async () => {
    stop = startBriefingWatch();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(useLimits.getState().briefing).toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    const lastPress = Date.now();
    await vi.advanceTimersByTimeAsync(8 * H);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(useLimits.getState().briefing?.since).toBe(lastPress);
    window.dispatchEvent(new Event('pagehide'));
    expect(window.localStorage.getItem(LAST_SEEN_KEY)).toBe(String(Date.now()));
  });

  test('switched off: no briefing however long the absence', async () => {
    useStore.setState({ settings: { briefing: false } as never });
    window.localStorage.setItem(LAST_SEEN_KEY, String(START - 48 * H));
    stop = startBriefingWatch();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(useLimits.getState().briefing).toBeNull();
  });
});

describe('the palette rows of the limits', () => {
  let fake: FakeBackend;
  let off: () => void = () => {};
  const t = (key: string) => translate('en', key);
  const row = (id: string) => buildPaletteActions(t).find((a) => a.id === id);
  beforeEach(async () => {
    await loadMessages('en');
    fake = installFakeBackend();
    fake.on('agent_plans', () => []);
    useStore.setState({
      settings: {} as never,
      tabs: [fixtureTab('t', [fixturePane('p', { agentState: 'waiting', agentStateAt: Date.now() })])],
      activeTabId: 't',
      locale: 'en',
      toastMsg: '',
    });
    useLimits.setState({ briefing: null, plans: null });
    off = registerLimitsPaletteRows();
  });
  afterEach(() => {
    off();
    fake.uninstall();
  });

  test('"Show the briefing" is offered and shows the briefing of now', async () => {
    expect(row('briefing')?.label).toBe(t('palette.briefing'));
    row('briefing')?.run();
    await vi.waitFor(
      () => expect(useLimits.getState().briefing?.waiting.map((e) => e.paneId)).toEqual(['p']),
      {
        timeout: 60_000,
      },
    );
  });

  test('"Continue the Claude conversation in Codex" is offered and starts the hand-over', async () => {
    expect(row('handoff-codex')?.label).toBe(t('palette.handoffCodex'));
    row('handoff-codex')?.run();
    // No tab runs Claude here: the hand-over says so.
    await vi.waitFor(() => expect(useStore.getState().toastMsg).toBe(t('limit.noClaudeTab')), {
      timeout: 60_000,
    });
  });

  test('the rows leave with the registration', () => {
    off();
    expect(row('briefing')).toBeUndefined();
    expect(row('handoff-codex')).toBeUndefined();
  });
});
