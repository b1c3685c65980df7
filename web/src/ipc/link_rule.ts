// The kinds of address the window opens with the system's handler, by the
// table the back end's opener is generated from too: an address this rule
// shows as one to click is one the back end opens.

import { LINK_SCHEMES } from '../generated/linkSchemes';

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const SPACE_OR_CONTROL = /[\u0000-\u0020\u007f]/;

/**
 * Whether `url` is one to open: its scheme (compared without case) in the
 * table, followed by "//" and a host where the table says so, else by
 * something; no space or control character anywhere.
 */
export function linkAllowed(url: string): boolean {
  if (SPACE_OR_CONTROL.test(url)) return false;
  const scheme = SCHEME.exec(url);
  const host = scheme ? LINK_SCHEMES.get(scheme[1].toLowerCase()) : undefined;
  if (!scheme || host === undefined) return false;
  const rest = url.slice(scheme[0].length);
  if (!host) return rest !== '';
  return rest.length > 2 && rest.startsWith('//') && !'/\\?#'.includes(rest[2]);
}
