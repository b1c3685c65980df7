import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { base64ToBytes, bytesToBase64, textToBase64 } from './base64';
import { emitEvent, emitToWindow, holdEvents, listenEvent, subscribe } from './events';
import { invokeCommand } from './invoke';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

describe('invokeCommand', () => {
  test('sends an empty object without arguments and resolves with the value', async () => {
    fake.on('load_config', () => ({ version: 3 }));
    await expect(invokeCommand('load_config')).resolves.toEqual({ version: 3 });
    expect(fake.callsOf('load_config')).toEqual([{}]);
  });

  test('rejects with the bare error text, not an Error', async () => {
    fake.on('save_settings', () => {
      throw 'disk full';
    });
    await expect(invokeCommand('save_settings', { settings: {} })).rejects.toBe('disk full');
  });

  test.each([
    ['undefined', undefined],
    ['not JSON', 'garbage'],
    ['no ok flag', '{"value":1}'],
  ])('a reply that is %s is a failure, never a success', async (_name, raw) => {
    window.webkit = { messageHandlers: { corvella: { postMessage: async () => raw } } };
    await expect(invokeCommand('ui_ready')).rejects.toMatch(/no valid answer/);
  });

  test('without the native handler the call fails', async () => {
    fake.uninstall();
    window.webkit = undefined;
    await expect(invokeCommand('ui_ready')).rejects.toMatch(/not available/);
  });
});

describe('events', () => {
  test('a tear-down before the registration answered still removes the listener', async () => {
    const release = fake.holdListens();
    const seen: unknown[] = [];
    const teardown = subscribe('ssh-data', (p) => seen.push(p));
    teardown();
    release();
    await settle();
    fake.push('ssh-data', { b64: 'AA==' });
    await settle();
    expect(fake.listenerCount('ssh-data')).toBe(0);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(1);
    expect(seen).toEqual([]);
  });

  test('events of one name arrive in the order they were sent', async () => {
    const seen: number[] = [];
    await listenEvent<number>('ssh-data', (record) => seen.push(record.payload));
    for (let i = 0; i < 50; i++) fake.push('ssh-data', i);
    await settle();
    expect(seen).toEqual([...Array(50).keys()]);
  });

  test('an emitted event reaches the sending window too', async () => {
    const seen: unknown[] = [];
    await listenEvent('coord-spawn', (record) => seen.push(record.payload));
    await emitEvent('coord-spawn', { reqId: 'r1' });
    await settle();
    expect(seen).toEqual([{ reqId: 'r1' }]);
  });

  test('emitToWindow addresses a label and listeners default to any target', async () => {
    await listenEvent('as:ping', () => {});
    expect(fake.callsOf('plugin:event|listen')[0].target).toEqual({ kind: 'Any' });
    await emitToWindow('assistant', 'as:ping');
    expect(fake.callsOf('plugin:event|emit_to')).toEqual([
      { target: { kind: 'AnyLabel', label: 'assistant' }, event: 'as:ping', payload: null },
    ]);
  });

  test('a delivery that arrives after unsubscribing runs no handler', async () => {
    const seen: unknown[] = [];
    const unsubscribe = await listenEvent('peer-changed', (r) => seen.push(r.payload));
    const { handler } = fake.callsOf('plugin:event|listen')[0];
    await unsubscribe();
    window.__corvellaEvent?.(handler, { event: 'peer-changed', id: 1, payload: 1 });
    expect(seen).toEqual([]);
    expect(fake.listenerCount()).toBe(0);
  });
});

describe('held events', () => {
  test('pushes before the first handler reach it in order, after its set-up, and none twice', async () => {
    const stopHolding = holdEvents(['coord-screen']);
    await settle();
    fake.push('coord-screen', 1);
    fake.push('coord-screen', 2);
    await settle();
    const seen: unknown[] = [];
    let setUp = false;
    const stop = subscribe('coord-screen', (p) => seen.push(setUp ? p : 'before set-up'));
    setUp = true;
    await settle();
    fake.push('coord-screen', 3);
    await settle();
    expect(seen).toEqual([1, 2, 3]);
    stop();
    fake.push('coord-screen', 4);
    await settle();
    expect(seen).toEqual([1, 2, 3]);
    stopHolding();
    await settle();
    expect(fake.listenerCount('coord-screen')).toBe(0);
  });

  test('a handler gone before the kept pushes were handed over gets none of them', async () => {
    const stopHolding = holdEvents(['peer-join-ask']);
    await settle();
    fake.push('peer-join-ask', { linkId: 'a' });
    await settle();
    const seen: unknown[] = [];
    subscribe('peer-join-ask', (p) => seen.push(p))();
    await settle();
    expect(seen).toEqual([]);
    stopHolding();
  });
});

describe('base64', () => {
  // One conversion of the whole buffer, character by character.
  const reference = (bytes: Uint8Array) => {
    let binary = '';
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);
  };

  test('a 100,000-byte buffer encodes as an unsliced encoding would', () => {
    const bytes = new Uint8Array(100_000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
    const text = bytesToBase64(bytes);
    expect(text).toBe(reference(bytes));
    expect(base64ToBytes(text)).toEqual(bytes);
  });

  test('empty input gives empty output both ways', () => {
    expect(bytesToBase64(new Uint8Array())).toBe('');
    expect(base64ToBytes('')).toEqual(new Uint8Array());
    expect(textToBase64('')).toBe('');
  });

  test('text outside ASCII is encoded as its UTF-8 bytes', () => {
    const text = '터미널 ✓ café 🐙';
    expect(textToBase64(text)).toBe('7YSw66+464SQIOKckyBjYWbDqSDwn5CZ');
  });
});
