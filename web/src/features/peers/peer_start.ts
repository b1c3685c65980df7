// The peer store's life in the main window's page: the first list and this
// PC's name, the list every 10 s while the page is seen, the six events of
// the peer links, invite codes from deep links and from the clipboard.

import type { JoinAsk } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { SubscriptionGroup } from '../../ipc/events';
import { currentWindow } from '../../ipc/window';
import { readClipboardText } from '../../ui/clipboard';
import {
  addAsk,
  codeSeen,
  dropAsk,
  isInviteCode,
  noteCodeSeen,
  onNewPeerList,
  openPeerDialog,
  peersChanged,
  refreshPeers,
  takeJoinResult,
  usePeerStore,
  type PeerLink,
} from './peer_store';

export const POLL_MS = 10_000;

export interface PeerStartDeps {
  hidden: () => boolean;
  /** Each new list, and on a hidden poll the current one: the update follow-up. */
  follow: (peers: readonly PeerLink[]) => void;
  /** Each new list, for the helper-tab marks and the lead tabs' binding. */
  linkViews: (peers: readonly PeerLink[]) => void;
  /** A helper tab the backend wants opened on this PC. */
  openHelper: (payload: Record<string, unknown>) => void;
  readClipboard: () => Promise<string>;
  /** Un-minimizes, shows and focuses the window; each step's failure is ignored. */
  raiseWindow: () => void;
  onFocus: (run: () => void) => () => void;
}

export const pageStartDeps = (
  parts: Pick<PeerStartDeps, 'follow' | 'linkViews' | 'openHelper'>,
): PeerStartDeps => ({
  ...parts,
  hidden: () => document.visibilityState === 'hidden',
  readClipboard: readClipboardText,
  raiseWindow: () => {
    void currentWindow.unminimize().catch(() => {});
    void currentWindow.show().catch(() => {});
    void currentWindow.setFocus().catch(() => {});
  },
  onFocus: (run) => currentWindow.onFocus(run),
});

/** A code handed over by a deep link opens the join form, unless a join waits for its host. */
export function takeDeepLink(code: unknown, raise: () => void): void {
  const text = typeof code === 'string' ? code.trim() : '';
  if (!isInviteCode(text)) return;
  if (usePeerStore.getState().joining?.state === 'wait') return;
  openPeerDialog('join', text);
  raise();
}

/** Offers an invite code found on the clipboard, once per page life. */
export async function lookAtClipboard(read: () => Promise<string>): Promise<void> {
  const { dialog, joining } = usePeerStore.getState();
  if (dialog || joining) return;
  const text = (await read().catch(() => '')).trim();
  if (!isInviteCode(text) || codeSeen(text)) return;
  noteCodeSeen(text);
  usePeerStore.setState({ clipCode: text });
}

/** Starts the store; answers the tear-down. */
export function startPeerStore(deps: PeerStartDeps): () => void {
  let live = true;
  const stopTaking = onNewPeerList((peers) => {
    deps.linkViews(peers);
    deps.follow(peers);
  });
  void refreshPeers();
  backendApi
    .peerMe()
    .then((me) => {
      if (live) usePeerStore.setState({ me: typeof me?.pcName === 'string' ? me.pcName : '' });
    })
    .catch(() => {});

  const poll = setInterval(() => {
    if (deps.hidden()) deps.follow(usePeerStore.getState().peers);
    else void refreshPeers();
  }, POLL_MS);

  const group = new SubscriptionGroup()
    .listen('peer-changed', () => peersChanged())
    .listen<JoinAsk>('peer-join-ask', (ask) => {
      if (ask && typeof ask.linkId === 'string') addAsk(ask);
    })
    .listen<{ linkId?: unknown }>('peer-join-ask-lapsed', (p) => {
      if (p && typeof p.linkId === 'string') dropAsk(p.linkId);
    })
    .listen<{ linkId?: unknown; ok?: unknown; error?: unknown }>('peer-join-result', (p) => {
      if (p && typeof p === 'object') takeJoinResult(p);
    })
    .listen<Record<string, unknown>>('peer-open-helper', (p) => {
      if (p && typeof p === 'object') deps.openHelper(p);
    })
    .listen<{ code?: unknown }>('peer-deep-link', (p) => takeDeepLink(p?.code, deps.raiseWindow));
  backendApi
    .peerTakeDeepLink()
    .then((code) => {
      if (live) takeDeepLink(code, deps.raiseWindow);
    })
    .catch(() => {});
  group.add(deps.onFocus(() => void lookAtClipboard(deps.readClipboard)));

  return () => {
    live = false;
    stopTaking();
    clearInterval(poll);
    group.dispose();
  };
}
