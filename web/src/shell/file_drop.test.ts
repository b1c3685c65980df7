import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { createMainStore } from '../app/main_store';
import { forgetTerminalSession, setTerminalSession } from '../features/terminal/session_registry';
import type { TerminalSession } from '../features/terminal/terminal_session';
import { loadMessages } from '../i18n/translate';
import type { Pane } from '../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../testing/fake_backend';
import { routeDrop, useDropState } from './file_drop';

// A pane that refuses to type a name with a control character, as a live
// terminal session does, and records what it typed.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
function paneSession(typed: string[][]): TerminalSession {
  return {
    typePaths: (paths: readonly string[]) => {
      if (paths.some((p) => CONTROL.test(p))) return false;
      typed.push([...paths]);
      return true;
    },
  } as unknown as TerminalSession;
}

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

describe('a dropped file', () => {
  test.each([
    ['ssh', ['/home/me/a.png'], '✔ Uploaded 1 item (1 file) · path inserted'],
    [
      'ssh',
      ['/home/me/a\nb.png'],
      '✔ Uploaded 1 item (1 file) · path not typed: a name holds a control character such as a line break',
    ],
    // Nothing is uploaded from a local pane, and any file may be dropped.
    ['local', ['/tmp/a.txt', '/tmp/b.txt'], '✔ 2 files · path inserted'],
    ['local', ['/tmp/a\nb.png'], 'Path not typed: a name holds a control character such as a line break'],
  ] as const)('on a %s pane, named %j, says what was typed', async (kind, paths, message) => {
    const pane = { id: 'p1', kind, sessionId: 's1', serverId: kind === 'ssh' ? 'srv' : undefined } as Pane;
    const { store } = createMainStore();
    store.setState({
      locale: 'en',
      tabs: [{ id: 't1', title: '', layout: { type: 'pane', pane }, activePaneId: 'p1' }],
      activeTabId: 't1',
    });
    fake.on('upload_dropped', () => ({ paths, uploaded: 1, failed: 0, skipped: 0, lastErr: '' }));
    const typed: string[][] = [];
    const session = paneSession(typed);
    setTerminalSession('p1', session);
    try {
      await routeDrop(store, [...paths]);
      expect(useDropState.getState().message).toBe(message);
      expect(typed).toEqual(CONTROL.test(paths[0]) ? [] : [paths]);
    } finally {
      forgetTerminalSession('p1', session);
    }
  });
});
