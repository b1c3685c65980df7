// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  IDLE_SPEED,
  MAX_TRANSFER_ROWS,
  NO_ROWS,
  progressLine,
  rowsOnFileDone,
  rowsOnProgress,
  runBatch,
  speedOnProgress,
  type BatchItem,
  type SftpProgress,
} from './sftp_transfers';

const progress = (patch: Partial<SftpProgress>): SftpProgress => ({
  id: 's',
  name: 'a.bin',
  dir: 'up',
  done: 0,
  total: 100,
  index: 1,
  count: 1,
  ...patch,
});

describe('transfer rows', () => {
  it('progress of the same file updates its running row, another file starts a row', () => {
    let list = rowsOnProgress(NO_ROWS, progress({ done: 10 }));
    list = rowsOnProgress(list, progress({ done: 60 }));
    list = rowsOnProgress(list, progress({ name: 'b.bin', done: 5 }));
    list = rowsOnProgress(list, progress({ name: 'b.bin', dir: 'down', done: 5 }));
    expect(list.rows.map((r) => [r.key, r.name, r.dir, r.done])).toEqual([
      [0, 'a.bin', 'up', 60],
      [1, 'b.bin', 'up', 5],
      [2, 'b.bin', 'down', 5],
    ]);
  });

  it('a file-done finishes the newest running row of that file', () => {
    let list = rowsOnProgress(NO_ROWS, progress({ done: 40 }));
    list = rowsOnFileDone(list, { id: 's', name: 'a.bin', dir: 'up', size: 100, ok: true, error: '' });
    expect(list.rows).toEqual([
      { key: 0, name: 'a.bin', dir: 'up', done: 100, total: 100, status: 'ok', error: null },
    ]);
  });

  it('a failed file keeps its bytes and carries its error', () => {
    let list = rowsOnProgress(NO_ROWS, progress({ done: 40, total: 0 }));
    list = rowsOnFileDone(list, {
      id: 's',
      name: 'a.bin',
      dir: 'up',
      size: 100,
      ok: false,
      error: 'write: gone',
    });
    expect(list.rows[0]).toMatchObject({ done: 40, total: 100, status: 'error', error: 'write: gone' });
  });

  it.each([
    [true, 7, 7],
    [false, 7, 0],
  ])('a file-done without a row adds a finished row (ok %s)', (ok, size, done) => {
    const list = rowsOnFileDone(NO_ROWS, { id: 's', name: 'x', dir: 'down', size, ok });
    expect(list.rows).toEqual([
      { key: 0, name: 'x', dir: 'down', done, total: size, status: ok ? 'ok' : 'error', error: null },
    ]);
  });

  it('the 301st row pushes out the oldest', () => {
    let list = NO_ROWS;
    for (let i = 0; i <= MAX_TRANSFER_ROWS; i++) list = rowsOnProgress(list, progress({ name: `f${i}` }));
    expect(list.rows).toHaveLength(MAX_TRANSFER_ROWS);
    expect(list.rows[0].name).toBe('f1');
    expect(list.rows[MAX_TRANSFER_ROWS - 1].key).toBe(MAX_TRANSFER_ROWS);
  });
});

describe('speed', () => {
  it('samples at most every 250 ms and smooths the estimate', () => {
    let m = speedOnProgress(IDLE_SPEED, 1000, 'a', 0);
    expect(m.rate).toBe(0);
    m = speedOnProgress(m, 1200, 'a', 5000);
    expect(m).toMatchObject({ at: 1000, bytes: 0, rate: 0 });
    m = speedOnProgress(m, 1500, 'a', 5000);
    expect(m.rate).toBe(10000);
    m = speedOnProgress(m, 2000, 'a', 15000);
    expect(m.rate).toBeCloseTo(0.7 * 10000 + 0.3 * 20000);
  });

  it.each([
    ['another file', 'b', 9000],
    ['fewer bytes than sampled', 'a', 100],
  ])('%s restarts the sample and keeps the estimate', (_, name, done) => {
    const m = speedOnProgress({ at: 1000, bytes: 500, name: 'a', rate: 42 }, 5000, name, done);
    expect(m).toEqual({ at: 5000, bytes: done, name, rate: 42 });
  });
});

describe('progressLine', () => {
  it.each([
    [progress({ done: 512, total: 0 }), null, 0, 'a.bin — 512 B'],
    [progress({ done: 1536, total: 4096 }), { item: 1, count: 1 }, 0, 'a.bin — 1.5 KB / 4.0 KB'],
    [
      progress({ done: 1048576, total: 2097152, index: 3, count: 10 }),
      { item: 2, count: 4 },
      2048.4,
      '[2/4] a.bin (3/10) — 1.0 MB / 2.0 MB · 2.0 KB/s',
    ],
  ])('%j', (p, batch, speed, text) => expect(progressLine(p, batch, speed)).toBe(text));
});

describe('runBatch', () => {
  const items = ['one', 'two', 'three'].map((name) => ({ path: `/l/${name}`, name })) satisfies BatchItem[];

  it('goes on past a failure and reports the last one', async () => {
    const copied: string[] = [];
    const outcome = await runBatch(items, {
      copy: async (item) => {
        copied.push(item.name as string);
        if (item.name === 'two') throw new Error('open remote: permission denied');
      },
      starting: () => {},
      cancelRequested: () => false,
    });
    expect(copied).toEqual(['one', 'two', 'three']);
    expect(outcome).toEqual({ done: 2, cancelled: false, lastError: 'open remote: permission denied' });
  });

  it('a cancelled call ends the batch with no further item', async () => {
    const started: number[] = [];
    const outcome = await runBatch(items, {
      copy: async () => {
        throw new Error('upload cancelled');
      },
      starting: (_, position, count) => started.push(position * 10 + count),
      cancelRequested: () => false,
    });
    expect(started).toEqual([13]);
    expect(outcome).toMatchObject({ done: 0, cancelled: true });
  });

  it('a cancel asked for during a finishing item starts no further item', async () => {
    let cancel = false;
    const outcome = await runBatch(items, {
      copy: async () => {
        cancel = true;
      },
      starting: () => {},
      cancelRequested: () => cancel,
    });
    expect(outcome).toEqual({ done: 1, cancelled: true, lastError: null });
  });
});
