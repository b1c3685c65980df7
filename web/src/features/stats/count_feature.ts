// The page's side of the usage statistics: the 18 counted features, the
// mode last pushed to the backend, and the calls that count and preview.

import { invokeCommand } from '../../ipc/invoke';

/** The names the backend counts and reports, in its order; "gateway_request" is counted there. */
export const FEATURES = [
  'ssh_tab_open',
  'local_tab_open',
  'split',
  'sftp_open',
  'palette_open',
  'errand_send',
  'talk_start',
  'link_tabs',
  'assistant_message',
  'review_open',
  'fanout_start',
  'fork',
  'phone_remote_toggle',
  'gateway_request',
  'snippet_run',
  'automation_run',
  'peer_link',
  'tabbar_menu',
] as const;

export type Feature = (typeof FEATURES)[number];

const known: ReadonlySet<string> = new Set(FEATURES);

/** The mode the settings push last sent; empty before the first push, which counts as not "off". */
let pushedMode = '';

export function notePushedTelemetryMode(mode: string): void {
  pushedMode = mode;
}

/** Counts one use of a feature; nothing leaves the page once "off" was pushed. Never throws. */
export function countFeature(name: string): void {
  if (pushedMode === 'off' || !known.has(name)) return;
  invokeCommand('telemetry_count', { name }).catch(() => {});
}

/** Today's report as the backend would send it, or '' when it cannot say. */
export async function fetchTelemetryPreview(placeholderId: string): Promise<string> {
  try {
    const text = await invokeCommand('telemetry_preview', { placeholderId });
    return typeof text === 'string' ? text : '';
  } catch {
    return '';
  }
}
