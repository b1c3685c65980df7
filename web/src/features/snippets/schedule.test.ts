// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  lastSlotTime,
  mergeSchedule,
  minuteFrom,
  nextRunTime,
  SCHEDULE_DEFAULTS,
  toggleDay,
} from './schedule';
import { SNIPPET_TEMPLATES, snippetFromTemplate } from './templates';

// Wednesday 2026-12-09, 10:00 local time.
const WED_10 = new Date(2026, 11, 9, 10, 0, 0);
const at = (day: number, h: number, m = 0) => new Date(2026, 11, day, h, m, 0, 0);

describe('schedule edits', () => {
  test.each([
    ['75', 59],
    ['x', 0],
    ['', 0],
    ['-4', 0],
    ['12.4', 12],
  ])('minute %j is stored as %d', (text, minute) => {
    expect(minuteFrom(text)).toBe(minute);
  });

  test('days stay sorted: Friday then Monday on no days is [1, 5]', () => {
    expect(toggleDay(toggleDay([], 5), 1)).toEqual([1, 5]);
  });

  test('from the default days, Friday off and Sunday on leaves 0 to 4', () => {
    expect(toggleDay(toggleDay(SCHEDULE_DEFAULTS.days, 5), 0)).toEqual([0, 1, 2, 3, 4]);
  });

  test('an edit lays the defaults, the stored schedule and the edit over each other', () => {
    expect(mergeSchedule({ freq: 'weekly', days: [4], custom: 'kept' }, { time: '14:00' })).toEqual({
      ...SCHEDULE_DEFAULTS,
      freq: 'weekly',
      days: [4],
      custom: 'kept',
      time: '14:00',
    });
  });

  test('choosing no target switches the schedule off', () => {
    expect(mergeSchedule({ enabled: true, host: 'local' }, { host: '' }).enabled).toBe(false);
  });
});

describe('scheduled times', () => {
  test.each([
    ['daily 09:00 at 10:00', { freq: 'daily', time: '09:00' }, at(9, 9), at(10, 9)],
    ['daily 11:30 at 10:00', { freq: 'daily', time: '11:30' }, at(8, 11, 30), at(9, 11, 30)],
    ['hourly at 15', { freq: 'hourly', minute: 15 }, at(9, 9, 15), at(9, 10, 15)],
    ['weekly Mon and Thu 14:00', { freq: 'weekly', time: '14:00', days: [1, 4] }, at(7, 14), at(10, 14)],
    ['weekly Wed 09:00', { freq: 'weekly', time: '09:00', days: [3] }, at(9, 9), at(16, 9)],
  ])('%s', (_name, schedule, last, next) => {
    expect(lastSlotTime(schedule, WED_10)).toEqual(last);
    expect(nextRunTime(schedule, WED_10)).toEqual(next);
  });

  test.each([
    ['a time that is no time', { freq: 'daily', time: '25:00' }],
    ['weekly without days', { freq: 'weekly', time: '09:00', days: [] }],
    ['an hourly minute out of range', { freq: 'hourly', minute: 75 }],
    ['no frequency', {}],
  ])('%s has no next run', (_name, schedule) => {
    expect(nextRunTime(schedule, WED_10)).toBeNull();
  });
});

describe('templates', () => {
  test('twenty templates in gallery order, eight of each command kind and four presets', () => {
    expect(SNIPPET_TEMPLATES.map((t) => t.id)).toEqual([
      'tpl-git-status',
      'tpl-git-update',
      'tpl-server-health',
      'tpl-docker',
      'tpl-follow-logs',
      'tpl-ports',
      'tpl-disk-hogs',
      'tpl-top-procs',
      'tpl-brief',
      'tpl-review',
      'tpl-audit',
      'tpl-release',
      'tpl-commit',
      'tpl-fix-tests',
      'tpl-security',
      'tpl-docs',
      'tpl-auto-audit',
      'tpl-auto-review',
      'tpl-auto-release',
      'tpl-auto-queue',
    ]);
    expect(SNIPPET_TEMPLATES.filter((t) => !t.sendEnter).map((t) => t.id)).toEqual(['tpl-follow-logs']);
  });

  test('the docker body keeps its backslash-t escapes as written', () => {
    const docker = SNIPPET_TEMPLATES.find((t) => t.id === 'tpl-docker');
    expect(docker?.body).toBe("docker ps --format 'table {{.Names}}\\t{{.Status}}\\t{{.Ports}}'");
  });

  test('"Weekly release check" adds an agent prompt, weekly on Thursday 14:00, off and without target', () => {
    const tpl = SNIPPET_TEMPLATES.find((t) => t.id === 'tpl-auto-release');
    const snippet = snippetFromTemplate(tpl!, (k) => `<${k}>`);
    expect(snippet).toEqual({
      id: '',
      name: '<tpl.autoRelease>',
      body: '<tpl.releaseBody>',
      sendEnter: true,
      kind: 'agent',
      schedule: { ...SCHEDULE_DEFAULTS, freq: 'weekly', time: '14:00', days: [4], graceMin: 1440 },
    });
  });

  test('a terminal template has a literal body and no schedule', () => {
    const snippet = snippetFromTemplate(SNIPPET_TEMPLATES[0], (k) => `<${k}>`);
    expect(snippet.body).toBe('git status -sb && git log --oneline -5');
    expect(snippet.schedule).toBeUndefined();
  });
});
