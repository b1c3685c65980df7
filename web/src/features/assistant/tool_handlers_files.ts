// The assistant's tools for files: a saved server's files through an SFTP
// session of the call's own (so the file window's sessions are never
// disturbed), and copies between machines through the transfer jobs the
// side list's file drop uses.

import type { Server, TransferEndpoint, TransferPlan } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { formatBytes } from '../../ui/format_bytes';
import { dropDestination, dropEndpoints } from '../sftp/sftp_xdrop';
import { runDropTransfer } from '../sftp/sftp_xdrop_listener';
import { entryOrLocal, serverOf } from './tool_handlers_servers';
import {
  paneOf,
  quoted,
  textList,
  trimmed,
  visibleTabs,
  type Handler,
  type Prepared,
} from './tool_handler_kit';
import { resolveTab } from './tool_resolve';

const say = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);

const LISTED = 300;

function sshServer(raw: unknown): Server {
  const server = serverOf(raw);
  if (server.kind === 'local') throw new Error(`${quoted(server.name)} is a local folder, not an SSH server`);
  return server;
}

// Opens a session for one call and always lets it go; a failure to let go
// changes nothing for the call.
async function withSftp<T>(server: Server, work: (id: string, home: string) => Promise<T>): Promise<T> {
  const session = await backendApi.sftpConnect(server.id);
  try {
    return await work(session.id, session.home);
  } finally {
    await backendApi.sftpDisconnect(session.id).catch(() => {});
  }
}

function required(args: Record<string, unknown>, key: string): string {
  const value = trimmed(args[key]);
  if (!value) throw new Error(`${key} is required`);
  return value;
}

const tabOfArg = (raw: unknown) => resolveTab(visibleTabs(), useStore.getState().activeTabId, raw);

// A prepared transfer job lives in the backend until it runs or is let go.
function transferCall(
  plan: TransferPlan,
  head: string,
  size: string,
  gateKey: string,
  run: () => Promise<string>,
): Prepared {
  return {
    gateKey,
    card: { items: [head, size, ...plan.info.names] },
    declined: () => void backendApi.assistantTransferRun(plan.jobId, false, null).catch(() => {}),
    run,
  };
}

export const FILE_HANDLERS: Readonly<Record<string, Handler>> = {
  sftp_list: (args) => {
    const server = sshServer(args.server);
    const path = trimmed(args.path);
    return {
      run: () =>
        withSftp(server, async (id, home) => {
          const where = path || home;
          const entries = await backendApi.sftpList(id, where);
          const lines = entries
            .slice(0, LISTED)
            .map((e) => (e.isDir ? `d ${e.name}/` : `- ${e.name} ${e.size}`));
          return [`${where}:`, ...lines].join('\n');
        }),
    };
  },
  sftp_mkdir: (args) => {
    const server = sshServer(args.server);
    const path = required(args, 'path');
    return {
      gateKey: `send:sftp:${server.id}`,
      card: { items: [`${server.name}:${path}`] },
      run: () =>
        withSftp(server, async (id) => {
          await backendApi.sftpMkdir(id, path);
          return `made ${path} on ${quoted(server.name)}`;
        }),
    };
  },
  sftp_rename: (args) => {
    const server = sshServer(args.server);
    const from = required(args, 'from');
    const to = required(args, 'to');
    return {
      gateKey: `send:sftp:${server.id}`,
      card: { items: [server.name, `${from} → ${to}`] },
      run: () =>
        withSftp(server, async (id) => {
          await backendApi.sftpRename(id, from, to);
          return `renamed on ${quoted(server.name)}`;
        }),
    };
  },
  sftp_upload: (args) => {
    const server = sshServer(args.server);
    const local = required(args, 'local');
    const remote = required(args, 'remote');
    return {
      gateKey: `send:sftp:${server.id}`,
      card: { items: [`${local} → ${server.name}:${remote}`] },
      run: () =>
        withSftp(server, async (id) => {
          await backendApi.sftpUpload(id, local, remote);
          return `uploaded to ${remote}`;
        }),
    };
  },
  sftp_download: (args) => {
    const server = sshServer(args.server);
    const remote = required(args, 'remote');
    const local = required(args, 'local');
    return {
      gateKey: `fetch:sftp:${server.id}`,
      card: { items: [`${server.name}:${remote} → ${local}`] },
      run: () =>
        withSftp(server, async (id) => {
          await backendApi.sftpDownload(id, remote, local);
          return `downloaded to ${local}`;
        }),
    };
  },
  sftp_delete: (args) => {
    const server = sshServer(args.server);
    const path = required(args, 'path');
    const isDir = args.isDir === true;
    return {
      gateKey: `send:sftp:${server.id}`,
      card: { items: [`${server.name}:${path}`], warn: say('assistant.warn.undo') },
      run: () =>
        withSftp(server, async (id) => {
          await backendApi.sftpRemove(id, path, isDir);
          return `deleted ${path} on ${quoted(server.name)}`;
        }),
    };
  },
  transfer_file: async (args) => {
    const fromTab = tabOfArg(args.from);
    const toTab = tabOfArg(args.to);
    const fromPane = paneOf(fromTab);
    const toPane = paneOf(toTab);
    if (!fromPane || !toPane) throw new Error('both tabs need a pane');
    const paths = textList(args.paths);
    if (paths.length === 0) throw new Error('paths is required');
    const end = (tab: typeof fromTab, pane: typeof fromPane): TransferEndpoint => ({
      kind: pane.kind,
      serverId: pane.serverId ?? '',
      cwd: pane.cwd || pane.launchCwd || '',
      name: tab.title,
    });
    const plan = await backendApi.assistantTransferPrepare(
      end(fromTab, fromPane),
      end(toTab, toPane),
      paths,
      trimmed(args.dest),
    );
    const { count, bytes, dest } = plan.info;
    return transferCall(
      plan,
      `${fromTab.title} → ${toTab.title} · ${dest}`,
      `${count} file(s), ${Math.round(bytes / 1024)} KB`,
      `send:${toPane.sessionId ?? ''}`,
      async () => {
        const done = await backendApi.assistantTransferRun(plan.jobId, true, null);
        const copied = done.ok ? done.count : count;
        return `copied ${copied} file(s) to ${dest} on ${quoted(toTab.title)}'s machine`;
      },
    );
  },
  send_file_to_server: async (args) => {
    const from = entryOrLocal(args.from);
    if (from?.kind === 'local')
      throw new Error(`${quoted(from.name)} is a folder on this PC — use from: "local" with full paths`);
    const to = serverOf(args.to);
    const paths = textList(args.paths);
    if (paths.length === 0) throw new Error('paths is required');
    const { from: source, to: target } = dropEndpoints(
      from
        ? { side: 'remote', serverId: from.id, serverName: from.name, cwd: '', paths, label: '' }
        : { side: 'local', serverId: '', serverName: '', cwd: '', paths, label: '' },
      to,
    );
    const dest = trimmed(args.dest) || dropDestination(to).dest;
    const plan = await backendApi.assistantTransferPrepare(source, target, paths, dest);
    const fromName = from?.name ?? say('sdrag.thisPc');
    return transferCall(
      plan,
      `${fromName} → ${to.name} · ${plan.info.dest}`,
      `${plan.info.count} · ${formatBytes(plan.info.bytes)}`,
      `send:server:${to.id}`,
      async () => {
        const done = await runDropTransfer(useStore, plan.jobId, plan.info, to.name);
        return `copied ${done.count} file(s) to ${done.dest} on ${quoted(to.name)}`;
      },
    );
  },
};
