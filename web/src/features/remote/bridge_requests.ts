// The window's side of the remote bridge. A script on a server prints each
// coordination request as OSC 9998 into its pane; the request runs as that
// pane, and the answer goes back either typed into the pane as a reply line
// or as a reply file left on the server over the pane's own connection.

import type { BridgeReply } from '../../api/records';
import { base64ToBytes, textToBase64 } from '../../ipc/base64';
import { errorText } from '../../ipc/bridge';

const PREFIX = 'kx-req;';
const MAX_TEXT = 65536;
const ID = /^[A-Za-z0-9_-]{1,64}$/;
export const TMUX_GATHER_MS = 300;
export const REMEMBERED_IDS = 10000;

export interface BridgeRequest {
  id: string;
  request: Record<string, unknown>;
  /** It came through tmux: other tabs showing the same session saw it too. */
  tmux: boolean;
  /** The script watches for a reply file instead of reading the terminal. */
  replyFile: boolean;
}

/** "kx-req;" + id + ";" + base64 of a UTF-8 JSON object, or null. */
export function parseBridgeRequest(data: string): BridgeRequest | null {
  if (data.length > MAX_TEXT || !data.startsWith(PREFIX)) return null;
  const rest = data.slice(PREFIX.length);
  const semi = rest.indexOf(';');
  if (semi < 0) return null;
  const id = rest.slice(0, semi);
  if (!ID.test(id)) return null;
  let request: unknown;
  try {
    request = JSON.parse(
      new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(rest.slice(semi + 1))),
    );
  } catch {
    return null;
  }
  if (typeof request !== 'object' || request === null || Array.isArray(request)) return null;
  const r = request as Record<string, unknown>;
  return { id, request: r, tmux: r.tmux === 1, replyFile: r.reply === 'file' };
}

/** The line a pane types back: "KXRES:" id ":" 1|0 ":" base64 of the text, then BEL. */
export function bridgeReplyLine(id: string, ok: boolean, display: string): string {
  return `KXRES:${id}:${ok ? 1 : 0}:${textToBase64(display)}\u0007`;
}

export function tmuxTwinsText(n: number): string {
  return (
    `This tmux session is open in ${n} Corvella tabs at once, so there is no telling which tab this ` +
    'request came from — nothing was done. Close all but one of the tabs showing this session, then run it again.'
  );
}

interface Gathering {
  panes: Set<string>;
  open: boolean;
  count: Promise<number>;
}

/**
 * Which pane takes a request id. Ids are remembered for the page's life
 * (the oldest forgotten past a bound), so an escape shown again later — a
 * log printed twice, a scrollback replay — never runs a second time.
 */
export class BridgeIdTracker {
  private readonly seen = new Map<string, Gathering | null>();

  constructor(
    private readonly gatherMs = TMUX_GATHER_MS,
    private readonly keep = REMEMBERED_IDS,
  ) {}

  /**
   * How many panes saw this id: 1 for the first sighting, 0 for a later
   * one. For a tmux request the first pane gets, after the gathering time,
   * the number of panes that reported it meanwhile, and the twins get 0:
   * they show one tmux pane, so a second answer would be typed into the
   * same terminal as stray input or leave a reply file nobody reads.
   */
  sighting(id: string, session: string, tmux: boolean): Promise<number> {
    const known = this.seen.get(id);
    if (known !== undefined) {
      if (known && known.open) known.panes.add(session);
      return Promise.resolve(0);
    }
    if (!tmux) {
      this.remember(id, null);
      return Promise.resolve(1);
    }
    const panes = new Set([session]);
    const gathering: Gathering = {
      panes,
      open: true,
      count: new Promise((resolve) =>
        setTimeout(() => {
          gathering.open = false;
          resolve(panes.size);
        }, this.gatherMs),
      ),
    };
    this.remember(id, gathering);
    return gathering.count;
  }

  private remember(id: string, entry: Gathering | null): void {
    this.seen.set(id, entry);
    while (this.seen.size > this.keep) {
      const oldest = this.seen.keys().next().value as string;
      this.seen.delete(oldest);
    }
  }
}

/** What the handler needs of its pane. */
export interface BridgePane {
  /** The live session, or null. */
  sessionId(): string | null;
  /** The saved server of an SSH pane, or undefined for any other pane. */
  savedServerId(): string | undefined;
  /** Types text into the pane's session. */
  send(text: string): void;
  /** Shows that an answer could not reach the server, and why. */
  replyLost(cause: string): void;
}

export interface BridgeBackend {
  coordDispatch(sessionId: string, request: unknown): Promise<BridgeReply>;
  coordReplyFile(serverId: string, id: string, ok: boolean, text: string): Promise<null>;
}

/** The one tracker of the page: twins are panes of different views. */
export const pageBridgeIds = new BridgeIdTracker();

/**
 * OSC 9998. Only an SSH pane of a saved server acts on it: its script's
 * reply file can come back over the pane's connection, while anything
 * printed into a local pane (a `cat` of a downloaded file) must not run
 * requests as that pane. Elsewhere the escape is consumed and ignored.
 * Returns whether the escape was handled; the work goes on afterwards.
 */
export function handleBridgeEscape(
  data: string,
  pane: BridgePane,
  backend: BridgeBackend,
  ids: BridgeIdTracker = pageBridgeIds,
): boolean {
  const parsed = parseBridgeRequest(data);
  if (!parsed) return false;
  const session = pane.sessionId();
  const serverId = pane.savedServerId();
  if (!session || !serverId) return true;
  void answer(parsed, session, serverId, pane, backend, ids);
  return true;
}

async function answer(
  req: BridgeRequest,
  session: string,
  serverId: string,
  pane: BridgePane,
  backend: BridgeBackend,
  ids: BridgeIdTracker,
): Promise<void> {
  const seen = await ids.sighting(req.id, session, req.tmux);
  if (seen === 0) return;
  let reply: { ok: boolean; display?: string; silent?: boolean };
  if (seen > 1) {
    reply = { ok: false, display: tmuxTwinsText(seen) };
  } else {
    try {
      reply = await backend.coordDispatch(session, req.request);
    } catch (err) {
      reply = { ok: false, display: errorText(err) };
    }
  }
  // The script stopped waiting, or the pane now runs another session: the
  // answer would land on a prompt line and spoil what is typed next.
  if (reply.silent || pane.sessionId() !== session) return;
  const display = reply.display ?? '';
  if (req.replyFile) {
    // The script gives up on its own when no file comes, with a text that
    // cannot know why: the window says it.
    await backend
      .coordReplyFile(serverId, req.id, reply.ok, display)
      .catch((err) => pane.replyLost(errorText(err)));
    return;
  }
  pane.send(bridgeReplyLine(req.id, reply.ok, display));
}
