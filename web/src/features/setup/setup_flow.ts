// The setup card's flow: checks put on the card by hand or automatically
// after a server's first connection, installs typed into a tab or uploaded,
// and the re-checks that follow an install.

import type { Server } from '../../api/records';
import { textToBase64 } from '../../ipc/base64';
import { backendApi } from '../../ipc/backend_api';
import { createStore } from '../../store/create_store';
import { readText, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane } from '../../store/tab_types';
import { paneIsBusy } from '../keys/actions';
import { BRIDGE_SCRIPT, HOOK_VERSION } from '../remote/scripts';
import { checkSetup, type SetupCheck } from './setup_check';
import { installPreview } from './setup_install';

export const RECHECK_DELAYS_S = [6, 15, 30, 60, 120];
const CONNECT_WAIT_MS = 30000;
const DONE_KEY = 'corvella.setupChecked';

export interface SetupCardState {
  queue: SetupCheck[];
  busy: string | null;
  error: string | null;
}

export const useSetupCard = createStore<SetupCardState>({ queue: [], busy: null, error: null });

export class BridgeUploadError extends Error {}

const needsAttention = (check: SetupCheck) =>
  check.items.some((i) => i.state !== 'ok' && i.state !== 'na' && i.level !== 'optional');

function runCheck(server: Server | null): Promise<SetupCheck> {
  return checkSetup(server, { coordEnabled: useStore.getState().settings?.coordEnabled !== false });
}

function savedServer(id: string | null): Server | null {
  return id === null ? null : (useStore.getState().servers.find((s) => s.id === id) ?? null);
}

function replaceEntry(check: SetupCheck, front: boolean): void {
  useSetupCard.setState((s) => {
    const rest = s.queue.filter((c) => c.serverId !== check.serverId);
    return { queue: front ? [check, ...rest] : [...rest, check] };
  });
}

/** Runs a check and puts it on the card; null when it failed. */
export async function showSetupCheck(server: Server | null, auto = false): Promise<SetupCheck | null> {
  if (!auto) useSetupCard.setState({ busy: server?.id ?? '', error: null });
  try {
    const check = await runCheck(server);
    if (!auto) replaceEntry(check, true);
    else if (needsAttention(check)) replaceEntry(check, false);
    return check;
  } catch (err) {
    if (!auto) {
      const name = server ? server.name || server.host : 'PC';
      useSetupCard.setState({ error: `${name}: ${typeof err === 'string' ? err : String(err)}` });
    }
    return null;
  } finally {
    if (!auto) useSetupCard.setState({ busy: null });
  }
}

export function closeSetupCard(serverId: string | null): void {
  useSetupCard.setState((s) => ({ queue: s.queue.filter((c) => c.serverId !== serverId), error: null }));
}

let watching = false;

/** Checks each saved server once after its first connection (per hook version). */
export function startSetupWatch(): () => void {
  if (watching) return () => undefined;
  watching = true;
  const tried = new Set<string>();
  let chain: Promise<unknown> = Promise.resolve();
  const doneSet = (): Set<string> => {
    try {
      const list = JSON.parse(readText(DONE_KEY) ?? '[]');
      return new Set(Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []);
    } catch {
      return new Set();
    }
  };
  const look = () => {
    const state = useStore.getState();
    if (state.settings?.setupCheckAuto === false) return;
    const done = doneSet();
    for (const tab of state.tabs)
      for (const pane of panesOf(tab.layout)) {
        if (pane.kind !== 'ssh' || pane.status !== 'connected' || !pane.serverId) continue;
        const key = `${pane.serverId}#h${HOOK_VERSION}`;
        const server = savedServer(pane.serverId);
        if (done.has(key) || tried.has(pane.serverId) || !server) continue;
        tried.add(pane.serverId);
        chain = chain.then(async () => {
          if (!(await showSetupCheck(server, true))) return;
          const now = doneSet();
          now.add(key);
          writeText(DONE_KEY, JSON.stringify([...now]));
        });
      }
  };
  look();
  return useStore.subscribe(look);
}

/** A pane that can be typed into: connected, no agent busy in it, not read-only. */
export const isFree = (pane: Pane) =>
  pane.status === 'connected' && !!pane.sessionId && !paneIsBusy(pane) && pane.readOnly !== true;

async function tabToTypeInto(check: SetupCheck, title: string): Promise<{ tabId: string; pane: Pane }> {
  const state = useStore.getState();
  for (const tab of state.tabs)
    for (const pane of panesOf(tab.layout)) {
      const target =
        check.serverId === null
          ? pane.kind === 'local'
          : pane.kind === 'ssh' && pane.serverId === check.serverId;
      if (target && isFree(pane)) return { tabId: tab.id, pane };
    }
  let tabId: string;
  if (check.serverId !== null) {
    const server = savedServer(check.serverId);
    if (!server) throw 'that server is no longer saved';
    if (server.auth === 'password') {
      const saved = await backendApi.hasSecret(server.id).catch(() => true);
      if (!saved) throw 'its password is not saved — open a tab to it first, then install again';
    }
    tabId = state.openSshTab(server, null, { title, startup: "echo '[Corvella] setup'" });
  } else {
    tabId = state.openLocalTab(title, { startup: "echo '[Corvella] setup'" });
  }
  const deadline = Date.now() + CONNECT_WAIT_MS;
  while (Date.now() < deadline) {
    const tab = useStore.getState().tabs.find((t) => t.id === tabId);
    if (!tab) break;
    const pane = panesOf(tab.layout)[0];
    if (pane?.status === 'connected' && pane.sessionId) return { tabId, pane };
    await new Promise((r) => setTimeout(r, 250));
  }
  throw 'the new tab did not connect';
}

function recheckLater(check: SetupCheck, ids: string[]): void {
  let pass = 0;
  const next = () => {
    if (pass >= RECHECK_DELAYS_S.length) return;
    setTimeout(async () => {
      pass++;
      if (!useSetupCard.getState().queue.some((c) => c.serverId === check.serverId)) return;
      try {
        const fresh = await runCheck(savedServer(check.serverId));
        useSetupCard.setState((s) => ({
          queue: s.queue.map((c) => (c.serverId === fresh.serverId ? fresh : c)),
        }));
        if (ids.every((id) => fresh.items.find((i) => i.id === id)?.state === 'ok')) return;
      } catch {
        // A failed pass goes on to the next delay.
      }
      next();
    }, RECHECK_DELAYS_S[pass] * 1000);
  };
  next();
}

/** Uploads the bridge and types the chosen install commands; the summary of what was done. */
export async function installSetupItems(check: SetupCheck, ids: string[], title: string): Promise<string> {
  const { typed, upload } = installPreview(check, ids);
  const notes: string[] = [];
  if (upload && check.serverId !== null) {
    try {
      const path = await backendApi.installRemoteBridge(check.serverId, BRIDGE_SCRIPT);
      notes.push(`bridge uploaded to ${path}`);
    } catch (err) {
      throw new BridgeUploadError(typeof err === 'string' ? err : String(err));
    }
  }
  if (typed) {
    const { tabId, pane } = await tabToTypeInto(check, title);
    await backendApi.sshSend(pane.sessionId!, textToBase64(typed));
    useStore.getState().setActive(tabId);
    const tabTitle = useStore.getState().tabs.find((t) => t.id === tabId)?.title ?? title;
    notes.push(
      `install commands typed into tab "${tabTitle}" — they run there now; the card checks again by itself`,
    );
  }
  if (notes.length) recheckLater(check, ids);
  return notes.length ? notes.join('; ') : 'nothing to install';
}
