// The links between this PC and others, as the sidebar and the tab bar read
// them. Nothing fills the list yet: until links can be made, it stays empty.

import { createStore } from '../../store/create_store';

export interface PeerPane {
  sid: string;
  name: string;
  state: string;
  agent: boolean;
}

export interface PeerLink {
  linkId: string;
  /** The other PC's name. */
  name: string;
  /** "host" on the lead's side, "guest" on the helper's. */
  role: string;
  status: string;
  lastSeen: number;
  leadName: string;
  /** The shared server that carries the link's mailbox, when it has one. */
  serverName: string;
  panes: PeerPane[];
}

export const usePeerStore = createStore<{ peers: PeerLink[] }>(() => ({ peers: [] }));

/** The links a search text matches: on the PC's name, its lead's name and its pane names. */
export function matchingLinks(peers: readonly PeerLink[], search: string): PeerLink[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...peers];
  return peers.filter((p) =>
    [p.name, p.leadName, ...p.panes.map((x) => x.name)].join(' ').toLowerCase().includes(query),
  );
}
