import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import type { Server, WorktreePrepResult } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { WorktreeModal } from './worktree_modal';
import { setup_accepted } from './worktree_lines';

const PREP: WorktreePrepResult = {
  ok: true,
  top: '/w/shop',
  hasIncludeFile: true,
  includes: [
    { path: '.env', kb: 1, tooBig: false },
    { path: 'keys/dev.pem', kb: 2, tooBig: false },
    { path: 'big.db', kb: 40960, tooBig: true },
  ],
  truncated: false,
  setup: ['npm ci'],
  setupError: '',
};

const servers = [
  { id: 's1', name: 'box', host: 'h', kind: 'ssh' },
  { id: 'l1', name: 'here', host: '', kind: 'local' },
] as unknown as Server[];

let fake: FakeBackend;
let opened: { how: string; title: string; options: Record<string, unknown> }[];
const wait = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });
const field = (css: string) => document.querySelector(css) as HTMLInputElement | HTMLTextAreaElement;
const type = (css: string, value: string) => fireEvent.change(field(css), { target: { value } });

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBackend();
  fake.on('worktree_prep', () => PREP);
  opened = [];
  useStore.setState({
    locale: 'en',
    servers,
    settings: {},
    tabs: [],
    activeTabId: null,
    worktreeModal: true,
    updateSettings: (patch) => useStore.setState((s) => ({ settings: { ...s.settings, ...patch } })),
    openLocalTab: (title, options) => {
      opened.push({ how: 'local', title: String(title), options: { ...options } });
      return 't';
    },
    openSshTab: (server, _password, options) => {
      opened.push({ how: `ssh:${server.id}`, title: String(options?.title), options: { ...options } });
      return 't';
    },
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

test('shows what the new folder receives and runs the line as shown', async () => {
  render(<WorktreeModal />);
  type('.wt-repo', '/w/shop');
  type('.wt-branch', 'fix-login');
  await wait(() => expect(screen.getByText('Copy: .env and 1 more')).toBeTruthy());
  expect(screen.getByText('Too big to copy (over 20.0MB): big.db (40.0MB)')).toBeTruthy();
  const line = field('.wt-command').value;
  expect(line).toContain(`git -C '/w/shop' worktree add -b 'fix-login' '/w/shop-worktrees/fix-login'`);
  expect(line).toContain(`'./.env' './keys/dev.pem'`);
  expect(line).toMatch(/\{ npm ci \|\| echo .* && claude$/);
  expect(fake.callsOf('worktree_prep').at(-1)).toEqual({ path: '/w/shop', serverId: null });

  await act(async () => fireEvent.click(screen.getByText('Create agent')));
  expect(opened).toEqual([
    { how: 'local', title: 'fix-login', options: { startup: line, serverId: undefined } },
  ]);
  expect(useStore.getState().worktreeModal).toBe(false);
  // The list the user saw run may run in helper tabs of that repository later.
  expect(setup_accepted('/w/shop', ['npm ci'])).toBe(true);
});

test('the two settings take their items out, and an edited command is dropped by a field change', async () => {
  render(<WorktreeModal />);
  type('.wt-repo', '/w/shop');
  type('.wt-branch', 'b');
  await wait(() => expect(screen.getByText('npm ci')).toBeTruthy());
  fireEvent.click(field('.wt-copy'));
  fireEvent.click(field('.wt-setup'));
  expect(useStore.getState().settings).toMatchObject({
    worktreeCopyIncludes: false,
    worktreeRunSetup: false,
  });
  expect(field('.wt-command').value).not.toMatch(/tar|npm ci/);

  type('.wt-command', 'my own line');
  expect(field('.wt-command').value).toBe('my own line');
  fireEvent.click(screen.getByText('codex'));
  expect(field('.wt-command').value).toMatch(/&& codex$/);
});

test('clearing the path while an ask is pending ends the checking', async () => {
  fake.on('worktree_prep', () => new Promise(() => {}));
  render(<WorktreeModal />);
  type('.wt-repo', '/w/shop');
  expect(screen.getByText('Checking the repository…')).toBeTruthy();
  type('.wt-repo', '');
  expect(screen.getByText('No git repository found here, so there is nothing to prepare.')).toBeTruthy();
  expect(screen.queryByText('Checking the repository…')).toBeNull();
});

test.each([
  ['s1', 's1', 'ssh:s1'],
  ['l1', null, 'local'],
])('target %s asks on server %s and opens a %s tab', async (target, asked, how) => {
  render(<WorktreeModal />);
  fireEvent.change(field('.wt-target'), { target: { value: target } });
  type('.wt-repo', '/srv/app');
  type('.wt-branch', 'x');
  await wait(() =>
    expect(fake.callsOf('worktree_prep').at(-1)).toEqual({ path: '/srv/app', serverId: asked }),
  );
  await act(async () => fireEvent.click(screen.getByText('Create agent')));
  expect(opened[0].how).toBe(how);
  if (how === 'local') expect(opened[0].options.serverId).toBe('l1');
});

test('a failed preparation is shown and create stays possible', async () => {
  fake.on('worktree_prep', () => {
    throw 'git: not found';
  });
  render(<WorktreeModal />);
  type('.wt-repo', '/w/shop');
  type('.wt-branch', 'b');
  await wait(() =>
    expect(screen.getByText('Could not run git to check the repository: git: not found')).toBeTruthy(),
  );
  expect((screen.getByText('Create agent') as HTMLButtonElement).disabled).toBe(false);
});
