// Snippet schedules: the defaults an edited schedule starts from, the edits
// the schedule editor makes, and the scheduled times around a moment.

export type ScheduleFreq = 'hourly' | 'daily' | 'weekly';

export interface SnippetSchedule {
  enabled: boolean;
  freq: ScheduleFreq;
  time: string;
  minute: number;
  days: number[];
  host: string;
  cwd?: string;
  graceMin: number;
}

export const SCHEDULE_DEFAULTS: SnippetSchedule = {
  enabled: false,
  freq: 'daily',
  time: '09:00',
  minute: 0,
  days: [1, 2, 3, 4, 5],
  host: '',
  graceMin: 180,
};

const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** The defaults, then the stored schedule, then the edit, laid over each other. */
export function mergeSchedule(stored: unknown, edit: Partial<SnippetSchedule> = {}): SnippetSchedule {
  const merged = { ...SCHEDULE_DEFAULTS, ...asObject(stored), ...edit } as SnippetSchedule;
  // A schedule without a run target can never run, so it is never left on.
  if (edit.host === '') merged.enabled = false;
  return merged;
}

/** A typed minute: limited to 0–59; anything that is not a number is 0. */
export function minuteFrom(text: string): number {
  const n = Math.round(Number(text));
  if (text.trim() === '' || !Number.isFinite(n)) return 0;
  return Math.min(59, Math.max(0, n));
}

/** Adds or removes a weekday; the list comes back in ascending order. */
export function toggleDay(days: unknown, day: number): number[] {
  const list = Array.isArray(days) ? days.filter((d): d is number => Number.isInteger(d)) : [];
  const next = list.includes(day) ? list.filter((d) => d !== day) : [...list, day];
  return [...new Set(next)].sort((a, b) => a - b);
}

const HOUR_MS = 3_600_000;

function timeOfDay(time: unknown): { h: number; m: number } | null {
  const match = typeof time === 'string' ? /^(\d{1,2}):(\d{2})$/.exec(time) : null;
  if (!match) return null;
  const h = Number(match[1]);
  const m = Number(match[2]);
  return h <= 23 && m <= 59 ? { h, m } : null;
}

const atTime = (day: Date, t: { h: number; m: number }) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate(), t.h, t.m, 0, 0);

const addDays = (date: Date, n: number) =>
  new Date(date.getFullYear(), date.getMonth(), date.getDate() + n, date.getHours(), date.getMinutes(), 0, 0);

function validDays(days: unknown): number[] {
  if (!Array.isArray(days)) return [];
  return days.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6);
}

/** The latest scheduled time at or before `now` (local calendar), or null. */
export function lastSlotTime(schedule: unknown, now: Date): Date | null {
  const s = asObject(schedule);
  if (s.freq === 'hourly') {
    const m = Number.isInteger(s.minute) ? (s.minute as number) : 0;
    if (m < 0 || m > 59) return null;
    const slot = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours(), m, 0, 0);
    return slot > now ? new Date(slot.getTime() - HOUR_MS) : slot;
  }
  const t = timeOfDay(s.time);
  if (!t) return null;
  if (s.freq === 'daily') {
    const today = atTime(now, t);
    return today > now ? addDays(today, -1) : today;
  }
  if (s.freq === 'weekly') {
    const days = validDays(s.days);
    let latest: Date | null = null;
    for (const d of days) {
      let slot = addDays(atTime(now, t), -((now.getDay() - d + 7) % 7));
      if (slot > now) slot = addDays(slot, -7);
      if (!latest || slot > latest) latest = slot;
    }
    return latest;
  }
  return null;
}

/** The next scheduled time after `now`, or null (for display). */
export function nextRunTime(schedule: unknown, now: Date): Date | null {
  const last = lastSlotTime(schedule, now);
  if (!last) return null;
  const s = asObject(schedule);
  if (s.freq === 'hourly') return new Date(last.getTime() + HOUR_MS);
  if (s.freq === 'daily') return addDays(last, 1);
  const t = timeOfDay(s.time) as { h: number; m: number };
  const days = validDays(s.days);
  for (let i = 0; i <= 7; i++) {
    const candidate = addDays(atTime(now, t), i);
    if (days.includes(candidate.getDay()) && candidate > now) return candidate;
  }
  return null;
}

const DATE_LOCALES: Record<string, string> = { ko: 'ko-KR', ja: 'ja-JP', zh: 'zh-CN' };

/** A next-run time as the interface language writes it. */
export function formatRunTime(when: Date, locale: string): string {
  return when.toLocaleString(DATE_LOCALES[locale] ?? 'en-US', {
    month: 'short',
    day: 'numeric',
    weekday: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
}
