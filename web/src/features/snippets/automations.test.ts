import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Server, Snippet } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import {
  AUTO_RUNS_KEY,
  checkAutomations,
  FIRST_CHECK_DELAY_MS,
  CHECK_INTERVAL_MS,
  resetAutomationsForTests,
  snippetStartup,
  startAutomations,
  type AutomationStore,
} from './automations';
import { nextRunTime } from './schedule';

// Local times are Berlin's, so both clock changes of the year can be crossed.
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Berlin';
beforeAll(() => loadMessages('en'));
afterAll(() => {
  process.env.TZ = savedTz;
});
beforeEach(() => localStorage.clear());

const SERVERS: Server[] = [
  { id: 'ssh1', name: 'web', host: 'web.example', kind: 'ssh' },
  { id: 'loc1', name: 'proj', host: '', kind: 'local', path: '/srv/proj' },
];

function fakeStore(snippets: Snippet[], settings: Record<string, unknown> = {}) {
  const store = {
    snippets,
    settings,
    servers: SERVERS,
    locale: 'en',
    localShellName: 'bash',
    openLocalTab: vi.fn(() => 'tab-1'),
    openSshTab: vi.fn(() => 'tab-2'),
    showToast: vi.fn(),
  };
  return store as typeof store & AutomationStore;
}

const daily = (time: string, extra: Record<string, unknown> = {}) => ({
  enabled: true,
  freq: 'daily',
  time,
  host: 'local',
  graceMin: 30,
  ...extra,
});
const snippet = (schedule: Record<string, unknown>, extra: Partial<Snippet> = {}): Snippet => ({
  id: 's1',
  name: 'audit',
  body: 'git status',
  schedule,
  ...extra,
});
const local = (y: number, mo: number, d: number, h: number, mi = 0, s = 0) =>
  new Date(y, mo - 1, d, h, mi, s);
const runs = (store: ReturnType<typeof fakeStore>) =>
  store.openLocalTab.mock.calls.length + store.openSshTab.mock.calls.length;

