import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FileEntry } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { chooseHost } from '../../testing/panel_host';
import { useListLayout } from '../../testing/list_layout';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { forgetTerminalSession, setTerminalSession } from '../terminal/session_registry';
import type { TerminalSession } from '../terminal/terminal_session';
import { FilesView } from './files_view';
import { HostPicker } from '../sessions/host_picker';
import { initialPanelState, useSessionsPanel } from '../sessions/sessions_store';

/** The view as the panel shows it: under the panel's host picker. */
const PickerAndView = () => (
  <>
    <HostPicker />
    <FilesView />
  </>
);

const entry = (dir: string, name: string, isDir = false): FileEntry => ({
  name,
  path: `${dir === '/' ? '' : dir}/${name}`,
  isDir,
  size: 10,
  mtime: 0,
});

let fake: FakeBackend;
let home = '/home/me';
const localTree: Record<string, FileEntry[]> = {
  '/home/t': [
    entry('/home/t', 'New folder', true),
    entry('/home/t', 'New folder 2', true),
    entry('/home/t', 'a.txt'),
  ],
};
const remoteTree: Record<string, FileEntry[]> = {
  '/home/me': [entry('/home/me', 'b.txt'), entry('/home/me', 'Apps', true)],
  '.': [entry('.', 'dot.txt')],
  '/srv': [entry('/srv', 'my app', true)],
};
const initial = useStore.getState();

const sshPane = (serverId: string): Pane =>
  ({ id: `p-${serverId}`, kind: 'ssh', status: 'connected', serverId, sessionId: `s-${serverId}` }) as Pane;
const tabOf = (pane: Pane): Tab => ({
  id: `t-${pane.id}`,
  title: '',
  layout: { type: 'pane', pane },
  activePaneId: pane.id,
});

beforeAll(() => loadMessages('en'));
useListLayout();
beforeEach(() => {
  useSessionsPanel.setState(initialPanelState());
  home = '/home/me';
  fake = installFakeBackend({
    commands: {
      local_home_dir: () => '/home/t',
      list_local_dir: ({ path }: { path: string }) => localTree[path] ?? [],
      local_mkdir: ({ path }: { path: string }) => {
        const cut = path.lastIndexOf('/');
        localTree['/home/t'].push(entry('/home/t', path.slice(cut + 1), true));
        return null;
      },
      sftp_connect: () => ({ id: 'F1', home }),
      sftp_disconnect: () => null,
      sftp_list: ({ path }: { path: string }) => {
        if (!remoteTree[path]) throw `read_dir: no such file`;
        return remoteTree[path];
      },
    },
  });
  useStore.setState({
    locale: 'en',
    servers: [{ id: 'srv', name: 'Box', host: 'box', kind: 'ssh' }],
    tabs: [tabOf(sshPane('srv'))],
    activeTabId: null,
  });
});
afterEach(async () => {
  // Views left mounted would go on working after the file's last test,
  // when the page they draw into is gone.
  cleanup();
  await act(async () => {});
  fake.uninstall();
  useStore.setState(initial, true);
});

const settle = () => act(async () => {});
const names = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('.files-row .sftp-name')].map((n) => n.textContent);

