import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { WebhookBatch } from '../agents/webhook_batch';
import { AlertCenter, type Alert } from './alert_center';
import { inQuietHours } from './quiet_hours';
import { playNotifySound, SOUND_BUSY_MS } from './sound';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 5, 12, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function center(quiet: () => boolean = () => false) {
  const shown: Alert[] = [];
  const c = new AlertCenter({
    now: () => Date.now(),
    quiet,
    digestTitle: (n) => `${n} agent alerts`,
    show: (a) => shown.push(a),
  });
  return { c, shown };
}

describe('notifyUser', () => {
  test('two alerts 200 ms apart: the first at once, the second alone 800 ms later', () => {
    const { c, shown } = center();
    c.notify('Waiting for input', 'a', 'wait-1');
    vi.advanceTimersByTime(200);
    c.notify('Task complete', 'b', 'done-2');
    expect(shown).toEqual([{ title: 'Waiting for input', body: 'a' }]);
    vi.advanceTimersByTime(799);
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown[1]).toEqual({ title: 'Task complete', body: 'b' });
  });

  test('a burst held back shows as one digest with one line per alert', () => {
    const { c, shown } = center();
    c.notify('First', 'x', 'k0');
    c.notify('Waiting for input', 'build — Proceed?', 'k1');
    c.notify('Task complete', 'docs', 'k2');
    c.notify('Corvella', '', 'k3');
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([
      { title: 'First', body: 'x' },
      {
        title: '3 agent alerts',
        body: 'Waiting for input — build — Proceed?\nTask complete — docs\nCorvella',
      },
    ]);
  });

  test('the same key within 10 s is dropped, even across the end of the quiet window', () => {
    let quiet = true;
    const { c, shown } = center(() => quiet);
    c.notify('t', 'b', 'wait-1');
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(5_000);
    quiet = false;
    c.notify('t', 'b', 'wait-1');
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(5_001);
    c.notify('t', 'b', 'wait-1');
    expect(shown).toHaveLength(1);
  });

  test('a digest that comes due in the quiet window is dropped', () => {
    let quiet = false;
    const { c, shown } = center(() => quiet);
    c.notify('a', '', 'k1');
    c.notify('b', '', 'k2');
    quiet = true;
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([{ title: 'a', body: '' }]);
  });

  test('a failing quiet check counts as not quiet and a failing show never reaches the caller', () => {
    const c = new AlertCenter({
      now: () => Date.now(),
      quiet: () => {
        throw new Error('no settings');
      },
      digestTitle: () => '',
      show: () => {
        throw new Error('no audio');
      },
    });
    expect(() => c.notify('t', 'b', 'k')).not.toThrow();
  });

  test('the key map is pruned past 50: stale keys first, then the oldest', () => {
    const { c } = center();
    for (let i = 0; i < 30; i++) c.notify('t', '', `old-${i}`);
    vi.advanceTimersByTime(61_000);
    for (let i = 0; i < 21; i++) c.notify('t', '', `new-${i}`);
    // 51 keys: one stale key goes, the rest of the stale keys stay.
    expect(c.recent.size).toBe(50);
    expect(c.recent.has('old-0')).toBe(false);
    expect(c.recent.has('old-1')).toBe(true);

    const fresh = center();
    for (let i = 0; i < 55; i++) fresh.c.notify('t', '', `k-${i}`);
    expect(fresh.c.recent.size).toBe(50);
    expect([...fresh.c.recent.keys()][0]).toBe('k-5');
  });
});

describe('inQuietHours', () => {
  const at = (h: number, m: number) => new Date(2026, 0, 5, h, m);
  test.each([
    ['22:00', '08:00', at(23, 30), true],
    ['22:00', '08:00', at(7, 59), true],
    ['22:00', '08:00', at(8, 0), false],
    ['22:00', '08:00', at(22, 0), true],
    ['22:00', '08:00', at(12, 0), false],
    ['09:00', '17:00', at(9, 0), true],
    ['09:00', '17:00', at(17, 0), false],
    ['10:00', '10:00', at(10, 0), false],
    ['', '08:00', at(3, 0), false],
    ['x:15', '1', at(0, 20), true],
    ['x:15', '1', at(0, 10), false],
  ])('%s to %s at %s: %s', (start, end, now, quiet) => {
    expect(inQuietHours(true, start, end, now)).toBe(quiet);
  });

  test('the switch off means never quiet', () => {
    expect(inQuietHours(false, '00:00', '23:59', at(12, 0))).toBe(false);
    expect(inQuietHours(undefined, '00:00', '23:59', at(12, 0))).toBe(false);
  });
});

describe('playNotifySound', () => {
  class FakeAudio {
    static made: FakeAudio[] = [];
    volume = 1;
    listeners: Record<string, () => void> = {};
    constructor(readonly src: string) {
      FakeAudio.made.push(this);
    }
    addEventListener(name: string, fn: () => void) {
      this.listeners[name] = fn;
    }
    play() {
      return new Promise<void>(() => {});
    }
  }

  test('one sound at a time, free again after it ends or after 3 s at the latest', () => {
    FakeAudio.made = [];
    vi.stubGlobal('Audio', FakeAudio);
    playNotifySound('nope', 50);
    expect(FakeAudio.made).toHaveLength(0);
    playNotifySound('ding', 150);
    playNotifySound('pop', 50);
    expect(FakeAudio.made.map((a) => a.volume)).toEqual([1]);
    FakeAudio.made[0].listeners.ended();
    playNotifySound('pop', -5);
    expect(FakeAudio.made.map((a) => a.volume)).toEqual([1, 0]);
    vi.advanceTimersByTime(SOUND_BUSY_MS - 1);
    playNotifySound('bell', 60);
    expect(FakeAudio.made).toHaveLength(2);
    vi.advanceTimersByTime(1);
    playNotifySound('bell', 60);
    expect(FakeAudio.made.map((a) => a.volume)).toEqual([1, 0, 0.6]);
    FakeAudio.made[2].listeners.error();
  });
});

describe('webhook batch', () => {
  test('two panes finishing within 15 s go out as one two-line message in the format of that moment', async () => {
    const sent: Array<{ url: string; text: string; format: string }> = [];
    let format: string | undefined;
    const batch = new WebhookBatch(
      async (r) => void sent.push(r),
      () => format,
    );
    batch.queue('https://old', '[Corvella] a — Task complete');
    vi.advanceTimersByTime(10_000);
    batch.queue('https://hook', '[Corvella] b — Task complete');
    format = 'text';
    vi.advanceTimersByTime(5_000);
    expect(sent).toEqual([
      {
        url: 'https://hook',
        text: '[Corvella] a — Task complete\n[Corvella] b — Task complete',
        format: 'text',
      },
    ]);
  });
});
