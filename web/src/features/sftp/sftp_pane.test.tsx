import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import type { FileEntry } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { useListLayout } from '../../testing/list_layout';
import { SftpController, type SftpApi } from './sftp_controller';
import { SftpPane } from './sftp_pane';

beforeAll(async () => {
  useStore.setState({ locale: 'en' });
  await loadMessages('en');
});
afterEach(cleanup);
useListLayout();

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

test('what is neither a file, a folder nor a link says what it is, offers no edit and is never opened', () => {
  const api = {
    sftpList: vi.fn(),
    sftpDownload: vi.fn(),
    sftpEditOpen: vi.fn(),
    sftpSetCancel: vi.fn(),
  } as unknown as SftpApi;
  const ctl = controller(api);
  const kinds = ['a FIFO', 'a socket', 'a character device', 'a block device', 'of an unknown kind'];
  const entries: FileEntry[] = kinds.map((special, i) => ({
    name: `s${i}`,
    path: `/home/me/s${i}`,
    isDir: false,
    size: 0,
    mtime: 0,
    kind: 'special',
    special,
  }));
  ctl.store.setState({ session: 'S1', remote: { ...ctl.state.remote, path: '/home/me', entries } });
  const { container } = render(<SftpPane side="remote" ctl={ctl} drag={noDrag} />);
  kinds.forEach((special, i) => {
    const row = container.querySelector(`[data-name="s${i}"]`)!;
    const said = translate('en', 'sftp.notRegular', { name: `s${i}`, kind: special });
    expect(said).toBe(`s${i}: ${special}, not a regular file`);
    expect(row.querySelector('.sftp-name')!.getAttribute('title')).toBe(said);
    expect(row.querySelector('.sftp-size')!.textContent).toBe(special);
    expect(row.querySelector(`[title="${translate('en', 'sftp.edit')}"]`)).toBeNull();
    fireEvent.doubleClick(row);
    expect(ctl.state.status).toBe(said);
  });
  expect(api.sftpDownload).not.toHaveBeenCalled();
  expect(api.sftpEditOpen).not.toHaveBeenCalled();
  expect(api.sftpList).not.toHaveBeenCalled();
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

const bigFolder = (n: number): FileEntry[] =>
  Array.from({ length: n }, (_, i) => {
    const name = `f${String(i).padStart(5, '0')}.txt`;
    return { name, path: `/big/${name}`, isDir: false, size: i, mtime: 0, kind: 'file' as const };
  });

function renderBigFolder(n: number) {
  const ctl = controller();
  ctl.store.setState({ session: 'S1', remote: { ...ctl.state.remote, path: '/big', entries: bigFolder(n) } });
  return { ctl, ...render(<SftpPane side="remote" ctl={ctl} drag={noDrag} />) };
}

test('a folder of ten thousand entries draws a screenful, and a shift-click reaches rows never drawn', async () => {
  const { ctl, container } = renderBigFolder(10_000);
  const list = container.querySelector<HTMLElement>('.sftp-list')!;

  await waitFor(() => expect(container.querySelector('[data-name="f00000.txt"]')).not.toBeNull());
  expect(container.querySelectorAll('.sftp-row').length).toBeLessThan(100);
  expect(container.querySelector('[data-name="f09999.txt"]')).toBeNull();

  fireEvent.click(container.querySelector('[data-name="f00000.txt"]')!);
  act(() => {
    list.scrollTop = 10_000 * 24;
  });
  await waitFor(() => expect(container.querySelector('[data-name="f09999.txt"]')).not.toBeNull());
  expect(container.querySelector('[data-name="f00000.txt"]')).toBeNull();
  expect(container.querySelectorAll('.sftp-row').length).toBeLessThan(100);
  fireEvent.click(container.querySelector('[data-name="f09999.txt"]')!, { shiftKey: true });
  expect(ctl.state.remote.sel.paths.size).toBe(10_000);
  expect(container.querySelector('[data-name="f09999.txt"]')!.getAttribute('aria-selected')).toBe('true');
});

test('a filter over ten thousand entries draws just the rows it lets through', async () => {
  const { container } = renderBigFolder(10_000);
  const field = container.querySelector<HTMLInputElement>('.sftp-filter input')!;

  fireEvent.change(field, { target: { value: 'F0999' } });
  await waitFor(() =>
    expect([...container.querySelectorAll('.sftp-row')].map((r) => r.getAttribute('data-name'))).toEqual(
      Array.from({ length: 10 }, (_, i) => `f0999${i}.txt`),
    ),
  );
  fireEvent.change(field, { target: { value: '' } });
  await waitFor(() => expect(container.querySelector('[data-name="f00000.txt"]')).not.toBeNull());
  expect(container.querySelectorAll('.sftp-row').length).toBeLessThan(100);
});
