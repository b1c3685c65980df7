import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import type { SshConfigHost } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useListLayout } from '../../testing/list_layout';
import ServerModal from './server_modal';

const initial = useStore.getState();
let fake: FakeBackend;

const configHost = (i: number): SshConfigHost => ({
  alias: `h${String(i).padStart(4, '0')}`,
  host: `10.0.${i >> 8}.${i & 255}`,
  user: 'me',
  port: 22,
  key: null,
  jump: null,
  saved: i === 0,
  notes: [],
});

beforeAll(() => loadMessages('en'));
useListLayout();
beforeEach(() => {
  fake = installFakeBackend({
    commands: {
      list_ssh_config: () => ({
        hosts: Array.from({ length: 5_000 }, (_, i) => ({ ...configHost(i), blocks: [], moreBlocks: 0 })),
        blocks: [],
      }),
      import_ssh_config: () => 4_999,
    },
  });
  useStore.setState({ locale: 'en', servers: [], editing: null });
});
afterEach(async () => {
  cleanup();
  await act(async () => {});
  fake.uninstall();
  useStore.setState(initial, true);
});

test('the picker over five thousand hosts draws a screenful, reaches the last host and adds all new ones', async () => {
  const view = render(<ServerModal />);
  const opener = await view.findByRole('button', { name: /\(5000\)/ });
  fireEvent.click(opener);
  const list = view.container.querySelector<HTMLElement>('.cfg-list')!;
  await waitFor(() => expect(view.container.querySelector('.cfg-host')?.textContent).toContain('h0000'));
  expect(view.container.querySelectorAll('.cfg-host').length).toBeLessThan(100);

  act(() => {
    list.scrollTop = list.scrollHeight;
  });
  await waitFor(() => expect(view.getByText('h4999')).toBeTruthy());
  expect(view.queryByText('h0000')).toBeNull();
  expect(view.container.querySelectorAll('.cfg-host').length).toBeLessThan(100);

  fireEvent.click(view.getByText('h4999'));
  const values = [...view.container.querySelectorAll('input')].map((field) => field.value);
  expect(values).toContain('10.0.19.135');

  fireEvent.click(opener);
  await act(async () => {
    fireEvent.click(view.getByRole('button', { name: 'Add all 4999 new ones to the list' }));
  });
  const [call] = fake.callsOf('import_ssh_config');
  expect(call.aliases).toHaveLength(4_999);
  expect(call.aliases).not.toContain('h0000');
});
