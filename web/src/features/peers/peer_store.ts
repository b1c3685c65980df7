// The window's one record of the links between this PC and others: the last
// link list, the join asks waiting for this person, the join in progress,
// the open dialog and screen viewer, and the actions the dialog and the link
// views call. The backend keeps the truth; after each change it asks for the
// list again.

import type { JoinAsk, LinkListEntry } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { createStore } from '../../store/create_store';
import { countFeature } from '../stats/count_feature';
import { peerErrorText } from './peer_errors';
import { forgetHelperPrefs, storeHelperPrefs } from './peer_prefs';

export type PeerLink = LinkListEntry;
export type PeerPane = LinkListEntry['panes'][number];

export interface Joining {
  linkId: string;
  emoji: string[];
  state: 'wait' | 'ok' | 'error';
  error: string;
}

export interface PeerDialog {
  mode: 'invite' | 'join';
  code: string | null;
}

export interface PeerViewer {
  linkId: string;
  sid: string;
  title: string;
  leadTabId?: string;
  dock?: boolean;
}

export interface PeerStoreState {
  peers: PeerLink[];
  /** This PC's name, the join form's default. */
  me: string;
  /** Oldest first. */
  asks: JoinAsk[];
  joining: Joining | null;
  dialog: PeerDialog | null;
  viewer: PeerViewer | null;
  /** The docked viewer's height in percent of the terminal area. */
  dockPct: number;
  /** An invite code found on the clipboard, offered in a banner. */
  clipCode: string | null;
  helperCwd: Record<string, string>;
  bandFolded: Record<string, boolean>;
}

export const initialPeerState = (): PeerStoreState => ({
  peers: [],
  me: '',
  asks: [],
  joining: null,
  dialog: null,
  viewer: null,
  dockPct: 45,
  clipCode: null,
  helperCwd: {},
  bandFolded: {},
});

export const usePeerStore = createStore<PeerStoreState>(initialPeerState);

export const INVITE_PREFIX = 'corvella-join:';

/** Whether a text is an invite code: the prefix with something behind it. */
export function isInviteCode(text: string): boolean {
  return text.startsWith(INVITE_PREFIX) && text.length > INVITE_PREFIX.length;
}

// For the life of the page: codes already offered, opened or used, which the
// clipboard banner never offers again, and asks this person answered, which
// a list that still carries them must not bring back.
const seenCodes = new Set<string>();
const answeredAsks = new Set<string>();
let refreshSeq = 0;

/** What the link views do with each new list; set once by those views. */
let listTaken: (peers: readonly PeerLink[]) => void = () => {};

export function onNewPeerList(take: (peers: readonly PeerLink[]) => void): () => void {
  listTaken = take;
  return () => {
    if (listTaken === take) listTaken = () => {};
  };
}

export function codeSeen(code: string): boolean {
  return seenCodes.has(code);
}

export function noteCodeSeen(code: string): void {
  seenCodes.add(code);
}

/** For tests: a new page life. */
export function resetPeerStore(): void {
  seenCodes.clear();
  answeredAsks.clear();
  refreshSeq = 0;
  merged = null;
  listTaken = () => {};
  usePeerStore.setState(initialPeerState(), true);
}

const locale = () => useStore.getState().locale;

export const peerText = (key: string, params?: Record<string, string>) => translate(locale(), key, params);

/** A failure of the peer links in the window's language. */
export const peerError = (error: unknown) => peerErrorText(error, locale());

const warn = (error: unknown) => useStore.getState().showToast(peerError(error), 8000, 'warn');

let merged: { again: boolean } | null = null;

/**
 * A change the backend tells of, merged with the ones that come with it:
 * one fetch for every change told in the same task and while a fetch is on
 * its way, and one more once it is back if any came meanwhile. A linked
 * PC's burst of presence letters, each telling a change, fetched and
 * redrew the rows once a letter and held the page for a second.
 */
export function peersChanged(): void {
  if (merged) {
    merged.again = true;
    return;
  }
  const run = { again: false };
  merged = run;
  setTimeout(() => {
    void refreshPeers().finally(() => {
      if (merged !== run) return;
      merged = null;
      if (run.again) peersChanged();
    });
  }, 0);
}

/** Fetches the link list; of overlapping fetches only the last one started counts. */
export async function refreshPeers(): Promise<void> {
  const seq = ++refreshSeq;
  let answer: unknown;
  try {
    answer = await backendApi.peerList();
  } catch {
    return;
  }
  if (seq !== refreshSeq) return;
  const list = Array.isArray(answer) ? (answer as PeerLink[]) : [];
  const { peers, asks } = usePeerStore.getState();
  if (JSON.stringify(list) === JSON.stringify(peers)) return;
  const waiting = new Set(asks.map((a) => a.linkId));
  const added = list
    .map((link) => link.ask)
    .filter((ask): ask is JoinAsk => !!ask && !answeredAsks.has(ask.linkId) && !waiting.has(ask.linkId));
  usePeerStore.setState({ peers: list, asks: added.length ? [...asks, ...added] : asks });
  listTaken(list);
}

