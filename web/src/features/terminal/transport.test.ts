import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { bytesToBase64 } from '../../ipc/base64';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import {
  ACK_BATCH_BYTES,
  ACK_DELAY_MS,
  attachPaneClosed,
  attachPaneOutput,
  countPaneAck,
  detachPane,
  isTyping,
  lastPromptTime,
  noteDraftInput,
  resetTransportForTests,
  startPaneEvents,
  typePrompt,
} from './transport';

let fake: FakeBackend;
beforeEach(() => {
  resetTransportForTests();
  fake = installFakeBackend();
});
afterEach(() => {
  vi.useRealTimers();
  fake.uninstall();
});

const flushEvents = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};
const data = (sessionId: string, ...bytes: number[]) =>
  fake.push('ssh-data', { sessionId, b64: bytesToBase64(new Uint8Array(bytes)) });
const acks = () => fake.callsOf('ssh_ack').map((a) => a.bytes);

describe('acknowledgement batching', () => {
  beforeEach(() => vi.useFakeTimers());

  test.each<[string, number[], number[], number[]]>([
    // name, chunk sizes counted at time 0, acks right away, acks after 200 ms
    ['a 300 KiB burst is acknowledged at once, whole', [300 * 1024], [300 * 1024], [300 * 1024]],
    ['small chunks wait for one acknowledgement 200 ms after the first', [100, 200, 300], [], [600]],
    ['crossing 256 KiB flushes the total, the timer is gone', [200_000, 100_000], [300_000], [300_000]],
    ['exactly one batch flushes', [ACK_BATCH_BYTES], [ACK_BATCH_BYTES], [ACK_BATCH_BYTES]],
  ])('%s', async (_name, chunks, now, later) => {
    for (const n of chunks) countPaneAck('s1', n);
    await vi.advanceTimersByTimeAsync(0);
    expect(acks()).toEqual(now);
    await vi.advanceTimersByTimeAsync(200);
    expect(acks()).toEqual(later);
  });

  test('a trickle gives one acknowledgement per 200 ms; the timer is not restarted', async () => {
    for (let t = 0; t < 10; t++) {
      countPaneAck('s1', 10);
      await vi.advanceTimersByTimeAsync(50);
    }
    await vi.advanceTimersByTimeAsync(200);
    expect(acks()).toEqual([40, 40, 20]);
  });

  test('detaching a pane with 100 KiB pending sends nothing for it', async () => {
    countPaneAck('s1', 100 * 1024);
    detachPane('s1');
    await vi.advanceTimersByTimeAsync(1000);
    expect(acks()).toEqual([]);
  });
});

describe('typing a prompt', () => {
  test('the whole prompt goes to the backend in one call, which types its text and Enter', async () => {
    fake.on('type_prompt', () => null);
    await typePrompt('s1', 'fix the tests');
    expect(fake.callsOf('type_prompt')).toEqual([{ sessionId: 's1', text: 'fix the tests' }]);
    expect(fake.callsOf('ssh_send')).toEqual([]);
    expect(lastPromptTime('s1')).toBeGreaterThan(0);
  });

  test('a pane that is gone fails the prompt', async () => {
    fake.on('type_prompt', () => {
      throw new Error('no such session');
    });
    await expect(typePrompt('gone', 'hello')).rejects.toThrow('no such session');
  });
});

