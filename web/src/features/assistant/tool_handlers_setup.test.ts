import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

// A check's output where Claude Code and git are missing and node is there.
const OUTPUT = [
  'kx-setup=1',
  'user=deploy',
  'node.path=/n',
  'node.ver=20.0.0',
  'npm=1',
  'python3=1',
  'kx-end=1',
].join('\n');

describe('the server setup tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never'));
    fake.on('probe_exec', () => OUTPUT);
    useStore.setState({ servers: [{ id: 's1', kind: 'ssh', name: 'box', host: 'b', user: 'u' }] as never });
  });
  afterEach(() => fake.uninstall());

  test('items are checked before anything runs', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('install_missing', { server: 'box', items: [' '] }, cards)).rejects.toThrow(
      'say which items, or "all"',
    );
    await expect(
      runTool('install_missing', { server: 'box', items: ['claude', 'emacs'] }, cards),
    ).rejects.toThrow(
      'unknown item(s): emacs — use claude, hooks, bridge, git, tmux, node, codex, gemini, opencode or all',
    );
    expect(fake.callsOf('probe_exec')).toEqual([]);
  });

  test('"all" takes what is missing, and an item already there is named in the note', async () => {
    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    const no = fakeCards(false);
    await expect(
      runTool('install_missing', { server: 'box', items: ['all', 'node'] }, no.cards),
    ).rejects.toThrow(/^user declined$/);
    const { items, warn } = no.asked[0];
    expect(items.some((i) => i.startsWith('Claude Code — '))).toBe(true);
    expect(items.some((i) => i.startsWith('Node'))).toBe(false);
    expect(warn).toBe('Types install commands into a tab on box (it may ask for a sudo password).');
    expect(fake.callsOf('ssh_send')).toEqual([]);

    await expect(runTool('install_missing', { server: 'box', items: ['node'] }, no.cards)).resolves.toBe(
      'nothing to install on "box". Not installed: node (already there, not for this host, or signing in — the person does that).',
    );
    expect(no.asked).toHaveLength(1);
  });

  test("the checklist is the check's own report", async () => {
    const text = await runTool('check_server_setup', { server: 'box' }, fakeCards(false).cards);
    expect(text).toMatch(/box/);
    expect(text).toMatch(/Claude Code|claude/);
  });
});
