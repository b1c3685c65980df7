import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useStore } from '../../app/main_store';
import { BRIDGE_SUM } from './setup_check';
import {
  BridgeUploadError,
  closeSetupCard,
  installSetupItems,
  showSetupCheck,
  useSetupCard,
} from './setup_flow';

let fake: FakeBackend;
const server = { id: 's1', name: 'box', host: 'box.example', kind: 'ssh', user: 'u' };
const output = (lines: string[]) => ['kx-setup=1', 'user=deploy', ...lines, 'kx-end=1'].join('\n');
const allGood = output([
  'claude.path=/c',
  'claude.ver=2.0.0',
  'claude.login=1',
  'git.path=/g',
  'hooks.script=7',
  'hooks.registered=1',
  'python3=1',
  `bridge.sum=${BRIDGE_SUM}`,
]);

beforeEach(() => {
  fake = installFakeBackend();
  useSetupCard.setState({ queue: [], busy: null, error: null });
  useStore.setState({ servers: [server] as never });
});
afterEach(() => fake.uninstall());

describe('showSetupCheck', () => {
  it('puts a hand check in front, and an automatic one only when something is needed', async () => {
    fake.on('probe_exec', () => allGood);
    expect(await showSetupCheck(server, true)).not.toBeNull();
    expect(useSetupCard.getState().queue).toEqual([]);
    const check = await showSetupCheck(server);
    expect(check?.user).toBe('deploy');
    expect(useSetupCard.getState().queue.map((c) => c.serverId)).toEqual(['s1']);
    closeSetupCard('s1');
    fake.on('probe_exec', () => output([]));
    await showSetupCheck(server, true);
    expect(useSetupCard.getState().queue).toHaveLength(1);
  });

  it('sends the POSIX script to a server through sh -c', async () => {
    fake.on('probe_exec', () => allGood);
    await showSetupCheck(server);
    const [args] = fake.callsOf('probe_exec');
    expect(args.serverId).toBe('s1');
    expect(args.script).toMatch(/^sh -c '# corvella setup check/);
  });

  it('shows a failed hand check as the error', async () => {
    fake.on('probe_exec', () => 'nothing here');
    expect(await showSetupCheck(server)).toBeNull();
    expect(useSetupCard.getState().error).toBe('box: the check printed nothing usable');
    expect(useSetupCard.getState().busy).toBeNull();
  });
});

describe('installSetupItems', () => {
  it('a failed upload stops before anything is typed', async () => {
    fake.on('probe_exec', () => output([]));
    fake.on('install_remote_bridge', () => {
      throw 'SFTP: x / SSH: y';
    });
    const check = (await showSetupCheck(server))!;
    await expect(installSetupItems(check, ['bridge', 'git'], 'box setup')).rejects.toBeInstanceOf(
      BridgeUploadError,
    );
    expect(fake.callsOf('ssh_send')).toEqual([]);
  });

  it('uploads the bridge and reports where it went', async () => {
    fake.on('probe_exec', () => output([]));
    fake.on('install_remote_bridge', () => '/home/u/.corvella/corvella');
    const check = (await showSetupCheck(server))!;
    expect(await installSetupItems(check, ['bridge'], 'box setup')).toBe(
      'bridge uploaded to /home/u/.corvella/corvella',
    );
    expect(fake.callsOf('install_remote_bridge')[0].serverId).toBe('s1');
    expect(await installSetupItems(check, [], 'box setup')).toBe('nothing to install');
  });
});
