import { render } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { buildPaletteActions } from '../palette/actions';
import { UsageDialog } from './usage_dialog';
import { UsageLayer } from './usage_layer';
import type { UsageRow } from './usage_model';
import { notePlanReadings, useUsage } from './usage_store';

const row = (over: Partial<UsageRow>): UsageRow => ({
  agent: 'claude',
  model: 'claude-opus-4-1',
  day: '2026-03-01',
  project: '/w/app',
  host: 'local',
  input: 1000,
  output: 0,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd: 1,
  messages: 1,
  ...over,
});

const days = ['2026-03-01', '2026-03-02', '2026-03-03'];

function show(rows: UsageRow[], by: 'agent' | 'host' = 'agent', pending: string[] = []) {
  useUsage.setState({
    open: true,
    period: '7d',
    by,
    loading: false,
    range: { fromMs: 0, toMs: 1, days },
    report: { rows, recent: [], agents: ['claude'] },
    pending,
    failed: [],
  });
  return render(<UsageDialog />);
}

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  useStore.setState({ locale: 'en' });
  useUsage.setState({ plans: [], samples: {}, recent: [], recentAt: 0 });
});

describe('usage dialog', () => {
  test('with servers it offers "By computer" and names each computer', () => {
    const view = show([row({}), row({ host: 'build box', agent: 'codex', costUsd: 3 })], 'host');
    const tabs = [...view.container.querySelectorAll('[role=tab]')].map((b) => b.textContent);
    expect(tabs).toEqual([
      'Today',
      '7 days',
      '30 days',
      'This month',
      'By agent',
      'By model',
      'By day',
      'By folder',
      'By computer',
    ]);
    const labels = [...view.container.querySelectorAll('.usage-table tr td:first-child')].map(
      (c) => c.textContent,
    );
    expect(labels).toEqual(['build box', 'Local (this PC)']);
    expect(
      view.getByText('Servers: Claude, Codex and Gemini logs only (OpenCode on this PC only).'),
    ).toBeTruthy();
    view.unmount();
  });

  test('with this PC alone a stored "By computer" shows "By agent"', () => {
    const view = show([row({}), row({ agent: 'codex', costUsd: 3 })], 'host');
    const selected = view.container.querySelectorAll('[role=tab][aria-selected=true]');
    expect([...selected].map((b) => b.textContent)).toEqual(['7 days', 'By agent']);
    expect(view.queryByText('By computer')).toBeNull();
    view.unmount();
  });

  test('draws one column per day with each agent a segment, and its tooltip', () => {
    const view = show([
      row({ day: '2026-03-01', costUsd: 7 }),
      row({ day: '2026-03-03', agent: 'codex', costUsd: 0.001 }),
    ]);
    const columns = view.container.querySelectorAll('.usage-chart g');
    expect(columns).toHaveLength(3);
    expect(columns[0].querySelector('title')?.textContent).toBe('2026-03-01 · $7.00');
    expect(columns[0].querySelector('rect')?.getAttribute('height')).toBe('70');
    expect(columns[1].querySelectorAll('rect')).toHaveLength(0);
    expect(columns[2].querySelector('rect')?.getAttribute('height')).toBe('1');
    view.unmount();
  });

  test('says what is still being read', () => {
    const view = show([], 'agent', ['Box']);
    expect(view.getByText('Still reading servers: Box')).toBeTruthy();
    expect(view.queryByText('Nothing used in this period.')).toBeNull();
    view.unmount();
  });

  test('shows each plan with its five-hour bar, forecast line and weekly bar', () => {
    const now = Date.now();
    const resets = new Date(now + 2 * 3_600_000);
    resets.setMinutes(7, 0, 0);
    notePlanReadings(
      [
        {
          agent: 'claude',
          plan: 'max',
          session: { usedPercent: 91.6, resetsAtMs: resets.getTime() },
          weekly: { usedPercent: 70, resetsAtMs: null },
        },
        { agent: 'codex', plan: 'plus', session: null, weekly: null },
      ],
      now,
    );
    const view = show([row({})]);
    const plans = view.container.querySelectorAll('.usage-plan');
    expect(plans).toHaveLength(1);
    expect(plans[0].querySelector('.usage-plan-title')?.textContent).toBe('Claude Max');
    const bars = [...plans[0].querySelectorAll('[data-testid=usage-plan-bar]')].map((b) => ({
      text: [...b.querySelectorAll('span')].map((x) => x.textContent).filter(Boolean),
      fill: b.querySelector('.usage-plan-fill')?.getAttribute('class'),
      width: (b.querySelector('.usage-plan-fill') as HTMLElement).style.width,
    }));
    const hhmm = `${String(resets.getHours()).padStart(2, '0')}:07`;
    expect(bars).toEqual([
      { text: ['5-hour session', '92%', `resets ${hhmm}`], fill: 'usage-plan-fill hot', width: '91.6%' },
      { text: ['Weekly', '70%'], fill: 'usage-plan-fill warm', width: '70%' },
    ]);
    expect(plans[0].querySelector('.usage-forecast')?.textContent).toBe(
      'Not used in the last hour · % from the plan · time estimated',
    );
    view.unmount();
  });

  test('without windows there is no plan section', () => {
    notePlanReadings([{ agent: 'claude', plan: 'pro', session: null, weekly: null }], Date.now());
    const view = show([row({})]);
    expect(view.container.querySelector('.usage-plans')).toBeNull();
    view.unmount();
  });
});

test('the palette offers the usage window while the window is in the page', () => {
  useUsage.setState({ open: false });
  const t = (key: string) => translate('en', key);
  const row = () => buildPaletteActions(t).find((a) => a.id === 'usage-window');
  expect(row()).toBeUndefined();
  const view = render(<UsageLayer />);
  expect(row()?.label).toBe('Open usage window (by agent, model, day)');
  view.unmount();
  expect(row()).toBeUndefined();
});
