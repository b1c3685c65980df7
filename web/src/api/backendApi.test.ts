import { describe, expect, test } from 'vitest';
import { COMMAND_NAMES, makeBackendApi, type BackendApi } from '../generated/backendApi';
import type { CoordPane, PeerInviteArgs } from './records';

type Call = { command: string; args: unknown };

function recordingApi(answer: (command: string) => unknown = () => null) {
  const calls: Call[] = [];
  const api = makeBackendApi((command, args) => {
    calls.push({ command, args });
    return Promise.resolve(answer(command));
  });
  return { api, calls };
}

const DIRECT = [
  'ui_ready',
  'telemetry_set_mode',
  'telemetry_count',
  'telemetry_preview',
  'open_assistant_window',
  'open_review_window',
];

describe('command coverage', () => {
  test('every method calls its own command and the six direct commands have none', async () => {
    const { api, calls } = recordingApi();
    const methods = Object.keys(api) as (keyof BackendApi)[];
    expect(methods).toHaveLength(165);
    for (const name of methods) {
      const method = api[name] as (...args: unknown[]) => Promise<unknown>;
      // Placeholder arguments: only which command the method reaches matters here.
      await method(...Array.from({ length: method.length }, () => 'x'));
    }
    const commands = calls.map((c) => c.command);
    expect(new Set(commands).size).toBe(165);
    expect(new Set(COMMAND_NAMES).size).toBe(171);
    for (const command of commands) expect(COMMAND_NAMES).toContain(command);
    expect(COMMAND_NAMES.filter((name) => !commands.includes(name)).sort()).toEqual([...DIRECT].sort());
  });

  test('a method without parameters sends an empty object', async () => {
    const { api, calls } = recordingApi();
    await api.loadConfig();
    await api.coordReset();
    expect(calls).toStrictEqual([
      { command: 'load_config', args: {} },
      { command: 'coord_reset', args: {} },
    ]);
  });
});

