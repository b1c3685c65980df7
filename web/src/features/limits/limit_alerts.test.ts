import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import type { AgentPlanReading } from '../usage/usage_model';
import { limitAlerts, useLimits, type LimitDeps } from './limit_alerts';

const T = 1_800_000_000_000;
const claude = (usedPercent: number, resetsAtMs: number | null = T): AgentPlanReading => ({
  agent: 'claude',
  plan: 'max',
  session: { usedPercent, resetsAtMs },
  weekly: null,
});
const codex = (usedPercent: number): AgentPlanReading => ({
  agent: 'codex',
  plan: '',
  session: { usedPercent, resetsAtMs: T },
  weekly: null,
});

function setup(over: Partial<LimitDeps> = {}) {
  const notices: Array<[string, string, string]> = [];
  const alerts = limitAlerts({
    notifyOn: () => true,
    focused: () => false,
    etaMs: () => T - 3_600_000,
    notify: (title, body, tag) => void notices.push([title, body, tag]),
    t: (key, params) => translate('en', key, params),
    time: (ms) => `${(ms - T) / 60_000}min`,
    ...over,
  });
  return { alerts, notices };
}

describe('limit warnings', () => {
  beforeAll(() => loadMessages('en'));
  beforeEach(() => useLimits.setState({ card: null, plans: null }));

  test('a crossing in the background: the card and a desktop notification with both lines', () => {
    const { alerts, notices } = setup();
    alerts.note([codex(99), claude(82.4)]);
    expect(useLimits.getState().card).toEqual({ pct: 82, level: 80, resetsAtMs: T, etaMs: T - 3_600_000 });
    expect(notices).toEqual([
      [
        'Claude 5-hour usage at 82%',
        'At this pace the limit is hit around -60min (estimate) · Resets at 0min',
        'limit:80',
      ],
    ]);
  });

  test('in the focused window only the card; without an estimate or a reset time only what applies', () => {
    const focused = setup({ focused: () => true });
    focused.alerts.note([claude(96)]);
    expect(focused.notices).toEqual([]);
    expect(useLimits.getState().card?.level).toBe(95);
    const bare = setup({ etaMs: () => null });
    bare.alerts.note([claude(81, null)]);
    expect(bare.notices).toEqual([['Claude 5-hour usage at 81%', '', 'limit:80']]);
  });

  test('Codex alone, or Claude without a session window, warns of nothing', () => {
    const { alerts, notices } = setup();
    alerts.note([
      codex(99),
      { agent: 'claude', plan: '', session: null, weekly: { usedPercent: 99, resetsAtMs: T } },
    ]);
    expect(useLimits.getState().card).toBeNull();
    expect(notices).toEqual([]);
    expect(useLimits.getState().plans).toHaveLength(2);
  });

  test('switched off: no card, but the reading still marks the window', () => {
    let on = false;
    const { alerts, notices } = setup({ notifyOn: () => on });
    alerts.note([claude(85)]);
    on = true;
    alerts.note([claude(86)]);
    expect(useLimits.getState().card).toBeNull();
    alerts.note([claude(95)]);
    expect(useLimits.getState().card?.level).toBe(95);
    expect(notices.map((n) => n[2])).toEqual(['limit:95']);
  });
});
