import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import type { FileEntry } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { SftpController, type SftpApi } from './sftp_controller';
import { SftpPane } from './sftp_pane';

beforeAll(async () => {
  useStore.setState({ locale: 'en' });
  await loadMessages('en');
});
afterEach(cleanup);

const noDrag = { press: () => {}, suppressClick: () => false, target: null };

const controller = (api = {} as SftpApi) =>
  new SftpController('srv', {
    api,
    t: (key, params) => translate('en', key, params),
    confirm: async () => true,
    copyText: async () => {},
    now: () => 0,
  });

test('a link is listed as a link with its target, not as a file of its size', () => {
  const ctl = controller();
  const entries: FileEntry[] = [
    { name: 'up', path: '/home/me/up', isDir: false, size: 2, mtime: 0, kind: 'link', target: '..' },
    { name: 'notes.txt', path: '/home/me/notes.txt', isDir: false, size: 2048, mtime: 0, kind: 'file' },
  ];
  ctl.store.setState({ session: 'S1', remote: { ...ctl.state.remote, path: '/home/me', entries } });
  const { container } = render(<SftpPane side="remote" ctl={ctl} drag={noDrag} />);

  const link = container.querySelector('[data-name="up"]')!;
  expect(link.querySelector('.sftp-icon')!.className).toContain('link');
  expect(link.querySelector('.sftp-name')!.textContent).toBe('up → ..');
  expect(link.querySelector('.sftp-name')!.getAttribute('title')).toBe('up: link to ..');
  expect(link.querySelector('.sftp-size')!.textContent).toBe('');
  // A link is no file to edit in place: the edit would follow it.
  expect(link.querySelector(`[title="${translate('en', 'sftp.edit')}"]`)).toBeNull();

  const file = container.querySelector('[data-name="notes.txt"]')!;
  expect(file.querySelector(`[title="${translate('en', 'sftp.edit')}"]`)).not.toBeNull();
  expect(file.querySelector('.sftp-icon')!.className).toContain('file');
  expect(file.querySelector('.sftp-name')!.textContent).toBe('notes.txt');
  expect(file.querySelector('.sftp-size')!.textContent).not.toBe('');
});

test('a name that cannot be used here is greyed, says why, and is never selected, opened or dragged', () => {
  const api = { sftpList: vi.fn(), sftpDownload: vi.fn(), sftpSetCancel: vi.fn() } as unknown as SftpApi;
  const ctl = controller(api);
  const entries: FileEntry[] = [
    { name: '..', path: '/home/me/..', isDir: true, size: 0, mtime: 0, kind: 'dir' },
    { name: 'sub/evil', path: '/home/me/sub/evil', isDir: false, size: 9, mtime: 0, kind: 'file' },
    { name: 'x\0y', path: '/home/me/x\0y', isDir: false, size: 9, mtime: 0, kind: 'file' },
    { name: 'ok.txt', path: '/home/me/ok.txt', isDir: false, size: 9, mtime: 0, kind: 'file' },
  ];
  ctl.store.setState({
    session: 'S1',
    showHidden: true,
    local: { ...ctl.state.local, path: '/l' },
    remote: { ...ctl.state.remote, path: '/home/me', entries },
  });
  const press = vi.fn();
  const { container } = render(<SftpPane side="remote" ctl={ctl} drag={{ ...noDrag, press }} />);
  const unusable = 'This name cannot be used on this PC';

  for (const shown of ['..', 'sub/evil', 'x␀y']) {
    const row = container.querySelector(`[data-name="${shown}"]`)!;
    expect(row.className).toContain('unusable');
    expect(row.getAttribute('aria-disabled')).toBe('true');
    expect(row.querySelector('.sftp-name')!.textContent).toBe(shown);
    expect(row.querySelector('.sftp-name')!.getAttribute('title')).toBe(`${shown}: ${unusable}`);
    expect(row.querySelectorAll('button')).toHaveLength(0);
    fireEvent.pointerDown(row, { button: 0 });
    fireEvent.click(row);
    fireEvent.doubleClick(row);
    fireEvent.contextMenu(row);
  }
  expect(press).not.toHaveBeenCalled();
  expect(ctl.state.remote.sel.paths.size).toBe(0);
  expect(ctl.state.menu).toBeNull();
  expect(api.sftpList).not.toHaveBeenCalled();
  expect(api.sftpDownload).not.toHaveBeenCalled();

  const ok = container.querySelector('[data-name="ok.txt"]')!;
  expect(ok.className).not.toContain('unusable');
  fireEvent.click(ok);
  expect([...ctl.state.remote.sel.paths]).toEqual(['/home/me/ok.txt']);
});
