import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, expect, test } from 'vitest';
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

test('a link is listed as a link with its target, not as a file of its size', () => {
  const ctl = new SftpController('srv', {
    api: {} as SftpApi,
    t: (key, params) => translate('en', key, params),
    confirm: async () => true,
    copyText: async () => {},
    now: () => 0,
  });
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