export function addAsk(ask: JoinAsk): void {
  const { asks } = usePeerStore.getState();
  if (!asks.some((a) => a.linkId === ask.linkId)) usePeerStore.setState({ asks: [...asks, ask] });
}

export function dropAsk(linkId: string): void {
  usePeerStore.setState((s) => ({ asks: s.asks.filter((a) => a.linkId !== linkId) }));
}

export function openPeerDialog(mode: PeerDialog['mode'], code: string | null = null): void {
  if (code) seenCodes.add(code);
  usePeerStore.setState({ dialog: { mode, code }, clipCode: null });
}

/** A join still waiting for the host outlives the dialog; its result then comes as a notice. */
export function closePeerDialog(): void {
  const { joining } = usePeerStore.getState();
  usePeerStore.setState({ dialog: null, joining: joining?.state === 'wait' ? joining : null });
}

export function clearJoining(): void {
  usePeerStore.setState({ joining: null });
}

/**
 * The host's answer to this PC's join. When it beats the answer of
 * `peer_join` itself, the result stays and that answer only adds the pictures.
 */
export function takeJoinResult(result: { linkId?: unknown; ok?: unknown; error?: unknown }): void {
  const linkId = typeof result.linkId === 'string' ? result.linkId : '';
  const ok = result.ok === true;
  const { joining, dialog } = usePeerStore.getState();
  const error = ok
    ? ''
    : typeof result.error === 'string' && result.error
      ? result.error
      : peerText('peer.joinRefused');
  usePeerStore.setState({
    joining: {
      linkId,
      emoji: joining?.linkId === linkId ? joining.emoji : [],
      state: ok ? 'ok' : 'error',
      error,
    },
  });
  const main = useStore.getState();
  if (ok && main.settings?.coordEnabled !== true) main.updateSettings({ coordEnabled: true });
  if (!dialog) {
    if (ok) main.showToast(`${peerText('peer.joinOk')}\n${peerText('peer.trustNote')}`, 9000, 'success');
    else warn(error);
  }
  void refreshPeers();
}

/** Joins with an invite code and remembers how this link's helper tab is to open. */
export async function joinLink(
  code: string,
  pcName: string,
  folder: string,
  agent: string,
  skip: boolean,
): Promise<void> {
  usePeerStore.setState({ joining: null });
  const { linkId, emoji } = await backendApi.peerJoin(code, pcName);
  countFeature('peer_link');
  storeHelperPrefs(linkId, folder, agent, skip);
  usePeerStore.setState((s) => ({ helperCwd: { ...s.helperCwd, [linkId]: folder.trim() } }));
  const { joining } = usePeerStore.getState();
  if (joining && joining.linkId === linkId && joining.state !== 'wait')
    usePeerStore.setState({ joining: { ...joining, emoji } });
  else usePeerStore.setState({ joining: { linkId, emoji, state: 'wait', error: '' } });
  seenCodes.add(code);
}

/**
 * The host person's answer, with the pictures they saw: the backend refuses
 * it when the pictures have changed since. A denied ask stays answered, so
 * the list does not bring it back before the backend drops the link.
 */
export async function answerJoin(linkId: string, allow: boolean): Promise<void> {
  const emoji = usePeerStore.getState().asks.find((a) => a.linkId === linkId)?.emoji ?? [];
  dropAsk(linkId);
  answeredAsks.add(linkId);
  try {
    await backendApi.peerJoinAnswer(linkId, allow, emoji);
  } catch (err) {
    warn(err);
  }
  if (allow) answeredAsks.delete(linkId);
  await refreshPeers();
}

export async function renameLink(linkId: string, name: string): Promise<void> {
  const wanted = name.trim();
  if (!wanted) return;
  usePeerStore.setState((s) => ({
    peers: s.peers.map((p) => (p.linkId === linkId ? { ...p, name: wanted } : p)),
  }));
  try {
    await backendApi.peerRename(linkId, wanted);
  } catch (err) {
    warn(err);
  }
  await refreshPeers();
}

/** Ends a link at both ends and forgets how its helper tab opened; a failure is thrown. */
export async function dropLink(linkId: string): Promise<void> {
  await backendApi.peerRemove(linkId);
  forgetHelperPrefs(linkId);
  usePeerStore.setState((s) => {
    const { [linkId]: _gone, ...rest } = s.helperCwd;
    return { helperCwd: rest };
  });
}

export async function removeLink(linkId: string): Promise<void> {
  try {
    await dropLink(linkId);
  } catch (err) {
    warn(err);
  }
  await refreshPeers();
}

export async function setMore(linkId: string, allow: boolean): Promise<void> {
  // The next list shows whether it took.
  await backendApi.peerSetMore(linkId, allow).catch(() => {});
  await refreshPeers();
}

/** The links a search text matches: on the PC's name, its lead's name and its pane names. */
export function matchingLinks(peers: readonly PeerLink[], search: string): PeerLink[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...peers];
  return peers.filter((p) =>
    [p.name, p.leadName, ...p.panes.map((x) => x.name)].join(' ').toLowerCase().includes(query),
  );
}
