// What the main window's root mounts for the links between PCs: the peer
// store's life for as long as the page lives, the dialog, the join ask and
// the clipboard banner, and the palette's two ways into the dialog.

import { useEffect } from 'react';
import { appVersion } from '../../ipc/app_info';
import { backendApi } from '../../ipc/backend_api';
import { typeOrThrow } from '../coord/pane_typing';
import {
  applyLinkMarks,
  makeReportPass,
  openHelperTab,
  REPORT_EVERY_MS,
  type HelperDeps,
} from './peer_helpers';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { installFollowedUpdate } from '../updates/update_flow';
import { windowUpdateDeps } from '../updates/update_wiring';
import { makeFollower } from './peer_follow';
import { followsUpdates } from './peer_prefs';
import { pageStartDeps, startPeerStore } from './peer_start';
import { openPeerDialog, peerText } from './peer_store';
import { PeerDialog } from './peer_dialog';
import { ClipBanner, JoinAskCard } from './peer_ask';
import { registerPaletteOpener } from '../palette/actions';
import { nameSeenNow } from '../../ui/shown_text';

const FOLLOW_CHECK_LIMIT_MS = 15_000;

const helperBusy = () =>
  useStore
    .getState()
    .tabs.some(
      (tab) =>
        tab.peerHelper &&
        panesOf(tab.layout).some((p) => p.agentState === 'working' || p.agentState === 'waiting'),
    );

function startPeers(): () => void {
  const follow = makeFollower({
    enabled: followsUpdates,
    version: appVersion,
    helperBusy,
    install: (link) =>
      installFollowedUpdate(windowUpdateDeps(useStore), FOLLOW_CHECK_LIMIT_MS, () =>
        peerText('peer.followUpdating', { name: nameSeenNow(link.name), ver: link.version }),
      ),
    later: (run, ms) => void setTimeout(run, ms),
  });
  const helpers = pageHelperDeps();
  const stopStore = startPeerStore(
    pageStartDeps({
      follow: (peers) => void follow(peers),
      linkViews: (peers) => applyLinkMarks(peers, helpers),
      openHelper: (payload) => void openHelperTab(payload, helpers),
    }),
  );
  const pass = makeReportPass(helpers);
  const timer = setInterval(pass, REPORT_EVERY_MS);
  const stopTabs = useStore.subscribe((s, before) => {
    if (s.tabs !== before.tabs) pass();
  });
  pass();
  return () => {
    stopStore();
    clearInterval(timer);
    stopTabs();
  };
}

const pageHelperDeps = (): HelperDeps => ({
  store: useStore,
  home: () => backendApi.localHomeDir(),
  mkdir: (path) => backendApi.localMkdir(path),
  briefing: (linkId) => backendApi.peerBriefing(linkId),
  helperReady: (linkId, sid, name, skip) => backendApi.peerHelperReady(linkId, sid, name, skip),
  leadReady: (linkId, sid, name) => backendApi.peerLeadReady(linkId, sid, name),
  send: (sid, text) => typeOrThrow({ road: 'linked-pc', sessionId: sid, text, submit: false }),
  now: Date.now,
});

export function PeerLayer() {
  useEffect(() => startPeers(), []);
  useEffect(() => {
    const stops = [
      registerPaletteOpener('peer-invite', () => openPeerDialog('invite')),
      registerPaletteOpener('peer-join', () => openPeerDialog('join')),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  return (
    <>
      <PeerDialog />
      <JoinAskCard />
      <ClipBanner />
    </>
  );
}
