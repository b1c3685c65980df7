import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the file tools', () => {
  let fake: FakeBackend;
  let gate: Record<string, string>;
  beforeEach(() => {
    ({ fake, gate } = installToolBackend('never'));
    fake.on('sftp_connect', () => ({ id: 'sf1', home: '/home/dev' }));
    fake.on('sftp_disconnect', () => {
      throw new Error('already gone');
    });
    useStore.setState({
      servers: [
        { id: 'srv', kind: 'ssh', name: 'build', host: 'b', user: 'dev', port: 22 },
        { id: 'loc', kind: 'local', name: 'notes', host: '', path: '/n' },
      ] as never,
      tabs: [
        fixtureTab('tab-a', [fixturePane('p1', { sessionId: 's-1', cwd: '/w' })], { title: 'here' }),
        fixtureTab('tab-b', [fixturePane('p2', { sessionId: 's-2', kind: 'ssh', serverId: 'srv' })], {
          title: 'there',
        }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('a listing shows 300 entries of the home folder, and its session is let go', async () => {
    const entries = Array.from({ length: 500 }, (_, i) => ({
      name: `f${i}`,
      path: '',
      isDir: i === 0,
      size: i,
      mtime: 0,
    }));
    fake.on('sftp_list', () => entries);
    const lines = (await runTool('sftp_list', { server: 'build' }, fakeCards(false).cards)).split('\n');
    expect(lines).toHaveLength(301);
    expect(lines.slice(0, 3)).toEqual(['/home/dev:', 'd f0/', '- f1 1']);
    expect(fake.callsOf('sftp_list')).toEqual([{ id: 'sf1', path: '/home/dev' }]);
    expect(fake.callsOf('sftp_disconnect')).toEqual([{ id: 'sf1' }]);
  });

  test('each write checks its arguments, and the gate makes it ask whatever the setting says', async () => {
    fake.on('sftp_mkdir', () => null);
    fake.on('sftp_remove', () => null);
    const { cards } = fakeCards(false);
    const refusals: [string, Record<string, unknown>, string][] = [
      ['sftp_mkdir', { server: 'build' }, 'path is required'],
      ['sftp_delete', { server: 'build', path: ' ' }, 'path is required'],
      ['sftp_mkdir', { server: 'notes', path: '/x' }, '"notes" is a local folder, not an SSH server'],
    ];
    for (const [tool, args, error] of refusals)
      await expect(runTool(tool, args, cards)).rejects.toThrow(error);

    await expect(runTool('sftp_mkdir', { server: 'build', path: '/srv/x' }, cards)).resolves.toBe(
      'made /srv/x on "build"',
    );
    gate['send:sftp:srv'] = 'ask';
    const no = fakeCards(false);
    await expect(runTool('sftp_mkdir', { server: 'build', path: '/srv/y' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0].items).toEqual(['build:/srv/y']);
    expect(fake.callsOf('sftp_mkdir')).toEqual([{ id: 'sf1', path: '/srv/x' }]);

    const del = fakeCards(false);
    gate['send:sftp:srv'] = 'allow';
    await expect(runTool('sftp_delete', { server: 'build', path: '/srv/x' }, del.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(del.asked[0]).toMatchObject({ items: ['build:/srv/x'], warn: "This can't be undone" });
    expect(fake.callsOf('sftp_remove')).toEqual([]);
  });

  test('a declined transfer between tabs is let go and moves nothing', async () => {
    fake.on('assistant_transfer_prepare', ({ from, to, paths, dest }) => {
      expect([from, to, paths, dest]).toEqual([
        { kind: 'local', serverId: '', cwd: '/w', name: 'here' },
        { kind: 'ssh', serverId: 'srv', cwd: '', name: 'there' },
        ['a.txt'],
        '/in',
      ]);
      return { jobId: 'xf1', info: { dest: '/in', count: 1, bytes: 3072, names: ['a.txt'] } };
    });
    fake.on('assistant_transfer_run', ({ go }) =>
      go ? { ok: true, dest: '/in', count: 1, bytes: 3072, files: [] } : { ok: false },
    );
    // "never" would let it through; the gate asks for a copy to that pane.
    gate['send:s-2'] = 'ask';
    const no = fakeCards(false);
    await expect(
      runTool('transfer_file', { from: 'here', to: 'there', paths: ['a.txt'], dest: ' /in ' }, no.cards),
    ).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['here → there · /in', '1 file(s), 3 KB', 'a.txt']);
    expect(fake.callsOf('assistant_transfer_run')).toEqual([{ jobId: 'xf1', go: false, progress: null }]);
    expect(fake.callsOf('coord_gate_peek')).toEqual([{ key: 'send:s-2' }]);

    await expect(
      runTool(
        'transfer_file',
        { from: 'here', to: 'there', paths: ['a.txt'], dest: '/in' },
        fakeCards(true).cards,
      ),
    ).resolves.toBe('copied 1 file(s) to /in on "there"\'s machine');
    await expect(
      runTool('transfer_file', { from: 'here', to: 'there', paths: [] }, no.cards),
    ).rejects.toThrow('paths is required');
  });

  test('sending to a server reads from this PC or a server, never a local folder entry', async () => {
    fake.on('assistant_transfer_prepare', ({ from, to, dest }) => ({
      jobId: 'xf2',
      info: { dest, count: 2, bytes: 10, names: [from.kind, to.kind] },
    }));
    fake.on('assistant_transfer_run', () => ({ ok: true, dest: '~', count: 2, bytes: 10, files: [] }));
    const yes = fakeCards(true);
    await expect(
      runTool('send_file_to_server', { from: 'notes', paths: ['x'], to: 'build' }, yes.cards),
    ).rejects.toThrow('"notes" is a folder on this PC — use from: "local" with full paths');
    await expect(
      runTool('send_file_to_server', { from: 'local', paths: ['/x', '/y'], to: 'build' }, yes.cards),
    ).resolves.toBe('copied 2 file(s) to ~ on "build"');
    expect(fake.callsOf('assistant_transfer_prepare')[0].from).toEqual({
      kind: 'local',
      serverId: '',
      cwd: '',
      name: 'local',
    });
    expect(fake.callsOf('assistant_transfer_run')[0]).toMatchObject({ jobId: 'xf2', go: true });
  });
});
