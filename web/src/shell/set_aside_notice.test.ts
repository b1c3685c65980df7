import { afterEach, beforeEach, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { SET_ASIDE_EVENT, watchSetAside } from './set_aside_notice';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let fake: FakeBackend;
let toasts: Array<{ text: string; duration: number | null | undefined; variant: string | undefined }>;
let stop: (() => void) | undefined;
const state = () => ({
  locale: 'en',
  showToast: (text: string, duration?: number | null, variant?: string) => {
    toasts.push({ text, duration, variant });
  },
});

beforeEach(() => {
  fake = installFakeBackend();
  toasts = [];
});
afterEach(() => {
  stop?.();
  stop = undefined;
  fake.uninstall();
});

test('files set aside before the window was up, and later ones, are each named with where their text went', async () => {
  let pending = ['/data/corvella/peers.json.bad', '/data/corvella/peers-cleanup.json.bad'];
  fake.on('take_set_aside_files', () => pending.splice(0));
  stop = watchSetAside(state);
  await settle();
  expect(toasts).toHaveLength(1);
  const first = toasts[0];
  expect(first.variant).toBe('warn');
  expect(first.duration).toBeNull();
  // Each line names the file and the name its old text is kept under.
  const lines = first.text.split('\n');
  expect(lines).toHaveLength(2);
  expect(lines[0]).toContain('/data/corvella/peers.json.bad');
  expect(lines[0].replaceAll('peers.json.bad', '')).toContain('/data/corvella/peers.json');
  expect(lines[1]).toContain('/data/corvella/peers-cleanup.json.bad');
  expect(lines[1].replaceAll('peers-cleanup.json.bad', '')).toContain('/data/corvella/peers-cleanup.json');

  pending = ['/data/corvella/peers-leave.json.bad'];
  fake.push(SET_ASIDE_EVENT, {});
  await settle();
  expect(toasts).toHaveLength(2);
  expect(toasts[1].text).toContain('peers-leave.json.bad');

  // Asked again with nothing new: no notice.
  fake.push(SET_ASIDE_EVENT, {});
  await settle();
  expect(toasts).toHaveLength(2);
});

test('a backend without the answer leaves the window quiet', async () => {
  fake.on('take_set_aside_files', () => {
    throw 'Command take_set_aside_files not found';
  });
  stop = watchSetAside(state);
  await settle();
  expect(toasts).toEqual([]);
});
