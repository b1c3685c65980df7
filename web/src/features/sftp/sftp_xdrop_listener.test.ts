import { act } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { saveLastPath } from './sftp_prefs';
import { installSftpXdrop } from './sftp_xdrop_listener';

let fake: FakeBackend;
let teardown: () => void;
let row: HTMLElement;
const initial = useStore.getState();

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  saveLastPath('dst', '/srv/in');
  fake = installFakeBackend({
    commands: {
      assistant_transfer_prepare: () => ({
        jobId: 'job-1',
        info: { dest: '/srv/in', count: 2, bytes: 2048, names: ['a.txt', 'b.txt'] },
      }),
      assistant_transfer_run: ({ go }: { go: boolean }) =>
        go ? { ok: true, dest: '/srv/in', count: 2 } : null,
    },
  });
  useStore.setState({
    locale: 'en',
    servers: [{ id: 'dst', name: 'Other', host: 'other', kind: 'ssh' }],
  });
  row = document.createElement('div');
  row.dataset.serverDrop = 'dst';
  document.body.append(row);
  // jsdom lays nothing out: every point is over the server's row.
  document.elementFromPoint = () => row;
  teardown = installSftpXdrop(useStore);
});
afterEach(() => {
  teardown();
  row.remove();
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  fake.uninstall();
  useStore.setState(initial, true);
});

const drag = (phase: string) =>
  act(async () => {
    fake.push('sftp-xdrag', {
      phase,
      x: fake.window.position.x + 20,
      y: fake.window.position.y + 20,
      src: {
        label: 'sftp-srv',
        serverId: 'srv',
        serverName: 'Box',
        side: 'remote',
        cwd: '/home/me',
        paths: ['/home/me/a.txt', '/home/me/b'],
      },
    });
    await new Promise((done) => setTimeout(done, 0));
  });
const answered = () => fake.sentElsewhere.filter((e) => e.event === 'sftp-xdrop-done');
const clickCard = (label: string) =>
  act(async () => {
    [...document.querySelectorAll<HTMLButtonElement>('.confirm-card button')]
      .find((b) => b.textContent === label)!
      .click();
    await new Promise((done) => setTimeout(done, 0));
  });

describe('rows dropped on a server of the list', () => {
  test('a move marks the row and names where the files go', async () => {
    await drag('move');
    expect(row.classList.contains('xdrop-target')).toBe(true);
    expect(document.querySelector('.xdrop-tip')?.textContent).toBe("Send to /srv/in on 'Other'");
    await drag('leave');
    expect(row.classList.contains('xdrop-target')).toBe(false);
    expect(document.querySelector('.xdrop-tip')).toBeNull();
  });

  test('a drop asks, sends from the window server and answers the file window', async () => {
    await drag('drop');
    expect(fake.callsOf('assistant_transfer_prepare')).toEqual([
      {
        from: { kind: 'ssh', serverId: 'srv', cwd: '/home/me', name: 'Box' },
        to: { kind: 'ssh', serverId: 'dst', cwd: '', name: 'Other' },
        paths: ['/home/me/a.txt', '/home/me/b'],
        dest: '/srv/in',
      },
    ]);
    expect(document.querySelector('.confirm-card')?.textContent).toContain('a.txt\nb.txt');
    await clickCard('Send');
    expect(fake.callsOf('assistant_transfer_run')).toEqual([
      { jobId: 'job-1', go: true, progress: 'sdrop-1' },
    ]);
    expect(answered()).toEqual([
      {
        target: { kind: 'AnyLabel', label: 'sftp-srv' },
        event: 'sftp-xdrop-done',
        payload: { label: 'sftp-srv', text: "Sent 2 files to /srv/in on 'Other'" },
      },
    ]);
  });

  test('cancelling the question drops the prepared transfer and says nothing', async () => {
    await drag('drop');
    await clickCard('Cancel');
    expect(fake.callsOf('assistant_transfer_run')).toEqual([{ jobId: 'job-1', go: false, progress: null }]);
    expect(answered()).toEqual([]);
  });
});