describe('argument objects', () => {
  // Each row: what the page calls, and the one command call that must result.
  // toStrictEqual tells a key sent as null from a key left out.
  const cases: [string, (api: BackendApi) => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      'importSshConfig without a list imports every host',
      (a) => a.importSshConfig(),
      'import_ssh_config',
      { aliases: null },
    ],
    [
      'importSshConfig with a list',
      (a) => a.importSshConfig(['web']),
      'import_ssh_config',
      { aliases: ['web'] },
    ],
    [
      'worktreeProbe without a server',
      (a) => a.worktreeProbe('/r'),
      'worktree_probe',
      { path: '/r', serverId: null },
    ],
    [
      'worktreePrep without a server',
      (a) => a.worktreePrep('/r'),
      'worktree_prep',
      { path: '/r', serverId: null },
    ],
    [
      'worktreeList with a server',
      (a) => a.worktreeList('/r', 's1'),
      'worktree_list',
      { path: '/r', serverId: 's1' },
    ],
    [
      'scrollbackSave drops the position without a session',
      (a) => a.scrollbackSave('p1', 'QQ==', null, 42, null),
      'scrollback_save',
      { id: 'p1', b64: 'QQ==', session: null, pos: null, owner: null },
    ],
    [
      'scrollbackSave with a session keeps the position',
      (a) => a.scrollbackSave('p1', 'QQ==', 'd1', 42, 'o1'),
      'scrollback_save',
      { id: 'p1', b64: 'QQ==', session: 'd1', pos: 42, owner: 'o1' },
    ],
    [
      'scrollbackSave with a session but no position',
      (a) => a.scrollbackSave('p1', 'QQ==', 'd1'),
      'scrollback_save',
      { id: 'p1', b64: 'QQ==', session: 'd1', pos: null, owner: null },
    ],
    [
      'setGlobalHotkey with an empty text switches it off',
      (a) => a.setGlobalHotkey(''),
      'set_global_hotkey',
      { accel: null },
    ],
    ['setGlobalHotkey with a hotkey', (a) => a.setGlobalHotkey('F9'), 'set_global_hotkey', { accel: 'F9' }],
    [
      'usageDetail without projects',
      (a) => a.usageDetail(1, 2),
      'usage_detail',
      { fromMs: 1, toMs: 2, projects: [] },
    ],
    [
      'usageDetailRemote without projects',
      (a) => a.usageDetailRemote('s1', 1, 2),
      'usage_detail_remote',
      { serverId: 's1', fromMs: 1, toMs: 2, projects: [] },
    ],
    [
      'usageRemote with null projects',
      (a) => a.usageRemote('s1', null),
      'usage_remote',
      { serverId: 's1', projects: [] },
    ],
    [
      'probeExec without a shell',
      (a) => a.probeExec(null, 'uname'),
      'probe_exec',
      { serverId: null, script: 'uname', shell: 'sh' },
    ],
    [
      'fanoutGit always sends env null',
      (a) => a.fanoutGit('s1', '/r', ['status'], 30),
      'fanout_git',
      { serverId: 's1', cwd: '/r', args: ['status'], env: null, timeoutSecs: 30 },
    ],
    [
      'fanoutGit without a time limit',
      (a) => a.fanoutGit(null, '/r', []),
      'fanout_git',
      { serverId: null, cwd: '/r', args: [], env: null, timeoutSecs: null },
    ],
    [
      'uploadImageBytes takes image, extension, server',
      (a) => a.uploadImageBytes('AAAA', 'png', 's1'),
      'upload_image_bytes',
      { serverId: 's1', b64: 'AAAA', ext: 'png' },
    ],
    [
      'uploadImageBytes for a local pane',
      (a) => a.uploadImageBytes('AAAA', 'png'),
      'upload_image_bytes',
      { serverId: null, b64: 'AAAA', ext: 'png' },
    ],
    [
      'uploadLocalImage takes the path first',
      (a) => a.uploadLocalImage('/tmp/a.png', 's1'),
      'upload_local_image',
      { serverId: 's1', path: '/tmp/a.png' },
    ],
    [
      'uploadClipboardImage for a local pane',
      (a) => a.uploadClipboardImage(),
      'upload_clipboard_image',
      { serverId: null },
    ],
    ['clearPasteImages for this PC', (a) => a.clearPasteImages(), 'clear_paste_images', { serverId: null }],
    [
      'sendWebhook without a format',
      (a) => a.sendWebhook('https://h/x', 'hi'),
      'send_webhook',
      { url: 'https://h/x', text: 'hi', format: 'json' },
    ],
    [
      'localReattach without a position',
      (a) => a.localReattach('d1'),
      'local_reattach',
      { sessionId: 'd1', since: null },
    ],
    [
      'sessionReplyRemoteId without a folder',
      (a) => a.sessionReplyRemoteId('s1', 'codex', 'c1', 'k'),
      'session_reply_remote_id',
      { serverId: 's1', agent: 'codex', sessionId: 'c1', key: 'k', cwd: null },
    ],
    [
      'assistantTransferRun without a progress id',
      (a) => a.assistantTransferRun('j1', false),
      'assistant_transfer_run',
      { jobId: 'j1', go: false, progress: null },
    ],
    [
      'reviewGit without inputs',
      (a) => a.reviewGit(null, '/r', [['status']]),
      'review_git',
      { serverId: null, cwd: '/r', cmds: [['status']], inputs: null },
    ],
    [
      'fanoutSnapshot without a tree to restore',
      (a) => a.fanoutSnapshot(null, '/r'),
      'fanout_snapshot',
      { serverId: null, cwd: '/r', restore: null, guard: null },
    ],
    [
      'sshResize keeps its keys',
      (a) => a.sshResize('s', 80, 24),
      'ssh_resize',
      { sessionId: 's', cols: 80, rows: 24 },
    ],
  ];

  test.each(cases)('%s', async (_label, run, command, args) => {
    const { api, calls } = recordingApi();
    await run(api);
    expect(calls).toStrictEqual([{ command, args }]);
  });

  test('the four record methods pass their record as the whole argument object', async () => {
    const { api, calls } = recordingApi();
    const pane: CoordPane = {
      sessionId: 's',
      name: 'n',
      cwd: '/',
      agentState: 'idle',
      kind: 'local',
      tui: false,
    };
    const invite: PeerInviteArgs = { leadSid: 's', mouse: false };
    const start = { chatId: 'c', resumeSessionId: null, model: null, locale: 'en', tools: [] };
    const query = { kind: 'local', serverId: '', agent: 'claude', agentSession: 'a', cwd: '' };
    await api.coordUpdate(pane);
    await api.peerInvite(invite);
    await api.assistantStart(start);
    await api.assistantPaneResult(query);
    expect(calls.map((c) => c.command)).toEqual([
      'coord_update',
      'peer_invite',
      'assistant_start',
      'assistant_pane_result',
    ]);
    expect(calls[0].args).toBe(pane);
    expect(calls[1].args).toBe(invite);
    expect(calls[2].args).toBe(start);
    expect(calls[3].args).toBe(query);
  });
});

describe('answers', () => {
  test('a method resolves with the backend answer unchanged', async () => {
    const answer = { id: 'x', home: '/home/u' };
    const { api } = recordingApi(() => answer);
    await expect(api.sftpConnect('s1')).resolves.toBe(answer);
  });

  test('a failure rejects with the bare error text', async () => {
    const api = makeBackendApi(() => Promise.reject('no such sftp session'));
    await expect(api.sftpList('x', '/')).rejects.toBe('no such sftp session');
  });
});
