import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import type { FanoutResult } from '../../api/records';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { FanoutCompare } from './fanout_compare';
import { plan_members, type FanoutGroup } from './fanout_model';
import { FanoutPanel } from './fanout_panel';
import { reset_fanout_memory, set_fanout_deps, useFanout, type SpawnRequest } from './fanout_store';

let fake: FakeBackend;
let spawned: SpawnRequest[];
let gitCalls: string[][];
let diffText: string;
const ok = (out: string): FanoutResult => ({ code: 0, out, err: '', timedOut: false });
const wait = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });

const group = (): FanoutGroup => ({
  id: 'fan-x',
  prompt: 'do it',
  createdAt: 0,
  serverId: '',
  top: '/w/r',
  base: 'main',
  baseSha: 'b0',
  worktrees: true,
  testCmd: '',
  members: plan_members(['claude', 'codex'], '/w/r', true, 0),
});

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  // The setup check finds nothing usable: no kind is marked missing.
  fake.on('probe_exec', () => '');
  spawned = [];
  gitCalls = [];
  diffText = 'diff --git a/x b/x\n+new\n-old\n';
  reset_fanout_memory();
  useStore.setState({ locale: 'en', servers: [], settings: {}, tabs: [], activeTabId: null });
  useFanout.setState({ groups: [], launch: null, compare: null, data: {} });
  set_fanout_deps({
    port: {
      fanoutGit: async (_s, _c, args) => {
        gitCalls.push(args);
        if (args[0] === 'rev-parse' && args[1] === '--show-toplevel') return ok('/w/r\n');
        if (args[1] === '--abbrev-ref') return ok('main\n');
        if (args[1] === '-q') return ok('b0\n');
        if (args[0] === 'diff' && args[1] === '--numstat') return ok('1\t1\tx\n');
        if (args[0] === 'diff') return ok(diffText);
        return ok('');
      },
      fanoutSnapshot: async () => ({
        ok: true,
        top: '/w/r',
        head: 'h',
        branch: 'b',
        tree: 't1',
        error: '',
        nested: [],
      }),
      fanoutRun: async () => ok(''),
    },
    tabs: () => useStore.getState().tabs,
    activeTab: () => undefined,
    closeTabs: () => {},
    spawn: async (r) => {
      spawned.push(r);
    },
    paneResult: async () => null,
    countUse: () => {},
    now: () => 1000,
    sleep: async () => {},
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  set_fanout_deps(null);
});

test('the launcher lines agents up, stops at eight and sends the group', async () => {
  useFanout.setState({ launch: { cwd: '/w/r', serverId: '' } });
  render(<FanoutPanel />);
  expect(screen.getByText('A claude · B claude')).toBeTruthy();
  const plus = (kind: string) => document.querySelector(`.fan-kind-${kind} .fan-plus`) as HTMLButtonElement;
  fireEvent.click(plus('codex'));
  for (let i = 0; i < 10; i++) fireEvent.click(plus('gemini'));
  expect(screen.getByText('Agents (8/8) — the same one more than once is fine')).toBeTruthy();
  expect(plus('claude').disabled).toBe(true);
  expect(document.querySelector('.fan-kind-gemini .fan-count')?.textContent).toBe('5');

  const send = screen.getByText('Send to 8') as HTMLButtonElement;
  expect(send.disabled).toBe(true);
  fireEvent.change(document.querySelector('.fan-prompt')!, { target: { value: 'fix\nit' } });
  await act(async () => fireEvent.click(send));
  await wait(() => expect(useFanout.getState().launch).toBeNull());
  expect(spawned.map((r) => r.agent)).toEqual([
    'claude',
    'claude',
    'codex',
    'gemini -i',
    'gemini -i',
    'gemini -i',
    'gemini -i',
    'gemini -i',
  ]);
  expect(spawned[0].task).toBe('fix it');
  expect(useStore.getState().toastMsg).toBe('Sent to 8 agents — the tabs in one color');
});

test('the comparison shows changes, cuts long diffs and asks once for the same member on both sides', async () => {
  diffText = Array.from({ length: 3500 }, (_, i) => `+line ${i}`).join('\n');
  useFanout.setState({ groups: [group()], compare: 'fan-x' });
  render(<FanoutCompare />);
  await wait(() =>
    expect([...document.querySelectorAll('.fan-changes')].map((e) => e.textContent)).toEqual([
      '1 file +1 −1',
      '1 file +1 −1',
    ]),
  );
  const diffs = () => gitCalls.filter((a) => a[0] === 'diff' && a[1] === '-M').length;
  await wait(() =>
    expect(document.querySelectorAll('.fan-diff')[0].querySelectorAll('div')).toHaveLength(3000),
  );
  const before = diffs();
  const [left] = document.querySelectorAll('.fan-side-bar select');
  fireEvent.change(left, { target: { value: 'B' } });
  await wait(() => expect(diffs()).toBe(before + 1));
});

test('after a pick every pick button is off and "Discard all" is gone', async () => {
  useFanout.setState({ groups: [{ ...group(), picked: 'A' }], compare: 'fan-x' });
  render(<FanoutCompare />);
  await wait(() => expect(document.querySelectorAll('.fan-pick')).toHaveLength(2));
  expect([...document.querySelectorAll<HTMLButtonElement>('.fan-pick')].every((b) => b.disabled)).toBe(true);
  expect(screen.queryByText('Discard all')).toBeNull();
  expect(screen.getByText('picked')).toBeTruthy();
});
