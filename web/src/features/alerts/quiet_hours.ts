// The user's quiet window: alerts raised inside it show nothing.

/** Minutes since midnight of an "HH:MM" text; a missing or unreadable part counts as 0. */
function minutesOf(text: string): number {
  const [h, m] = text.split(':');
  const part = (s: string | undefined) => {
    const n = Number.parseInt(s ?? '', 10);
    return Number.isFinite(n) ? n : 0;
  };
  return part(h) * 60 + part(m);
}

/** Whether `now` (local time) lies in the window from `start` to `end`, which may cross midnight. */
export function inQuietHours(on: unknown, start: unknown, end: unknown, now: Date): boolean {
  if (on !== true || typeof start !== 'string' || typeof end !== 'string' || !start || !end) return false;
  const s = minutesOf(start);
  const e = minutesOf(end);
  const t = now.getHours() * 60 + now.getMinutes();
  if (s === e) return false;
  return s < e ? s <= t && t < e : t >= s || t < e;
}
