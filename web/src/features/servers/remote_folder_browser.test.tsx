import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { Server } from '../../api/records';
import { NEW_SERVER_TEMPLATE } from './server_slice';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { CwdField } from './remote_folder_browser';

// A small remote tree: each folder's entries as sftp_list answers them.
const tree: Record<string, Array<[string, boolean]>> = {
  '/home/me': [
    ['project', true],
    ['notes.txt', false],
    ['.config', true],
  ],
  '/home/me/project': [['README', false]],
  '/home': [['me', true]],
  '/': [
    ['home', true],
    ['etc', true],
  ],
};

let fake: FakeBackend;
const initial = useStore.getState();
beforeEach(() => {
  fake = installFakeBackend({
    commands: {
      sftp_connect: () => ({ id: 'sess-1', home: '/home/me' }),
      sftp_disconnect: () => null,
      sftp_list: ({ path }: { path: string }) => {
        const entries = tree[path];
        if (!entries) throw `no such folder: ${path}`;
        return entries.map(([name, isDir]) => ({
          name,
          path: `${path === '/' ? '' : path}/${name}`,
          isDir,
          size: 0,
          mtime: 0,
        }));
      },
    },
  });
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
});

function mount(server: Partial<Server>) {
  let form: Server = { ...NEW_SERVER_TEMPLATE, host: 'box', user: 'me', ...server };
  const view = render(<CwdField form={form} setForm={(next) => (form = next)} servers={[]} />);
  const rows = () => [...view.container.querySelectorAll('.folder-row')].map((b) => b.textContent);
  const click = async (el: Element | null) => {
    await act(async () => {
      fireEvent.click(el!);
    });
  };
  return { view, rows, click, form: () => form };
}

describe('the start folder browser', () => {
  test('browses from the home folder through one session, shows folders only, and picks one', async () => {
    const m = mount({ id: 'srv-1' });
    await m.click(m.view.container.querySelector('[data-browse-folders]'));
    expect(fake.callsOf('sftp_connect')).toEqual([{ serverId: 'srv-1' }]);
    expect(m.rows()).toEqual(['..', '.config', 'project']);
    await m.click(m.view.container.querySelectorAll('.folder-row')[2]);
    expect(m.rows()).toEqual(['..']);
    expect(m.view.container.querySelector('.folder-browser .field-hint')).not.toBeNull();
    await m.click(m.view.container.querySelector('.folder-browser-head button'));
    expect(m.form().cwd).toBe('/home/me/project');
    // Browsing again reuses the session; closing the editor ends it.
    await m.click(m.view.container.querySelector('[data-browse-folders]'));
    expect(fake.callsOf('sftp_connect')).toHaveLength(1);
    m.view.unmount();
    await act(async () => {});
    expect(fake.callsOf('sftp_disconnect')).toEqual([{ id: 'sess-1' }]);
  });

  test('starts in the typed folder and climbs to "/", where ".." is gone', async () => {
    const m = mount({ id: 'srv-1', cwd: '/home' });
    await m.click(m.view.container.querySelector('[data-browse-folders]'));
    expect(m.rows()).toEqual(['..', 'me']);
    await m.click(m.view.container.querySelector('.folder-row'));
    expect(m.rows()).toEqual(['etc', 'home']);
  });

  test('shows a failed listing under the field', async () => {
    const m = mount({ id: 'srv-1', cwd: '/gone' });
    await m.click(m.view.container.querySelector('[data-browse-folders]'));
    expect(m.view.container.querySelector('.field-note.warn')?.textContent).toBe('no such folder: /gone');
    expect(m.view.container.querySelector('.folder-browser')).toBeNull();
  });

  test('cannot browse an unsaved server', () => {
    const m = mount({});
    expect(m.view.container.querySelector('[data-browse-folders]')?.hasAttribute('disabled')).toBe(true);
  });
});