describe('acknowledgements against the backend pause', () => {
  // The backend's side as the pump keeps it: it stops at 4 MiB unacknowledged
  // and goes on below 1 MiB. Its 500 ms silence time-out is left out here, so
  // an acknowledgement that is never sent shows as a stall.
  const KIB = 1024;
  const HIGH = 4096 * KIB;
  const LOW = 1024 * KIB;
  const CHUNK = 32 * KIB;
  type Step = 'write callback' | 'pause' | 'timer';
  const steps: Step[] = ['write callback', 'pause', 'timer'];
  const orders = steps.flatMap((a) =>
    steps.filter((b) => b !== a).map((b) => [a, b, steps.find((c) => c !== a && c !== b)!] as Step[]),
  );

  beforeEach(() => vi.useFakeTimers());

  test.each(orders)(
    '%s, then %s, then %s: every processed byte is acknowledged and the backend goes on',
    async (...order) => {
      let unacked = 0;
      let delivered = 0;
      let paused = false;
      let everPaused = false;
      fake.on('ssh_ack', ({ bytes }) => {
        unacked = Math.max(0, unacked - bytes);
        if (paused && unacked < LOW) paused = false;
        return null;
      });
      const held: number[] = []; // chunks written to the terminal, not yet processed
      const deliver = () => {
        unacked += CHUNK;
        delivered += CHUNK;
        held.push(CHUNK);
        if (unacked >= HIGH) paused = everPaused = true;
      };
      // The write callback of the oldest chunk the terminal holds.
      const processOne = () => countPaneAck('s1', held.shift()!);
      // The backend is one chunk short of its pause; the terminal has
      // processed three chunks, which wait for the 200 ms timer.
      while (unacked + CHUNK < HIGH) deliver();
      for (let i = 0; i < 3; i++) processOne();
      await vi.advanceTimersByTimeAsync(199);
      for (const step of order) {
        if (step === 'write callback') processOne();
        else if (step === 'pause') deliver();
        else await vi.advanceTimersByTimeAsync(1);
      }
      // The terminal works through what it holds; one batch delay later every byte is acknowledged.
      while (held.length) processOne();
      await vi.advanceTimersByTimeAsync(ACK_DELAY_MS);
      expect(acks().reduce((a, b) => a + b, 0)).toBe(delivered);
      expect(unacked).toBe(0);
      expect(paused).toBe(false);
      // The pause is reached unless the timer's acknowledgement came first.
      expect(everPaused).toBe(order.indexOf('pause') < order.indexOf('timer'));
    },
  );
});

describe('output delivery', () => {
  test('output before the attach is handed over first, in order', async () => {
    startPaneEvents();
    await flushEvents();
    data('new', 1);
    data('new', 2);
    await flushEvents();
    const seen: number[] = [];
    attachPaneOutput('new', (chunk) => seen.push(...chunk));
    data('new', 3);
    await flushEvents();
    expect(seen).toEqual([1, 2, 3]);
  });

  test('output of a detached pane is dropped until 512 later detaches push it out', async () => {
    startPaneEvents();
    await flushEvents();
    detachPane('old');
    data('old', 1);
    await flushEvents();
    let seen: number[] = [];
    attachPaneOutput('old', (chunk) => seen.push(...chunk));
    expect(seen).toEqual([]);
    detachPane('old');
    for (let i = 0; i < 512; i++) detachPane(`other-${i}`);
    data('old', 9);
    await flushEvents();
    seen = [];
    attachPaneOutput('old', (chunk) => seen.push(...chunk));
    expect(seen).toEqual([9]);
  });

  test('raw bytes reach the view as they are, base64 decoded', async () => {
    startPaneEvents();
    await flushEvents();
    const chunks: Uint8Array[] = [];
    attachPaneOutput('s1', (chunk) => chunks.push(chunk));
    const raw = new Uint8Array([0, 27, 255]);
    fake.push('ssh-data', { sessionId: 's1', bytes: raw });
    data('s1', 7, 8);
    await flushEvents();
    expect(chunks[0]).toBe(raw);
    expect([...chunks[1]]).toEqual([7, 8]);
  });

  test('startPaneEvents twice installs one pair of listeners; a close reaches its handler', async () => {
    startPaneEvents();
    startPaneEvents();
    await flushEvents();
    expect(fake.listenerCount('ssh-data')).toBe(1);
    expect(fake.listenerCount('ssh-closed')).toBe(1);
    const reasons: string[] = [];
    attachPaneClosed('s1', (r) => reasons.push(r));
    fake.push('ssh-closed', { sessionId: 's1', reason: 'eof' });
    await flushEvents();
    expect(reasons).toEqual(['eof']);
  });

  test('typed data with Enter clears the typing mark; without it sets it for ten minutes', () => {
    noteDraftInput('s1', 'git sta', 1000);
    expect(isTyping('s1', 1000 + 599_999)).toBe(true);
    expect(isTyping('s1', 1000 + 600_000)).toBe(false);
    noteDraftInput('s1', 'tus\r', 2000);
    expect(isTyping('s1', 2001)).toBe(false);
  });
});
