// Link entries for tests, as the backend's link list answers them: an online
// host link with no lead, no tabs and no ask unless `extra` says otherwise.

import type { LinkListEntry } from '../api/records';

export const fixtureLink = (
  linkId: string,
  name: string,
  extra: Partial<LinkListEntry> = {},
): LinkListEntry => ({
  linkId,
  name,
  role: 'host',
  serverName: '',
  status: 'online',
  lastSeen: 0,
  route: '',
  leadName: '',
  leadSid: '',
  parent: '',
  more: true,
  created: 0,
  panes: [],
  mouse: false,
  error: '',
  version: '',
  ...extra,
});
