// Reading a connection error: changed or unknown host keys, failures behind
// a jump server, refused passwords; and the back-off of the automatic
// reconnect.

export const RECONNECT_MAX_ATTEMPTS = 40;

/** 2 s, 4 s, 8 s, then 15 s between attempts. */
export const reconnectDelay = (attempt: number) => Math.min(15000, 2000 * 2 ** Math.min(3, attempt - 1));

export type ConnectError =
  | { kind: 'hostChanged'; host: string; port: string; fingerprint: string }
  | { kind: 'hostUnknown'; host: string; port: string; fingerprint: string }
  | { kind: 'other'; shown: string; jumpServerId: string | null; passwordRefused: boolean };

function hostKeyPart(text: string, tag: string) {
  const at = text.indexOf(tag);
  if (at < 0) return null;
  const rest = text.slice(at + tag.length);
  const first = rest.indexOf(':');
  if (first < 0) return { host: rest.trim(), port: '', fingerprint: '' };
  const host = rest.slice(0, first);
  const afterHost = rest.slice(first + 1);
  const second = afterHost.indexOf(':');
  const port = second < 0 ? afterHost.trim() : afterHost.slice(0, second);
  const fingerprint = second < 0 ? '' : afterHost.slice(second + 1).trim();
  return { host, port, fingerprint };
}

export function readConnectError(text: string): ConnectError {
  const changed = hostKeyPart(text, 'HOST_KEY_CHANGED:');
  if (changed) return { kind: 'hostChanged', ...changed };
  const unknown = hostKeyPart(text, 'HOST_KEY_UNKNOWN:');
  if (unknown) return { kind: 'hostUnknown', ...unknown };
  const jump = /^JUMP_FAIL:([^:]+):(.*)$/s.exec(text);
  return {
    kind: 'other',
    shown: jump ? jump[2] : text,
    jumpServerId: jump ? jump[1] : null,
    passwordRefused: text.includes('authentication failed (password)'),
  };
}

/** Errors after which the automatic reconnect stops and the user is asked. */
export const stopsReconnect = (text: string) =>
  text.includes('HOST_KEY_CHANGED') ||
  text.includes('HOST_KEY_UNKNOWN') ||
  text.includes('authentication failed');

/**
 * What the view does when its session ends with `reason` (the `ssh-closed` event's);
 * Settings `autoReconnect` counts as on unless it is false.
 */
export type PaneEnd =
  /** A local shell exited: close the pane, unless several shells ended together. */
  | { kind: 'shellExited' }
  /** The shell exited or the user closed the pane: close it. */
  | { kind: 'close' }
  /**
   * The session was lost: show `shown` in the pane when the end says why, then
   * reconnect automatically or leave the pane ended.
   */
  | { kind: 'lost'; shown: string | null; reconnect: boolean };

/** Ends that carry their cause (typed input that could not be sent), shown as they are. */
export const endCause = (reason: string) => (reason.startsWith('send failed') ? reason : null);

export function paneEnd(reason: string, paneKind: string, autoReconnect: unknown): PaneEnd {
  if (reason === 'eof' && paneKind === 'local') return { kind: 'shellExited' };
  if (reason === 'eof' || reason === 'disconnected') return { kind: 'close' };
  return { kind: 'lost', shown: endCause(reason), reconnect: autoReconnect !== false };
}
