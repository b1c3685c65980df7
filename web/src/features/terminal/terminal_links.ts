// Links in a pane: web addresses found in its text and the hyperlinks that
// programs print (OSC 8) open through the application's opener, which hands
// them to the system's handler. The widget's own roads open nothing here:
// its web-link add-on calls `window.open`, which the window shell serves no
// window for, and its hyperlink default asks with the web view's own
// browser dialog first. Only the kinds of address the opener opens (one
// table for the page and the back end) are links; any other scheme a
// program may print (file:, javascript:, a custom one) is ignored.

import type { ILinkHandler } from '@xterm/xterm';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { linkAllowed } from '../../ipc/link_rule';

/** Whether a link's address is one the pane opens. */
export const linkOpens = linkAllowed;

export interface LinkHost {
  /** Settings `linkClick`: "ctrl" opens only on a Ctrl- or Cmd-click. */
  linkClick(): unknown;
  /** The application's opener. */
  open(uri: string): void;
  /** Shows the hover tip for the address at the pointer, or hides it. */
  tip(tip: { x: number; y: number; uri: string } | null): void;
}

/** The pane's two link roads, plain addresses and OSC 8 hyperlinks, each with the same click and tip. */
export function paneLinks(host: LinkHost): { hyperlinks: ILinkHandler; webLinks: WebLinksAddon } {
  const activate = (event: MouseEvent, uri: string) => {
    if (!linkOpens(uri)) return;
    if (host.linkClick() === 'ctrl' && !(event.ctrlKey || event.metaKey)) return;
    host.open(uri);
  };
  const hover = (event: MouseEvent, uri: string) => {
    if (linkOpens(uri)) host.tip({ x: event.clientX, y: event.clientY, uri });
  };
  const leave = () => host.tip(null);
  return {
    // Mail addresses are not web ones: the handler itself decides what opens.
    hyperlinks: { activate, hover, leave, allowNonHttpProtocols: true },
    webLinks: new WebLinksAddon(activate, { hover, leave }),
  };
}
