import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { countFeature, FEATURES, notePushedTelemetryMode } from './count_feature';
import { ASK_DELAY_MS, shouldAskUsage } from './usage_ask';
import { UsageAskCard } from './usage_ask_card';
import { UsagePayload } from './usage_explain';

let fake: FakeBackend;

beforeAll(async () => {
  await loadMessages('en');
});

beforeEach(() => {
  fake = installFakeBackend();
  fake.on('telemetry_count', () => null);
  fake.on('save_settings', () => null);
  notePushedTelemetryMode('');
  useStore.setState({ locale: 'en', settings: { usageStats: 'ask' }, resumeCard: false, orphanSessions: [] });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

describe('countFeature', () => {
  test.each([
    ['before any push', '', 'split', true],
    ['undecided', 'ask', 'palette_open', true],
    ['on', 'on', 'tabbar_menu', true],
    ['off', 'off', 'split', false],
    ['a name outside the 18', 'on', 'splits', false],
    ['another letter case', 'on', 'Split', false],
  ])('%s', async (_name, mode, feature, sent) => {
    notePushedTelemetryMode(mode);
    countFeature(feature);
    await Promise.resolve();
    expect(fake.callsOf('telemetry_count')).toEqual(sent ? [{ name: feature }] : []);
  });

  test('the same 18 names as the backend, in its order', () => {
    expect(FEATURES).toHaveLength(18);
    expect(FEATURES[13]).toBe('gateway_request');
  });

  test('a failing backend does not reach the caller', async () => {
    fake.on('telemetry_count', () => {
      throw new Error('gone');
    });
    expect(() => countFeature('split')).not.toThrow();
    await Promise.resolve();
  });
});

describe('shouldAskUsage', () => {
  const ready = {
    mode: 'ask' as const,
    elapsedMs: ASK_DELAY_MS,
    answered: false,
    modalOpen: false,
    otherCard: false,
  };
  test.each([
    ['all clear', {}, true],
    ['chosen on', { mode: 'on' as const }, false],
    ['chosen off', { mode: 'off' as const }, false],
    ['too early', { elapsedMs: ASK_DELAY_MS - 1 }, false],
    ['no settings yet', { answered: true }, false],
    ['a modal open', { modalOpen: true }, false],
    ['another card', { otherCard: true }, false],
  ])('%s', (_name, patch, expected) => {
    expect(shouldAskUsage({ ...ready, ...patch })).toBe(expected);
  });
});

describe('the consent card', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const card = () => document.querySelector('.usage-ask-card');

  test('comes up two minutes after mounting, not before', () => {
    render(<UsageAskCard />);
    act(() => vi.advanceTimersByTime(ASK_DELAY_MS - 1));
    expect(card()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(card()).not.toBeNull();
    expect(card()?.getAttribute('role')).toBe('dialog');
    expect(card()?.getAttribute('aria-label')).toBe('Send anonymous usage statistics?');
  });

  test('waits for a modal to close, then shows within the next look', () => {
    const backdrop = document.createElement('div');
    backdrop.className = 'modal-backdrop';
    document.body.appendChild(backdrop);
    render(<UsageAskCard />);
    act(() => vi.advanceTimersByTime(ASK_DELAY_MS + 10_000));
    expect(card()).toBeNull();
    backdrop.remove();
    act(() => vi.advanceTimersByTime(2000));
    expect(card()).not.toBeNull();
  });

  test.each([
    ['the resume card', { resumeCard: true }],
    ['orphaned sessions', { orphanSessions: [{ id: 'd1' }] }],
    ['no settings loaded', { settings: null }],
    ['already chosen', { settings: { usageStats: 'off' } }],
  ])('stays hidden behind %s', (_name, state) => {
    useStore.setState(state as never);
    render(<UsageAskCard />);
    act(() => vi.advanceTimersByTime(ASK_DELAY_MS));
    expect(card()).toBeNull();
  });

  test.each([
    ['Send', 'on', 'Thank you. You can turn this off any time in Settings › About.'],
    ["Don't send", 'off', 'Nothing will be sent. You can change this in Settings › About.'],
  ])('%s writes the answer and thanks', (label, value, toast) => {
    const showToast = vi.spyOn(useStore.getState(), 'showToast');
    render(<UsageAskCard />);
    act(() => vi.advanceTimersByTime(ASK_DELAY_MS));
    const button = [...card()!.querySelectorAll('button')].find((b) => b.textContent === label)!;
    act(() => fireEvent.click(button));
    expect(useStore.getState().settings?.usageStats).toBe(value);
    expect(showToast).toHaveBeenCalledWith(toast, 4000, 'info');
    expect(card()).toBeNull();
  });
});

describe('the report preview', () => {
  test('asks with the placeholder of the language and shows the answer', async () => {
    let answer: (text: string) => void = () => {};
    fake.on('telemetry_preview', () => new Promise<string>((resolve) => (answer = resolve)));
    const view = render(<UsagePayload />);
    const toggle = view.container.querySelector('.usage-payload-toggle')!;
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(toggle.textContent).toBe('▸ Show what is sent');
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe('▾ Show what is sent');
    expect(view.container.querySelector('.usage-payload-json')?.textContent).toBe('…');
    await waitFor(() =>
      expect(fake.callsOf('telemetry_preview')).toEqual([
        { placeholderId: '(created when you choose Send)' },
      ]),
    );
    await act(async () => answer('{\n  "installId": "x"\n}'));
    expect(view.container.querySelector('.usage-payload-json')?.textContent).toBe('{\n  "installId": "x"\n}');
  });

  test('a failing preview shows the ellipsis', async () => {
    fake.on('telemetry_preview', () => {
      throw new Error('no');
    });
    const view = render(<UsagePayload />);
    fireEvent.click(view.container.querySelector('.usage-payload-toggle')!);
    await waitFor(() => expect(fake.callsOf('telemetry_preview')).toHaveLength(1));
    expect(view.container.querySelector('.usage-payload-json')?.textContent).toBe('…');
  });
});

// Last in the file: the hurry holds for the page's life.
describe('the consent card mounted after the test hook hurried it', () => {
  test('shows at once', async () => {
    const { askUsageNow } = await import('./usage_ask_card');
    askUsageNow();
    render(<UsageAskCard />);
    expect(document.querySelector('.usage-ask-card')).not.toBeNull();
  });
});