describe('the Files view', () => {
  test('lists a connected server from its home, falls back to this PC when its pane goes, and ends its session on close', async () => {
    const view = render(<PickerAndView />);
    await settle();
    expect(fake.callsOf('list_local_dir')).toEqual([{ path: '/home/t' }]);
    await chooseHost(view, 'Box');
    expect(fake.callsOf('sftp_list')).toEqual([{ id: 'F1', path: '/home/me' }]);
    expect(names(view)).toEqual(['..', 'Apps', 'b.txt']);

    await act(async () => useStore.setState({ tabs: [] }));
    await settle();
    expect(fake.callsOf('list_local_dir')).toHaveLength(2);
    expect(names(view)).toContain('a.txt');

    view.unmount();
    await settle();
    expect(fake.callsOf('sftp_disconnect')).toEqual([{ id: 'F1' }]);
  });

  test('while a folder is read the view says it reads the folder', async () => {
    let answer: (entries: FileEntry[]) => void = () => {};
    fake.on('list_local_dir', () => new Promise<FileEntry[]>((resolve) => (answer = resolve)));
    const view = render(<PickerAndView />);
    await settle();
    expect(view.container.querySelector('.files-note')?.textContent).toBe('Reading folder…');
    await act(async () => answer(localTree['/home/t']));
    expect(names(view)).toContain('a.txt');
  });

  test('a server whose home is empty is listed at "."', async () => {
    home = '';
    const view = render(<PickerAndView />);
    await chooseHost(view, 'Box');
    expect(fake.callsOf('sftp_list')).toEqual([{ id: 'F1', path: '.' }]);
    expect(names(view)).toContain('dot.txt');
  });

  test('a new folder takes the first free number and opens its name field', async () => {
    const view = render(<PickerAndView />);
    await settle();
    await act(async () => {
      fireEvent.contextMenu(view.container.querySelector('.files-list')!);
    });
    await act(async () => {
      fireEvent.click(view.getByRole('menuitem', { name: 'New folder' }));
    });
    await settle();
    expect(fake.callsOf('local_mkdir')).toEqual([{ path: '/home/t/New folder 3' }]);
    expect((view.container.querySelector('.files-row input') as HTMLInputElement).value).toBe('New folder 3');
  });

  test('a folder of ten thousand entries draws a screenful, and a new folder sorted last opens its name field in sight', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) =>
      entry('/home/t', `d${String(i).padStart(5, '0')}`, true),
    );
    const before = localTree['/home/t'];
    localTree['/home/t'] = many;
    try {
      const view = render(<PickerAndView />);
      await settle();
      expect(names(view).slice(0, 2)).toEqual(['..', 'd00000']);
      expect(names(view).length).toBeLessThan(100);
      expect(view.container.querySelector('.files-row[data-name="d09999"]')).toBeNull();

      await act(async () => {
        fireEvent.contextMenu(view.container.querySelector('.files-list')!);
      });
      await act(async () => {
        fireEvent.click(view.getByRole('menuitem', { name: 'New folder' }));
      });
      await waitFor(() =>
        expect((view.container.querySelector('.files-row input') as HTMLInputElement | null)?.value).toBe(
          'New folder',
        ),
      );
      expect(view.container.querySelector('.files-row[data-name="d09999"]')).not.toBeNull();
      expect(names(view).length).toBeLessThan(100);
    } finally {
      localTree['/home/t'] = before;
    }
  });

  test('a link reads "name → target", and a name that cannot be used here is greyed and never followed', async () => {
    remoteTree['/srv/odd'] = [
      { ...entry('/srv/odd', 'up'), kind: 'link', target: '..' },
      { ...entry('/srv/odd', '..', true), kind: 'dir' },
      entry('/srv/odd', 'sub/evil'),
      entry('/srv/odd', 'x\0y'),
    ];
    home = '/srv/odd';
    try {
      const view = render(<PickerAndView />);
      await chooseHost(view, 'Box');
      const row = (name: string) => view.container.querySelector(`.files-row[data-name="${name}"]`)!;
      expect(row('up').querySelector('.sftp-name')!.textContent).toBe('up → ..');
      expect(row('up').querySelector('.sftp-icon')!.className).toContain('link');

      const listed = fake.callsOf('sftp_list').length;
      for (const shown of ['..', 'sub/evil', 'x␀y']) {
        const r = row(shown);
        expect(r.className).toContain('unusable');
        expect(r.getAttribute('title')).toBe(`${shown}: This name cannot be used on this PC`);
        expect(r.querySelector('.sftp-name')!.textContent).toBe(shown);
        await act(async () => {
          fireEvent.click(r);
          fireEvent.doubleClick(r);
          fireEvent.contextMenu(r);
        });
      }
      expect(fake.callsOf('sftp_list')).toHaveLength(listed);
      expect(fake.callsOf('sftp_edit_open')).toEqual([]);
      expect(view.queryByRole('menuitem')).toBeNull();
    } finally {
      delete remoteTree['/srv/odd'];
    }
  });

  // Every kind of row that is never copied, in every language: its menu
  // has no Open or Download but says what the row is, and a double click
  // opens nothing.
  const specialKinds = ['a FIFO', 'a socket', 'a character device', 'a block device', 'of an unknown kind'];
  const cases = (['en', 'ja', 'ko', 'zh'] as const).flatMap((locale) =>
    specialKinds.map((kind) => ({ locale, kind })),
  );
  test.each(cases)(
    'a row of $kind offers no Open or Download in $locale and says what it is',
    async ({ locale, kind }) => {
      await loadMessages(locale);
      useStore.setState({ locale });
      const tr = (key: string) => translate(locale, key);
      remoteTree['/srv/odd'] = [
        { ...entry('/srv/odd', 'pipe'), kind: 'special', special: kind },
        entry('/srv/odd', 'plain.txt'),
      ];
      home = '/srv/odd';
      try {
        const view = render(<PickerAndView />);
        await chooseHost(view, 'Box');
        const row = (name: string) => view.container.querySelector(`.files-row[data-name="${name}"]`)!;
        const menuTexts = () => view.queryAllByRole('menuitem').map((m) => m.textContent ?? '');
        await act(async () => fireEvent.contextMenu(row('plain.txt')));
        expect(menuTexts()).toEqual(expect.arrayContaining([tr('files.menuOpen'), tr('files.menuDownload')]));
        await act(async () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' }));
        await act(async () => fireEvent.doubleClick(row('pipe')));
        await act(async () => fireEvent.contextMenu(row('pipe')));
        const texts = menuTexts();
        expect(texts).not.toContain(tr('files.menuOpen'));
        expect(texts).not.toContain(tr('files.menuDownload'));
        const said = view.getAllByRole('menuitem')[0];
        expect(said.hasAttribute('disabled')).toBe(true);
        expect(said.textContent).toContain('pipe');
        // The kind is told in the page's language: the backend's English words only in English.
        if (locale === 'en') expect(said.textContent).toContain(kind);
        else expect(said.textContent).not.toContain(kind);
        expect(fake.callsOf('sftp_edit_open')).toEqual([]);
      } finally {
        delete remoteTree['/srv/odd'];
        useStore.setState({ locale: 'en' });
      }
    },
  );

  test('a row dropped on a pane has its path typed by that pane, quoted for its shell', async () => {
    remoteTree['/home/me'].push(entry('/home/me', 'x $(id);`y`.txt'));
    const typePaths = vi.fn(() => true);
    const session = { typePaths } as unknown as TerminalSession;
    setTerminalSession('p-srv', session);
    const target = document.createElement('div');
    target.dataset.sessionId = 's-srv';
    document.body.append(target);
    // jsdom lays nothing out, so the point the row is let go at names the pane directly.
    document.elementFromPoint = () => target;
    try {
      const view = render(<PickerAndView />);
      await chooseHost(view, 'Box');
      const row = view.container.querySelector('.files-row[data-name^="x $(id)"]')!;
      fireEvent.pointerDown(row, { button: 0, clientX: 10, clientY: 10, pointerId: 1 });
      fireEvent.pointerMove(window, { clientX: 14, clientY: 15, pointerId: 1 });
      expect(view.container.querySelector('.sftp-ghost')?.textContent).toBe('x $(id);`y`.txt');
      fireEvent.pointerUp(window, { clientX: 300, clientY: 300, pointerId: 1 });
      await settle();
      expect(typePaths).toHaveBeenCalledWith(['/home/me/x $(id);`y`.txt']);
      expect(fake.callsOf('ssh_send')).toEqual([]);
    } finally {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
      target.remove();
      forgetTerminalSession('p-srv', session);
      remoteTree['/home/me'].pop();
    }
  });
});
