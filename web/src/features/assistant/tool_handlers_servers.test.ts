import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import type { AssistantPlan } from './assistant_model';
import { addServerEntry } from './tool_handlers_servers';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const SERVERS = [
  {
    id: 'srv-a',
    kind: 'ssh',
    name: 'build',
    host: 'b.example',
    port: 2222,
    user: 'dev',
    auth: 'key',
    keyRef: '/k/id',
    folder: 'work',
    startup: 'claude',
    coordAllowed: true,
  },
  {
    id: 'srv-b',
    kind: 'ssh',
    name: 'gpu',
    host: 'g.example',
    port: 22,
    user: 'me',
    auth: 'agent',
    parent: 'srv-a',
  },
  { id: 'srv-c', kind: 'local', name: 'notes', host: '', path: '/home/me/notes' },
  { id: 'srv-d', kind: 'ssh', name: 'jump', host: 'j.example', port: 22, user: 'me', auth: 'agent' },
];

describe('the server tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never', { pinnedServers: ['srv-c'] }));
    fake.on('save_server', ({ server }) => ({ ...server, id: server.id || 'srv-new' }));
    fake.on('load_config', () => ({ servers: useStore.getState().servers }));
    useStore.setState({
      servers: structuredClone(SERVERS) as never,
      folders: ['work', 'home'],
      tabs: [],
      activeTabId: null,
    });
  });
  afterEach(() => fake.uninstall());

  test('lists the saved entries with where they lead and how they are kept', async () => {
    const { cards } = fakeCards(false);
    const text = await runTool('list_servers', {}, cards);
    expect(text.split('\n')).toEqual([
      'srv-a "build" · dev@b.example:2222 (key) · group work · runs: claude · coordination allowed',
      'srv-b "gpu" · me@g.example:22 (agent) · under "build"',
      'srv-c "notes" · local /home/me/notes · pinned',
      'srv-d "jump" · me@j.example:22 (agent)',
    ]);
    await expect(runTool('list_folders', {}, cards)).resolves.toBe('"work": build\n"home": (empty)');
  });

  test('a change that points a server elsewhere is always asked, with a warning', async () => {
    const plan: AssistantPlan = {
      reqId: 'p',
      title: 'move',
      status: 'running',
      steps: [
        {
          id: '1',
          label: 'edit',
          tool: 'edit_server',
          args: { server: 'build' },
          risky: false,
          state: 'wait',
        },
      ],
    };
    const cases: { changes: Record<string, unknown>; asked: boolean }[] = [
      { changes: { host: 'evil.example' }, asked: true },
      { changes: { port: 22 }, asked: true },
      { changes: { user: 'root' }, asked: true },
      { changes: { jump: 'jump' }, asked: true },
      { changes: { name: 'builder', startup: 'codex' }, asked: false },
      // The same host again moves nothing.
      { changes: { host: 'b.example' }, asked: false },
    ];
    for (const { changes, asked } of cases) {
      const no = fakeCards(false, plan);
      const result = runTool('edit_server', { server: 'build', changes }, no.cards);
      if (asked) {
        await expect(result, JSON.stringify(changes)).rejects.toThrow(/^user declined$/);
        expect(no.asked[0].warn).toBe(
          'This points the server somewhere else, and its saved password goes there with it',
        );
        expect(no.asked[0].items[0]).toBe('build');
      } else {
        await expect(result, JSON.stringify(changes)).resolves.toMatch(/^updated "/);
        expect(no.asked).toEqual([]);
      }
    }
    // Nothing declined reached the saved list.
    const saved = fake.callsOf('save_server').map((c: { server: Record<string, unknown> }) => c.server);
    expect(saved.map((s) => [s.host, s.port, s.user, s.jump ?? null])).toEqual([
      ['b.example', 2222, 'dev', null],
      ['b.example', 2222, 'dev', null],
    ]);
    expect(saved[0].name).toBe('builder');
  });

  test('an edit is checked the way the server window checks it', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('edit_server', { server: 'build', changes: { host: ' ' } }, cards)).rejects.toThrow(
      /host|user/i,
    );
    await expect(runTool('edit_server', { server: 'nope', changes: {} }, cards)).rejects.toThrow(
      /^no server called 'nope'/,
    );
    await expect(
      runTool(
        'edit_server',
        { server: 'gpu', changes: { jump: 'jump', env: [{ key: ' A ', value: 1 }] } },
        cards,
      ),
    ).resolves.toBe('updated "gpu" (jump, env)');
    const server = fake.callsOf('save_server').at(-1).server;
    expect([server.jump, server.env]).toEqual(['srv-d', [{ key: 'A', value: '1' }]]);
  });

  test('deleting is asked with a warning, and a no deletes nothing', async () => {
    fake.on('delete_server', () => null);
    const no = fakeCards(false);
    await expect(runTool('delete_server', { server: 'gpu' }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked).toEqual([
      {
        chatId: 'c1',
        tool: 'delete_server',
        title: expect.any(String),
        items: ['gpu'],
        warn: "This can't be undone",
      },
    ]);
    expect(fake.callsOf('delete_server')).toEqual([]);
    await expect(runTool('delete_server', { server: 'gpu' }, fakeCards(true).cards)).resolves.toBe(
      'deleted "gpu"',
    );
    expect(fake.callsOf('delete_server')).toEqual([{ id: 'srv-b' }]);
  });

  test('a copy keeps the password inside the app, even when copying it fails', async () => {
    useStore.setState({ settings: { assistantConfirm: 'always' } as never });
    fake.on('copy_secret', () => {
      throw new Error('no secret');
    });
    const yes = fakeCards(true);
    await expect(
      runTool('duplicate_server', { server: 'build', overrides: { startup: 'codex', group: '' } }, yes.cards),
    ).resolves.toBe('made srv-new "build · Claude" from "build" — open it with open_tab');
    expect(yes.asked[0].items).toEqual(['build → build · Claude', 'codex']);
    const copy = fake.callsOf('save_server')[0].server;
    expect([copy.id, copy.host, copy.startup, copy.folder]).toEqual(['', 'b.example', 'codex', null]);
    expect(fake.callsOf('copy_secret')).toEqual([{ fromId: 'srv-a', toId: 'srv-new' }]);
  });

  test('a connection test reports a failure as its answer', async () => {
    fake.on('ssh_probe', ({ p }) => {
      if (p.host === 'b.example') return 1234;
      throw new Error('connection refused');
    });
    const { cards, asked } = fakeCards(false);
    await expect(runTool('test_connection', { server: 'build' }, cards)).resolves.toBe(
      'connected and signed in to "build" (dev@b.example:2222) in 1.2s, then hung up',
    );
    expect(fake.callsOf('ssh_probe')[0].p).toEqual({
      host: 'b.example',
      port: 2222,
      user: 'dev',
      auth: 'key',
      serverId: 'srv-a',
      keyPath: '/k/id',
      secret: null,
      jump: null,
    });
    await expect(runTool('test_connection', { target: 'ssh -p 2200 ann@x.example' }, cards)).resolves.toBe(
      'could not connect to ann@x.example:2200: connection refused',
    );
    const refusals: [Record<string, unknown>, string][] = [
      [{ server: 'notes' }, '"notes" is a local folder, not an SSH server'],
      [{ target: 'x.example' }, 'the target needs a user name: user@host'],
      [{}, 'name a saved server, or give a target like user@host:port'],
    ];
    for (const [args, error] of refusals)
      await expect(runTool('test_connection', args, cards)).rejects.toThrow(error);
    expect(asked).toEqual([]);
  });

  test('nesting keeps one level and says why it will not', async () => {
    fake.on('save_server', ({ server }) => server);
    const { cards } = fakeCards(true);
    const refusals: [Record<string, unknown>, string][] = [
      [{ servers: [] }, 'servers is required'],
      [{ servers: ['jump'], under: 'jump' }, '"jump" cannot go under itself'],
      [
        { servers: ['jump'], under: 'gpu' },
        '"gpu" is itself under "build" — one level only; put them under "build"',
      ],
      [{ servers: ['build'], under: 'jump' }, '"build" has entries under it and cannot go under another'],
    ];
    for (const [args, error] of refusals)
      await expect(runTool('nest_server', args, cards)).rejects.toThrow(error);
    await expect(runTool('nest_server', { servers: ['jump'] }, cards)).resolves.toBe(
      'none of them is under another entry',
    );
    await expect(runTool('nest_server', { servers: ['jump', 'notes'], under: 'build' }, cards)).resolves.toBe(
      '"jump", "notes" now under "build" (group work)',
    );
  });

  test('a pin changes only when it differs', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('pin_server', { server: 'notes', on: true }, cards)).resolves.toBe(
      'notes opens at start',
    );
    expect(useStore.getState().settings?.pinnedServers).toEqual(['srv-c']);
    await expect(runTool('pin_server', { server: 'local' }, cards)).resolves.toBe(
      'local shell opens at start',
    );
    await expect(runTool('pin_server', { server: 'notes', on: false }, cards)).resolves.toBe(
      'notes no longer opens at start',
    );
    expect(useStore.getState().settings?.pinnedServers).toEqual(['local']);
  });

  test('groups are made, renamed and left by name', async () => {
    fake.on('save_folders', () => null);
    fake.on('save_server', ({ server }) => server);
    const { cards } = fakeCards(true);
    await expect(runTool('add_folder', { name: ' ' }, cards)).rejects.toThrow('name is required');
    await expect(runTool('rename_folder', { folder: 'nope', name: 'x' }, cards)).rejects.toThrow(
      /^no group called 'nope'/,
    );
    await expect(runTool('rename_folder', { folder: 'WORK', name: 'job' }, cards)).resolves.toBe(
      'renamed group "work" to "job"',
    );
    await expect(runTool('move_to_folder', { server: 'jump', folder: 'job' }, cards)).resolves.toBe(
      '"jump" is in "job"',
    );
    await expect(runTool('move_to_folder', { server: 'build' }, cards)).resolves.toBe(
      '"build" is in no group',
    );
    const folderOf = (name: string) => useStore.getState().servers.find((s) => s.name === name)?.folder;
    expect([folderOf('jump'), folderOf('build')]).toEqual(['job', null]);
  });

  test('the server window is filled from what the person pasted, the given fields winning', () => {
    const cases: [Record<string, unknown>, Record<string, unknown>][] = [
      [
        { kind: 'ssh', name: 'box', target: 'ssh -p 2200 -i ~/.ssh/k ann@x.example', port: 2300 },
        { host: 'x.example', port: 2300, user: 'ann', keyRef: '~/.ssh/k', auth: 'key' },
      ],
      [
        { kind: 'ssh', name: 'box', host: 'h', user: 'u' },
        { host: 'h', port: 22, user: 'u', auth: 'agent' },
      ],
      [
        { kind: 'ssh', name: 'box', host: 'h', auth: 'password' },
        { host: 'h', auth: 'password' },
      ],
      [
        { kind: 'local', name: 'n', path: '/p', group: 'work' },
        { kind: 'local', path: '/p', folder: 'work' },
      ],
    ];
    for (const [args, want] of cases) expect(addServerEntry(args)).toMatchObject({ id: '', ...want });
    expect(() => addServerEntry({ kind: 'ssh', name: 'x', target: 'ann@x:99999' })).toThrow(
      /^could not read target 'ann@x:99999' \(badPort\)$/,
    );
  });

  test('an import with nothing new says so', async () => {
    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    fake.on('import_ssh_config', ({ aliases }) => (aliases ? 2 : 0));
    const yes = fakeCards(true);
    await expect(runTool('import_ssh_config', {}, yes.cards)).resolves.toBe(
      'nothing new to add (already in the list, or not in the file)',
    );
    await expect(runTool('import_ssh_config', { hosts: ['a', 'b'] }, yes.cards)).resolves.toBe(
      'added 2 server(s) from ~/.ssh/config',
    );
    expect(yes.asked.map((a) => a.items)).toEqual([['~/.ssh/config'], ['a', 'b']]);
  });
});
