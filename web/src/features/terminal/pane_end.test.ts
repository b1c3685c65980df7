import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { paneEnd, type PaneEnd } from './connect_errors';
import { attachPaneClosed, resetTransportForTests, startPaneEvents } from './transport';

let fake: FakeBackend;
beforeEach(() => {
  resetTransportForTests();
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

const flushEvents = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

/** What a pane of `kind` does when the backend announces its end with `reason`. */
async function endOf(reason: string, kind: string, autoReconnect: boolean | undefined): Promise<PaneEnd[]> {
  startPaneEvents();
  await flushEvents();
  const ends: PaneEnd[] = [];
  attachPaneClosed('s1', (r) => ends.push(paneEnd(r, kind, autoReconnect)));
  fake.push('ssh-closed', { sessionId: 's1', reason });
  await flushEvents();
  return ends;
}

describe('the end of a pane', () => {
  const sendFailed = 'send failed: Socket error: disconnected';
  test.each<[string, string, string, boolean | undefined, PaneEnd]>([
    [
      'a send failure is shown, then the pane reconnects',
      sendFailed,
      'ssh',
      undefined,
      { kind: 'lost', shown: sendFailed, reconnect: true },
    ],
    [
      'a send failure is shown where reconnecting is off',
      sendFailed,
      'ssh',
      false,
      { kind: 'lost', shown: sendFailed, reconnect: false },
    ],
    [
      'a lost connection reconnects without a text of its own',
      'closed',
      'ssh',
      true,
      { kind: 'lost', shown: null, reconnect: true },
    ],
    [
      'a lost connection stays ended where reconnecting is off',
      'closed',
      'ssh',
      false,
      { kind: 'lost', shown: null, reconnect: false },
    ],
    ['a remote shell that exits closes its pane', 'eof', 'ssh', true, { kind: 'close' }],
    ['a pane closed by the user closes', 'disconnected', 'ssh', true, { kind: 'close' }],
    [
      'a local shell that exits goes through the shell-end check',
      'eof',
      'local',
      true,
      { kind: 'shellExited' },
    ],
  ])('%s', async (_name, reason, kind, autoReconnect, expected) => {
    expect(await endOf(reason, kind, autoReconnect)).toEqual([expected]);
  });
});