describe('checkAutomations', () => {
  test('enabled at 10:00, a daily 09:00 schedule first runs the next morning', () => {
    const store = fakeStore([snippet(daily('09:00'))]);
    checkAutomations(store, local(2026, 12, 9, 10));
    checkAutomations(store, local(2026, 12, 9, 23, 59));
    expect(runs(store)).toBe(0);
    checkAutomations(store, local(2026, 12, 10, 9, 0, 20));
    expect(store.openLocalTab).toHaveBeenCalledWith('⏰ audit', { cwd: undefined, startup: 'git status' });
    expect(store.showToast).toHaveBeenCalledWith('⏰ Automation ran: audit', 5000, 'info');
    checkAutomations(store, local(2026, 12, 10, 9, 0, 50));
    expect(runs(store)).toBe(1);
  });

  test.each([
    ['09:20, within 30 min', 20, 1],
    ['09:40, outside 30 min', 40, 0],
  ])('closed from 08:00, started at %s: %i runs', (_name, minute, count) => {
    const store = fakeStore([snippet(daily('09:00'))]);
    checkAutomations(store, local(2026, 12, 9, 8)); // yesterday's slot is recorded before quitting
    checkAutomations(store, local(2026, 12, 9, 9, minute));
    expect(runs(store)).toBe(count);
    // Either way the slot is handled and never fires later.
    checkAutomations(store, local(2026, 12, 9, 9, minute, 30));
    expect(runs(store)).toBe(count);
  });

  test('an hourly slot at minute 15 turns at 10:15:00', () => {
    const store = fakeStore([snippet({ enabled: true, freq: 'hourly', minute: 15, host: 'local' })]);
    checkAutomations(store, local(2026, 12, 9, 9, 20));
    checkAutomations(store, local(2026, 12, 9, 10, 14, 59));
    expect(runs(store)).toBe(0);
    checkAutomations(store, local(2026, 12, 9, 10, 15, 0));
    expect(runs(store)).toBe(1);
  });

  test('two days without a check fire once, for the latest slot, when it lies in the window', () => {
    const store = fakeStore([snippet(daily('09:00', { graceMin: 0 }))]);
    checkAutomations(store, local(2026, 12, 7, 10));
    checkAutomations(store, local(2026, 12, 9, 9, 59)); // graceMin 0 behaves as 60
    expect(runs(store)).toBe(1);
    const other = fakeStore([snippet(daily('09:00', { graceMin: 0 }))]);
    localStorage.clear();
    checkAutomations(other, local(2026, 12, 7, 10));
    checkAutomations(other, local(2026, 12, 9, 10, 1));
    expect(runs(other)).toBe(0);
  });

  test('a weekly Monday and Thursday 14:00 schedule seen on Wednesday', () => {
    const schedule = { enabled: true, freq: 'weekly', days: [1, 4], time: '14:00', host: 'local' };
    expect(nextRunTime(schedule, local(2026, 12, 9, 12))).toEqual(local(2026, 12, 10, 14));
    const store = fakeStore([snippet(schedule)]);
    checkAutomations(store, local(2026, 12, 9, 12));
    expect(JSON.parse(localStorage.getItem(AUTO_RUNS_KEY) ?? '{}')).toEqual({
      s1: local(2026, 12, 7, 14).getTime(),
    });
  });

  test('switched off, without target, without id or with automations off: nothing runs or is kept', () => {
    localStorage.setItem(AUTO_RUNS_KEY, JSON.stringify({ gone: 5, s1: 1 }));
    const list = [
      snippet(daily('09:00', { enabled: false })),
      snippet(daily('09:00', { host: '' }), { id: 's2' }),
      snippet(daily('09:00'), { id: '' }),
    ];
    const off = fakeStore(list, { automations: false });
    checkAutomations(off, local(2026, 12, 9, 9, 10));
    expect(JSON.parse(localStorage.getItem(AUTO_RUNS_KEY) ?? '{}')).toEqual({ gone: 5, s1: 1 });
    checkAutomations(fakeStore(list), local(2026, 12, 9, 9, 10));
    expect(JSON.parse(localStorage.getItem(AUTO_RUNS_KEY) ?? '{}')).toEqual({});
  });

  test('a deleted target server records the slot and opens nothing', () => {
    const store = fakeStore([snippet(daily('09:00', { host: 'deleted' }))]);
    checkAutomations(store, local(2026, 12, 9, 8));
    checkAutomations(store, local(2026, 12, 9, 9, 1));
    expect(runs(store)).toBe(0);
    expect(store.showToast).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem(AUTO_RUNS_KEY) ?? '{}').s1).toBe(local(2026, 12, 9, 9).getTime());
  });

  test('targets: an SSH server gets a POSIX-quoted agent line, a saved local server its folder', () => {
    const prompt = "Check it's\n  all   fine";
    const ssh = snippet(daily('09:00', { host: 'ssh1', cwd: '~/app' }), { kind: 'agent', body: prompt });
    const loc = snippet(daily('09:00', { host: 'loc1' }), {
      id: 's2',
      name: '',
      kind: 'codex',
      body: prompt,
    });
    const store = fakeStore([ssh, loc]);
    checkAutomations(store, local(2026, 12, 9, 8));
    checkAutomations(store, local(2026, 12, 9, 9, 1));
    expect(store.openSshTab).toHaveBeenCalledWith(SERVERS[0], null, {
      cwd: '~/app',
      title: '⏰ audit',
      startup: `claude 'Check it'\\''s all   fine'`,
    });
    expect(store.openLocalTab).toHaveBeenCalledWith("⏰ Check it's\n  all   f", {
      serverId: 'loc1',
      cwd: '/srv/proj',
      startup: `codex 'Check it'\\''s all   fine'`,
    });
  });

  // 2026-03-29 02:00 becomes 03:00; 2026-10-25 03:00 becomes 02:00.
  test.each([
    ['spring', local(2026, 3, 28, 12), '09:00', [local(2026, 3, 29, 9), local(2026, 3, 30, 9)]],
    [
      'spring, in the skipped hour',
      local(2026, 3, 28, 12),
      '02:30',
      [local(2026, 3, 29, 3, 30), local(2026, 3, 30, 2, 30)],
    ],
    ['autumn', local(2026, 10, 24, 12), '09:00', [local(2026, 10, 25, 9), local(2026, 10, 26, 9)]],
    [
      'autumn, in the doubled hour',
      local(2026, 10, 24, 12),
      '02:30',
      [local(2026, 10, 25, 2, 30), local(2026, 10, 26, 2, 30)],
    ],
  ])('across the %s clock change a daily schedule runs once a day', (_name, from, time, expected) => {
    const store = fakeStore([snippet(daily(time))]);
    const ran: number[] = [];
    store.openLocalTab.mockImplementation(() => {
      ran.push(now);
      return 'tab';
    });
    let now = from.getTime();
    const end = now + 48 * 3_600_000;
    for (; now <= end; now += CHECK_INTERVAL_MS) checkAutomations(store, new Date(now));
    expect(ran.length).toBe(2);
    ran.forEach((at, i) => {
      expect(at - expected[i].getTime()).toBeGreaterThanOrEqual(0);
      expect(at - expected[i].getTime()).toBeLessThan(CHECK_INTERVAL_MS);
    });
  });
});

describe('startAutomations', () => {
  test('checks 5 s after the start, then every 30 s, and starts only once', () => {
    vi.useFakeTimers();
    resetAutomationsForTests();
    const store = fakeStore([snippet({ enabled: true, freq: 'hourly', minute: 0, host: 'local' })]);
    localStorage.setItem(AUTO_RUNS_KEY, JSON.stringify({ s1: local(2026, 12, 9, 9).getTime() }));
    let clock = local(2026, 12, 9, 10, 0, 1);
    startAutomations({ getState: () => store }, () => clock);
    startAutomations({ getState: () => store }, () => clock);
    vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1);
    expect(runs(store)).toBe(0);
    vi.advanceTimersByTime(1);
    expect(runs(store)).toBe(1);
    clock = local(2026, 12, 9, 11, 0, 10);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS);
    expect(runs(store)).toBe(2);
    vi.useRealTimers();
  });
});

test.each([
  ['term', 'echo {{cwd}}\n', 'posix', 'echo {{cwd}}\n'],
  ['opencode', "it's", 'posix', `opencode --prompt 'it'\\''s'`],
  ['gemini', "it's", 'fish', `gemini 'it\\'s'`],
  ['agent', "it's", 'powershell', `claude 'it''s'`],
] as const)('a %s snippet %j starts as %j in %s', (kind, body, quote, line) => {
  expect(snippetStartup({ id: 'x', name: 'x', body, kind }, quote)).toBe(line);
});
